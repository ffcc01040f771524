#pragma once

#include "store/records.h"
#include "ui/input_layout.h"
#include "ui/ticket.h"

#include <QList>

#include <array>

class InputHost;
class QLabel;
class QLineEdit;
class QPushButton;

// The manual cycle grid: five rows (1차 to 5차) of five typed values. One
// row is open at a time; registering it stores the sample, locks the row as
// done and opens the next. Filled from today's stored samples when built,
// so the operator continues where the day stands (every row stays closed
// and the alert line says "불러오는 중…" until they are in). A
// weight-reference characteristic adds the product-number field and an
// explanation. While a row's save is out its button is disabled and the
// alert line says "저장 중…"; a failure reopens the row with its values.
class ManualCycleLayout : public InputLayout {
  Q_OBJECT

 public:
  struct ManualCycleRow {
    QLabel* lbl_row = nullptr;
    std::array<QLineEdit*, 5> val_inputs{};
    QLabel* rep_label = nullptr;
    QPushButton* btn_save = nullptr;
    bool saved = false;  // the row shows a stored sample of today
  };

  ManualCycleLayout(InputHost* host, QWidget* parent = nullptr);

  QString product_number() const override;
  QLabel* alert_label() const override { return lbl_alert; }
  QLabel* reference_label() const override { return lbl_reference; }

  const QList<ManualCycleRow>& manual_cycle_rows() const { return _manual_cycle_rows; }

 private:
  void _restore_today_cycles_manual();
  void _activate_manual_cycle(int row);
  void _on_manual_val_changed(int row);
  void _save_manual_cycle(int row);
  void _set_done(int row, bool out);
  void _show_today_cycles(const QList<TodayRecord>& records);
  // The stored sample of row: its verdict, then the next row opens.
  void _on_saved(int row, double rep);

  InputHost* host_;
  CharRecord char_;
  QList<ManualCycleRow> _manual_cycle_rows;

  QLineEdit* inp_prod = nullptr;  // weight-reference characteristics only
  QLineEdit* inp_lot = nullptr;
  QLineEdit* inp_memo = nullptr;
  QLabel* lbl_alert = nullptr;
  QPushButton* btn_reload = nullptr;  // shown when today's samples could not be read
  QLabel* lbl_reference = nullptr;
  bool saving_ = false;
  RequestTicket restore_;  // the newest load of today's samples
};
