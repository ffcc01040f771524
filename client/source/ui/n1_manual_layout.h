#pragma once

#include "ui/input_layout.h"

#include <utility>

class InputHost;
class QLabel;
class QLineEdit;
class QPushButton;

// One typed value per sample: lot number, remark and, for a
// weight-reference characteristic, the product number; the value is saved
// with Enter or the save button. Every save stands on its own, so the
// layout has no run to end. While a save is out the button (and Enter) does
// nothing more and the alert line says "저장 중…"; its answer writes the
// verdict, or a failure restores the line and shows the box.
class N1ManualLayout : public InputLayout {
  Q_OBJECT

 public:
  N1ManualLayout(InputHost* host, QWidget* parent = nullptr);

  QString product_number() const override;
  QLabel* alert_label() const override { return lbl_alert; }
  QLabel* reference_label() const override { return lbl_reference; }

  bool saving() const { return saving_; }

 private:
  // Saves the typed value; reports every failure itself.
  void _save_n1();
  void _build_n1_manual_input();
  void _set_saving(bool saving);

  InputHost* host_;
  QLineEdit* inp_prod = nullptr;  // weight-reference characteristics only
  QLineEdit* inp_lot = nullptr;
  QLineEdit* inp_memo = nullptr;
  QLineEdit* inp_val1 = nullptr;
  QPushButton* btn_save_n1 = nullptr;
  QLabel* lbl_alert = nullptr;
  QLabel* lbl_reference = nullptr;
  bool saving_ = false;
  std::pair<QString, QString> alert_before_;  // the alert line's text and look before "저장 중…"
};
