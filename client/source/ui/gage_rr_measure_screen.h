#pragma once

#include <QWidget>

class GageRRFlow;
class GageRRInstrument;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Step 2: the measuring screen of one cell (the flow's target): the
// instruction, the instrument row, the value field with its guard-band
// verdict and the registration. A new cell gets a new screen. UI thread
// only.
class GageRRMeasureScreen : public QWidget {
  Q_OBJECT

 public:
  GageRRMeasureScreen(GageRRFlow& flow, GageRRInstrument& instrument, QWidget* parent = nullptr);

 signals:
  void back_asked();

 private:
  void build_instrument_row(class QGridLayout* grid);
  void show_instrument_state();
  void choose_instrument(int index);
  void test_connection();
  void take_value(double value);
  void register_value();

  GageRRFlow& flow_;
  GageRRInstrument& instrument_;
  QLineEdit* value_ = nullptr;
  QPushButton* register_ = nullptr;
  QComboBox* instruments_ = nullptr;
  QLabel* connection_ = nullptr;
  QLabel* auto_hint_ = nullptr;
};
