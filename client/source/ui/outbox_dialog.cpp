/*
 * Shows the samples held in the station's outbox and writes them to a CSV file. The constructor
 * builds the widgets and starts one read through _load; the answer goes to _fill, which keeps the
 * entries in _entries and draws one row for each. _export works from that same list, so the file
 * holds what the dialog read when it opened, and exporting removes nothing from the outbox.
 */
#include "ui/outbox_dialog.h"

#include "store/outbox_store.h"
#include "store/store_client.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

using Lists = std::pair<QList<OutboxEntry>, QList<OutboxEntry>>;

// Writes a dash for a null or empty value, so the others keep their position: 1.5, null and 2
// become "1.5, -, 2".
QString values_text(const QVariantList& values) {
  QStringList out;
  for (const QVariant& v : values) {
    out << (v.isNull() || v.toString().isEmpty() ? QStringLiteral("-") : v.toString());
  }
  return out.join(QStringLiteral(", "));
}

}  // namespace

OutboxDialog::OutboxDialog(StoreClient& client, QWidget* parent) : QDialog(parent), _client(client) {
  setWindowTitle(QStringLiteral("미전송 보관함"));
  resize(900, 420);
  auto* lay = new QVBoxLayout(this);
  lbl_summary = new QLabel(QStringLiteral("불러오는 중…"), this);
  lbl_summary->setObjectName(QStringLiteral("lbl_summary"));
  lbl_summary->setWordWrap(true);
  lay->addWidget(lbl_summary);

  tbl_entries = new QTableWidget(this);
  tbl_entries->setObjectName(QStringLiteral("tbl_entries"));
  tbl_entries->setColumnCount(7);
  tbl_entries->setHorizontalHeaderLabels({QStringLiteral("상태"), QStringLiteral("측정시각"),
                                          QStringLiteral("특성 ID"), QStringLiteral("제품군"),
                                          QStringLiteral("측정값"), QStringLiteral("REP_VAL"),
                                          QStringLiteral("사유")});
  tbl_entries->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tbl_entries->setSelectionBehavior(QAbstractItemView::SelectRows);
  tbl_entries->verticalHeader()->setVisible(false);
  tbl_entries->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tbl_entries->horizontalHeader()->setStretchLastSection(true);
  lay->addWidget(tbl_entries, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btn_export = new QPushButton(QStringLiteral("CSV 내보내기"), this);
  btn_export->setObjectName(QStringLiteral("btn_export"));
  btn_export->setStyleSheet(style::BTN_PRIMARY);
  // Stays off until _fill has put at least one entry in the table, so after a failed read there is
  // nothing to export.
  btn_export->setEnabled(false);
  connect(btn_export, &QPushButton::clicked, this, &OutboxDialog::_export);
  btn_export->setMinimumHeight(32);
  auto* close = new QPushButton(QStringLiteral("닫기"), this);
  close->setMinimumHeight(32);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(btn_export);
  buttons->addWidget(close);
  lay->addLayout(buttons);
  _load();
}

void OutboxDialog::_load() {
  _client.call(
      this,
      [](DataStore& s) {
        // The outbox is reached through an OutboxStore; with another kind of store the dialog
        // shows two empty lists instead of an error.
        auto* kept = dynamic_cast<OutboxStore*>(&s);
        if (kept == nullptr) {
          return Lists{};
        }
        return Lists{kept->outbox().queued(), kept->outbox().refused()};
      },
      [this](Lists lists) { _fill(lists.first, lists.second); },
      [this](const QString& error) {
        lbl_summary->setText(QStringLiteral("미전송 보관함을 읽지 못했습니다.\n%1").arg(error));
      });
}

// Joins both lists with the waiting ones first, and the row number alone then tells them apart:
// with 2 waiting and 1 refused, rows 0 and 1 are waiting, and row 2 is refused and tinted red.
void OutboxDialog::_fill(const QList<OutboxEntry>& queued, const QList<OutboxEntry>& refused) {
  _entries = queued + refused;
  lbl_summary->setText(
      QStringLiteral("전송 대기 %1건 (서버에 연결되면 자동 전송됩니다)  ·  서버 거부 %2건 (자동 전송되지 "
                     "않습니다. CSV로 내보내 담당자에게 전달하세요)")
          .arg(queued.size())
          .arg(refused.size()));
  // Must precede the setItem calls, which need the row to exist.
  tbl_entries->setRowCount(static_cast<int>(_entries.size()));
  for (int row = 0; row < _entries.size(); ++row) {
    const OutboxEntry& e = _entries.at(row);
    const bool waiting = row < queued.size();
    const QStringList cells = {waiting ? QStringLiteral("전송 대기") : QStringLiteral("서버 거부"),
                               e.measured_at,
                               QString::number(e.char_id),
                               e.prd_grp_1,
                               values_text(e.values),
                               style::decimal_text(e.rep_val),
                               e.reason};
    for (int col = 0; col < cells.size(); ++col) {
      auto* item = new QTableWidgetItem(cells.at(col));
      if (!waiting) {
        item->setBackground(QColor(QStringLiteral("#ffebee")));
      }
      tbl_entries->setItem(row, col, item);
    }
  }
  btn_export->setEnabled(!_entries.isEmpty());
}

void OutboxDialog::_export() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("CSV 내보내기"),
                                                    QStringLiteral("미전송_보관함.csv"),
                                                    QStringLiteral("CSV (*.csv)"));
  // An empty path means the file dialog was cancelled, so nothing is written and no message
  // appears.
  if (path.isEmpty()) {
    return;
  }
  QFile f(path);
  // The three steps run in order and stop at the first failure. Written bytes may still sit in
  // QFile's buffer, so flush() is needed for a full disk to show up here rather than after the
  // success message. Truncate replaces the content of an existing file.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Outbox::csv(_entries)) < 0 || !f.flush()) {
    message_box::critical(this, QStringLiteral("저장 실패"),
                          QStringLiteral("파일을 저장할 수 없습니다: %1\n%2").arg(path, f.errorString()));
    return;
  }
  message_box::information(this, QStringLiteral("완료"),
                           QStringLiteral("%1건을 저장했습니다:\n%2").arg(_entries.size()).arg(path));
}
