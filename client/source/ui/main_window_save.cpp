// Saving a sample from any input layout, and the verdict on the stored value.
#include "ui/main_window.h"

#include "store/auth_manager.h"
#include "store/data_store.h"
#include "base/spc_error.h"
#include "ui/busy_cursor.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QLabel>
#include <QPointer>

namespace {

QString limit_text(const std::optional<double>& v) {
  return v ? style::decimal_text(*v) : QStringLiteral("-");
}

}  // namespace

double MainWindow::do_save(const CharRecord& c, const QVariantList& values, const QString& lot_no,
                            const QString& memo) {
  _last_reference.reset();
  const QString worker = _user.user_id;
  if (c.use_weight_ref) {
    const QString prod = _input_layout ? _input_layout->product_number() : QString();
    if (prod.isEmpty()) {
      throw SpcError(QStringLiteral("제품품번(PROD)을 입력하세요."));
    }
    const BusyCursor busy;
    const ReferenceSaveResult r = _store.save_measurement_with_reference(
        c.char_id, selected_prd_grp(), worker, prod, values, lot_no, memo);
    _last_reference = r;
    _last_reference_prod = prod;
    return r.rep_val;
  }
  if (ALL_GROUP_CHAR_NAMES.contains(c.char_name)) {
    const BusyCursor busy;
    const QList<GroupSaveResult> saved =
        _store.save_measurement_all_groups(c.char_name, worker, values, lot_no, memo);
    if (saved.isEmpty()) {
      throw SpcError(QStringLiteral("CHAR_NAME '%1' 에 해당하는 특성이 없습니다.").arg(c.char_name));
    }
    return saved.first().rep_val;
  }
  const BusyCursor busy;
  return _store.save_measurement(c.char_id, selected_prd_grp(), worker, values, lot_no, memo)
      .first;
}

void MainWindow::check_alert(double rep_val, const CharRecord& c) {
  // A run-test flag on the new point follows the verdict on the same line.
  const QString rules = _refresh_chart_after_save(c);
  const QString tail = rules.isEmpty() ? QString() : QStringLiteral("\n") + rules;
  const bool over = c.usl && rep_val > *c.usl;
  const bool under = c.lsl && rep_val < *c.lsl;
  QLabel* alert = _input_layout ? _input_layout->alert_label() : nullptr;
  if (alert != nullptr && !rules.isEmpty()) {
    alert->setWordWrap(true);  // the longer text wraps instead of widening the layout
  }
  const QString value = style::decimal_text(rep_val);
  if (over || under) {
    const QString direction = over ? QStringLiteral("USL(%1) 초과").arg(limit_text(c.usl))
                                   : QStringLiteral("LSL(%1) 미달").arg(limit_text(c.lsl));
    if (alert != nullptr) {
      alert->setText(QStringLiteral("⚠ 규격 이탈!  REP_VAL=%1  %2").arg(value, direction) + tail);
      alert->setStyleSheet(QStringLiteral(
          "color:white;font-weight:bold;background:#e53935;border-radius:4px;padding:4px 10px;"));
    }
    _show_reference_note();
    // One box at a time: values saved while it is open (it runs its own
    // event loop) show their verdict on the alert line only.
    if (_spec_box_open) {
      return;
    }
    _spec_box_open = true;
    const QPointer<MainWindow> self(this);
    message_box::warning(this, QStringLiteral("⚠ 규격 이탈"),
                         QStringLiteral("측정 대푯값이 규격을 벗어났습니다!\n\nREP_VAL : %1\nLSL: %2  /  "
                                        "USL: %3\n\n저장 완료. 담당자에게 보고하세요.")
                             .arg(value, limit_text(c.lsl), limit_text(c.usl)));
    if (self) {
      _spec_box_open = false;
    }
    return;
  }
  if (alert != nullptr) {
    alert->setText(QStringLiteral("✅ 정상 저장  REP_VAL = %1").arg(value) + tail);
    // In specification but flagged on the chart: a warning colour.
    alert->setStyleSheet(QStringLiteral("color:white;font-weight:bold;background:%1;border-radius:4px;"
                                        "padding:4px 10px;")
                             .arg(rules.isEmpty() ? QStringLiteral("#2e7d32") : QStringLiteral("#ef6c00")));
  }
  _show_reference_note();
}

// The weight-reference route also reports the reference: shown under the
// verdict, where the operator sees both.
void MainWindow::_show_reference_note() {
  QLabel* note = _input_layout ? _input_layout->reference_label() : nullptr;
  if (note == nullptr) {
    return;
  }
  if (!_last_reference) {
    note->clear();
    note->setStyleSheet(QString());
    return;
  }
  const ReferenceSaveResult& r = *_last_reference;
  if (r.is_first_registration) {
    note->setText(QStringLiteral("⚖ PROD '%1' 초도 등록 완료 (REF_VAL = %2)")
                      .arg(_last_reference_prod, QString::number(r.ref_val, 'f', 4)));
    note->setStyleSheet(QStringLiteral(
        "color:white;font-weight:bold;background:#ff8f00;border-radius:4px;padding:4px 10px;"));
  } else {
    note->setText(QStringLiteral("⚖ ΔW = %1%2  (REF = %3)")
                      .arg(r.rep_val >= 0 ? QStringLiteral("+") : QString(),
                           QString::number(r.rep_val, 'f', 4), QString::number(r.ref_val, 'f', 4)));
    note->setStyleSheet(QStringLiteral(
        "color:#1565c0;background:#e3f2fd;border-radius:4px;padding:4px 10px;"));
  }
  _last_reference.reset();
}
