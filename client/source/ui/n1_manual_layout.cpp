/*
 * Takes one typed value, checks it and saves it through the host. Enter in the value field and the
 * save button both lead to _save_n1(), which parses the text and then holds off further saves
 * through _set_saving() until the host answers. After a success the verdict is checked and the
 * field made ready for the next value; after a failure the earlier alert returns and the typed
 * text stays. The form has a product number field only when the characteristic uses a weight
 * reference.
 */
#include "ui/n1_manual_layout.h"

#include "base/spc_error.h"
#include "ui/input_host.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <optional>

namespace {

const QString kLotPlaceholder = QStringLiteral("미입력 시 자동생성");


// A number as the operator may type it: plain decimal or exponent form, with
// a point as the decimal mark.
std::optional<double> parse_value(const QString& text) {
  QLocale c = QLocale::c();
  // Without this option the C locale would read 1,234 as 1234; with it the comma makes the text
  // invalid.
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  const double v = c.toDouble(text, &ok);
  // QLocale also accepts inf and nan as numbers, so a successful conversion alone is not enough.
  // 1e3 passes as 1000.
  if (!ok || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

N1ManualLayout::N1ManualLayout(InputHost* host, QWidget* parent)
    : InputLayout(InputLayoutKind::N1Manual, parent), host_(host) {
  _build_n1_manual_input();
}

// The host must have a current characteristic by now: its name, unit and weight-reference flag
// shape the form, which is built once, in the constructor.
void N1ManualLayout::_build_n1_manual_input() {
  const CharRecord& c = *host_->cur_char();
  const bool ref = c.use_weight_ref;

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(10);

  auto* title =
      ref ? style::label(QStringLiteral("MANUAL 입력  [n=1]  ⚖ 5공정 Self-Referencing  —  %1")
                            .arg(c.char_name),
                        true, 11, QStringLiteral("#8a6d00"), this)
          : style::label(QStringLiteral("MANUAL 입력  [n=1]  —  %1").arg(c.char_name), true, 11,
                        QStringLiteral("#0073b7"), this);
  title->setObjectName(QStringLiteral("lbl_layout_title"));
  lay->addWidget(title);
  lay->addWidget(style::make_separator(this));

  if (ref) {
    auto* info = style::label(QStringLiteral("⚖ 품번별 초도 기준 무게(REF_VAL) 자동 등록 / 이후 ΔW 저장"),
                             false, 10, QStringLiteral("#5d4037"), this);
    info->setObjectName(QStringLiteral("lbl_ref_info"));
    lay->addWidget(info);
  }

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(3, 2);

  inp_lot = style::make_input(kLotPlaceholder, this);
  inp_lot->setObjectName(QStringLiteral("inp_lot"));
  inp_memo = style::make_input(QString(), this);
  inp_memo->setObjectName(QStringLiteral("inp_memo"));
  // The value goes in row 1 under the single row of the plain form, and in row 2 with a weight
  // reference, where product number and lot fill row 0 and the memo row 1.
  int value_row = 1;
  if (ref) {
    inp_prod = style::make_input(QStringLiteral("필수 입력항목"), this);
    inp_prod->setObjectName(QStringLiteral("inp_prod"));
    grid->addWidget(style::label(QStringLiteral("제품품번"), true, 10, QStringLiteral("#c62828"), this),
                    0, 0);
    grid->addWidget(inp_prod, 0, 1);
    grid->addWidget(style::label(QStringLiteral("LOT_NO"), false, 10, QStringLiteral("#333"), this), 0, 2);
    grid->addWidget(inp_lot, 0, 3);
    grid->addWidget(style::label(QStringLiteral("비  고"), false, 10, QStringLiteral("#333"), this), 1, 0);
    grid->addWidget(inp_memo, 1, 1, 1, 3);
    value_row = 2;
  } else {
    grid->addWidget(style::label(QStringLiteral("LOT_NO"), false, 10, QStringLiteral("#333"), this), 0, 0);
    grid->addWidget(inp_lot, 0, 1);
    grid->addWidget(style::label(QStringLiteral("비  고"), false, 10, QStringLiteral("#333"), this), 0, 2);
    grid->addWidget(inp_memo, 0, 3);
  }

  const QString unit_txt = c.unit.isEmpty() ? QString() : QStringLiteral("(%1)").arg(c.unit);
  grid->addWidget(style::label(QStringLiteral("측정값 %1").arg(unit_txt), false, 10,
                              QStringLiteral("#333"), this),
                  value_row, 0);
  inp_val1 = style::make_input(QStringLiteral("측정값 입력 후 Enter"), this);
  inp_val1->setObjectName(QStringLiteral("inp_val1"));
  inp_val1->setFixedHeight(40);
  inp_val1->setFont(style::font(13));
  style::set_look(inp_val1, "input");
  grid->addWidget(inp_val1, value_row, 1);
  btn_save_n1 = new QPushButton(QStringLiteral("저장  (Enter)"), this);
  btn_save_n1->setObjectName(QStringLiteral("btn_save_n1"));
  btn_save_n1->setFixedSize(120, 40);
  btn_save_n1->setCursor(Qt::PointingHandCursor);
  style::set_look(btn_save_n1, "success");
  grid->addWidget(btn_save_n1, value_row, 2);

  // The verdict of the last save, and under it the weight-reference note.
  auto* alerts = new QVBoxLayout();
  alerts->setSpacing(4);
  lbl_alert = style::label(QString(), false, 11, QStringLiteral("#333"), this);
  lbl_alert->setObjectName(QStringLiteral("lbl_alert"));
  lbl_alert->setAlignment(Qt::AlignCenter);
  alerts->addWidget(lbl_alert);
  lbl_reference = style::label(QString(), false, 10, QStringLiteral("#333"), this);
  lbl_reference->setObjectName(QStringLiteral("lbl_reference"));
  lbl_reference->setAlignment(Qt::AlignCenter);
  alerts->addWidget(lbl_reference);
  grid->addLayout(alerts, value_row, 3);

  lay->addLayout(grid);
  lay->addStretch();

  connect(inp_val1, &QLineEdit::returnPressed, this, &N1ManualLayout::_save_n1);
  connect(btn_save_n1, &QPushButton::clicked, this, &N1ManualLayout::_save_n1);
  // Focus given to the layout as a whole lands in the value field, so typing can start without a
  // click.
  setFocusProxy(inp_val1);
  inp_val1->setFocus();
}

// Empty both when the form has no such field and when the field is blank; the result does not tell
// the two apart.
QString N1ManualLayout::product_number() const {
  return inp_prod != nullptr ? inp_prod->text().trimmed() : QString();
}

void N1ManualLayout::_save_n1() {
  // Trimmed here as in the comparison after the save, so blanks around the number do not count as
  // a change.
  const QString text = inp_val1->text().trimmed();
  if (text.isEmpty()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("측정값을 입력하세요."));
    return;
  }
  const std::optional<double> value = parse_value(text);
  if (!value) {
    message_box::warning(this, QStringLiteral("입력 오류"),
                         QStringLiteral("숫자만 입력 가능합니다."));
    return;
  }
  // Disabling the button does not stop Enter in the value field, so the flag has to be checked
  // too.
  if (saving_) {
    return;  // one save at a time: its answer re-enables the button
  }
  // A copy, so that the later verdict uses the characteristic the value was saved for.
  const CharRecord c = *host_->cur_char();
  // Comes before save(), because it stores the alert that the failure answer puts back.
  _set_saving(true);
  const QPointer<N1ManualLayout> self(this);
  host_->save(
      this, c, {*value}, inp_lot->text().trimmed(), inp_memo->text().trimmed(),
      [this, self, c, text](double rep_val) {
        _set_saving(false);
        // The warning box of a value outside its limits runs its own
        // event loop; the layout may be gone when it returns.
        host_->check_alert(rep_val, c, [self, text](bool chart_current) {
          if (!self) {
            return;
          }
          // A value typed while the save was out stays for the next save.
          if (self->inp_val1->text().trimmed() == text) {
            // If 12.5 was saved and the field still holds 12.5, it is cleared; 12.7 typed
            // meanwhile would stay.
            self->inp_val1->clear();
          }
          self->inp_val1->setFocus();
          self->host_->refresh_history(chart_current);
        });
      },
      [this](const QString& message) {
        _set_saving(false);
        lbl_alert->setText(alert_before_.first);
        style::set_state(lbl_alert, style::VERDICT, alert_before_.second);
        // Opened last: the form is usable again before the box waits, and no member is touched
        // after it returns.
        message_box::critical(this, QStringLiteral("저장 실패"), message);
      });
}

// Only the start of a save changes the alert; its end leaves the label to the answer that came.
// Two starts in a row would store the saving text as the earlier alert, which the saving_ check in
// _save_n1() prevents.
void N1ManualLayout::_set_saving(bool saving) {
  saving_ = saving;
  btn_save_n1->setEnabled(!saving);
  if (saving) {
    alert_before_ = {lbl_alert->text(), style::state(lbl_alert, style::VERDICT)};
    lbl_alert->setText(QStringLiteral("저장 중…"));
    style::set_state(lbl_alert, style::VERDICT, QStringLiteral("progress"));
  }
}
