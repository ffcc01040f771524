#pragma once

#include <QWidget>

class GageRRFlow;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// Step 1 of an operator: the study code and its lookup, then the operator
// and the six-digit PIN. A successful authentication starts step 2 in the
// flow. UI thread only.
class GageRREntryScreen : public QWidget {
  Q_OBJECT

 public:
  explicit GageRREntryScreen(GageRRFlow& flow, QWidget* parent = nullptr);

 private:
  void look_up();
  void show_roster();
  void authenticate();

  GageRRFlow& flow_;
  QLineEdit* code_ = nullptr;
  QPushButton* lookup_ = nullptr;
  QFrame* operator_card_ = nullptr;  // off until a lookup found operators
  QComboBox* operators_ = nullptr;
  QLabel* study_info_ = nullptr;
  QLineEdit* pin_ = nullptr;
  QPushButton* auth_ = nullptr;
};
