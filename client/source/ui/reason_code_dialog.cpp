/*
 * Lets the user view, add and change the cause or action codes, one kind at a time. Choosing a
 * kind starts a load whose answer fills codes_ and the table; selecting a row copies that entry
 * from codes_ into the form; saving checks the form, sends it to the store and loads the list
 * again. Table row n and codes_[n] must stay the same entry, because row selection depends on it.
 * The lambdas that use the store capture plain values, and widgets are touched only in the answer
 * callbacks.
 */
#include "ui/reason_code_dialog.h"

#include "base/spc_error.h"
#include "store/request_ledger.h"
#include "store/store_client.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

ReasonCodeDialog::ReasonCodeDialog(StoreClient& client, QWidget* parent) : QDialog(parent), client_(client), list_(client, this) {
  setWindowTitle(QStringLiteral("원인 / 조치 코드 관리"));
  resize(640, 520);
  auto* root = new QVBoxLayout(this);

  auto* top = new QHBoxLayout();
  top->addWidget(style::label(QStringLiteral("목록"), true, 10, QStringLiteral("#333"), this));
  cmb_kind = new QComboBox(this);
  cmb_kind->setObjectName(QStringLiteral("cmb_code_kind"));
  // The item data, not the visible text, is the kind handed to the store; _kind() reads it back.
  cmb_kind->addItem(QStringLiteral("원인"), QLatin1String(ooc::CAUSE));
  cmb_kind->addItem(QStringLiteral("조치"), QLatin1String(ooc::ACTION));
  top->addWidget(cmb_kind);
  top->addStretch();
  root->addLayout(top);

  table = new QTableWidget(this);
  table->setObjectName(QStringLiteral("tbl_codes"));
  table->setColumnCount(4);
  table->setHorizontalHeaderLabels({QStringLiteral("코드"), QStringLiteral("내용"), QStringLiteral("사용"),
                                    QStringLiteral("제품군")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Must follow the call above, which sets the mode of every column; in the other order the text
  // column would lose its stretch.
  table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  root->addWidget(table, 1);
  lbl_status = style::label(QString(), false, 10, QStringLiteral("#c62828"), this);
  lbl_status->setObjectName(QStringLiteral("lbl_codes_status"));
  lbl_status->setWordWrap(true);
  lbl_status->hide();
  root->addWidget(lbl_status);

  auto* form = new QFormLayout();
  inp_code = new QLineEdit(this);
  inp_code->setObjectName(QStringLiteral("inp_code"));
  inp_code->setMaxLength(20);
  inp_text = new QLineEdit(this);
  inp_text->setObjectName(QStringLiteral("inp_code_text"));
  inp_text->setMaxLength(100);
  inp_group = new QLineEdit(this);
  inp_group->setObjectName(QStringLiteral("inp_code_group"));
  inp_group->setMaxLength(50);
  inp_group->setPlaceholderText(QStringLiteral("비우면 모든 제품군"));
  chk_active = new QCheckBox(QStringLiteral("작업자에게 보이기"), this);
  chk_active->setObjectName(QStringLiteral("chk_code_active"));
  chk_active->setChecked(true);
  form->addRow(QStringLiteral("코드"), inp_code);
  form->addRow(QStringLiteral("내용"), inp_text);
  form->addRow(QStringLiteral("제품군"), inp_group);
  form->addRow(QString(), chk_active);
  root->addLayout(form);
  btn_save = new QPushButton(QStringLiteral("저장"), this);
  btn_save->setObjectName(QStringLiteral("btn_code_save"));
  style::set_look(btn_save, "primary");
  // Buttons in a QDialog are auto-default unless told otherwise, so Enter in a form field would
  // press one of them. Both are switched off, so that Enter neither saves nor empties the form.
  btn_save->setAutoDefault(false);
  btn_save->setMinimumSize(88, 30);
  auto* btn_new = new QPushButton(QStringLiteral("새로 입력"), this);
  btn_new->setObjectName(QStringLiteral("btn_code_new"));
  btn_new->setAutoDefault(false);
  btn_new->setMinimumSize(88, 30);
  connect(btn_new, &QPushButton::clicked, this, [this] {
    // Clearing a selection runs _take_row(), which finds nothing selected and returns, so the
    // fields are emptied by the lines below and not filled again.
    table->clearSelection();
    inp_code->clear();
    inp_text->clear();
    inp_group->clear();
    chk_active->setChecked(true);
    inp_code->setFocus();
  });
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(btn_new);
  buttons->addWidget(btn_save);
  root->addLayout(buttons);

  // Connected after the combo got its items, since adding the first one changes the current index
  // and would already start a load. The first load is the explicit call at the end.
  connect(cmb_kind, qOverload<int>(&QComboBox::currentIndexChanged), this, &ReasonCodeDialog::_load);
  connect(table, &QTableWidget::itemSelectionChanged, this, &ReasonCodeDialog::_take_row);
  connect(btn_save, &QPushButton::clicked, this, &ReasonCodeDialog::_save);
  _load();
}

QString ReasonCodeDialog::_kind() const { return cmb_kind->currentData().toString(); }

void ReasonCodeDialog::_load() {
  // Read here, on the UI side, and captured by value, so the store job does not touch the combo.
  const QString kind = _kind();
  list_.ask(
      [kind](DataStore& s) { return s.load_reason_codes(kind, QString()); },
      [this](QList<ReasonCode> codes) {
        lbl_status->hide();
        _show(codes);
      },
      [this](const QString& error) {
        // Emptied on failure too, so that rows of the kind shown before do not stay under the
        // newly chosen one.
        _show({});
        lbl_status->setText(QStringLiteral("코드 목록을 불러오지 못했습니다.\n%1").arg(error));
        lbl_status->show();
      });
}

void ReasonCodeDialog::_show(const QList<ReasonCode>& codes) {
  // Kept in the same order as the rows. Sorting is left off in the table; turning it on would
  // break the match between row number and index that _take_row() uses.
  codes_ = codes;
  table->clearContents();
  table->setRowCount(static_cast<int>(codes.size()));
  for (int row = 0; row < codes.size(); ++row) {
    const ReasonCode& c = codes.at(row);
    // The words for "yes", "no" and "all groups" exist only in the cells. _take_row() reads
    // codes_, so an entry without a group puts an empty field into the form and not the display
    // word.
    const QStringList cells{c.code, c.text, c.active ? QStringLiteral("예") : QStringLiteral("아니요"),
                            c.prd_grp_1.isEmpty() ? QStringLiteral("전체") : c.prd_grp_1};
    for (int col = 0; col < cells.size(); ++col) {
      auto* item = new QTableWidgetItem(cells.at(col));
      if (!c.active) {
        item->setForeground(QColor(QStringLiteral("#999999")));
      }
      table->setItem(row, col, item);
    }
  }
}

void ReasonCodeDialog::_take_row() {
  const QList<QTableWidgetItem*> chosen = table->selectedItems();
  if (chosen.isEmpty()) {
    return;
  }
  // Whole rows are selected, one at a time, so any selected cell gives the row.
  const int row = chosen.first()->row();
  if (row < 0 || row >= codes_.size()) {
    return;
  }
  const ReasonCode& c = codes_.at(row);
  inp_code->setText(c.code);
  inp_text->setText(c.text);
  inp_group->setText(c.prd_grp_1);
  chk_active->setChecked(c.active);
}

void ReasonCodeDialog::_save() {
  // Filled by position: kind, code, text, active, product group. Four of the five are strings, so
  // a swapped pair would still compile.
  ReasonCode c{_kind(), inp_code->text().trimmed(), inp_text->text().trimmed(), chk_active->isChecked(),
               inp_group->text().trimmed()};
  try {
    ooc::check_reason_code(c);
  } catch (const SpcError& e) {
    message_box::warning(this, QStringLiteral("입력 확인"), e.message());
    return;
  }
  // Made once per click, outside the store job, and captured with the entry.
  const QString request = request_ledger::new_id();
  // Disabled until an answer arrives, so a second click cannot send the entry again meanwhile.
  // Both callbacks must enable it again.
  btn_save->setEnabled(false);
  client_.call(
      this,
      [c, request](DataStore& s) {
        // A product group is one the characteristic master knows.
        if (!c.prd_grp_1.isEmpty() && s.load_char_master(c.prd_grp_1).isEmpty()) {
          throw SpcError(QStringLiteral("제품군 '%1'이(가) 없습니다. 특성이 등록된 제품군 코드를 입력하거나, "
                                        "모든 제품군에 쓰려면 비워 두세요.")
                             .arg(c.prd_grp_1));
        }
        s.save_reason_code(c, request);
      },
      [this] {
        btn_save->setEnabled(true);
        // Loads the kind the combo shows now, which may differ from the one saved if the user
        // switched in between.
        _load();
      },
      [this](const QString& error) {
        btn_save->setEnabled(true);
        message_box::critical(this, QStringLiteral("저장 실패"), error);
      });
}
