#pragma once

#include "ui/run_context.h"

#include <QFrame>

// The main window's header, a panel of its own: the program's name, the
// test-mode badge, the operator, and the buttons to the Gage R&R study, the
// account administration (administrators only) and the logout, which it
// announces as signals. UI thread only.
class HeaderBar : public QFrame {
  Q_OBJECT

 public:
  HeaderBar(const RunContext& run, QWidget* parent);

 signals:
  void gage_rr_requested();
  void admin_requested();
  void logout_requested();
};
