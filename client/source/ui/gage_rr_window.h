#pragma once

#include "store/auth_manager.h"

#include <QDialog>

class GageRRFlow;
class GageRRInstrument;
class QLabel;
class QStackedWidget;
class StoreClient;

// The Gage R&R study dialog: a frame (header, body, status line) whose body
// is a stack of screens over the study's flow (ui/gage_rr_flow.h): the
// operator's entry with a PIN or the administrator's study list with the
// finished studies (step 1), the administrator's proxy choice (step 1-2),
// the measuring screen of one cell and the completion (step 2). The stack
// holds the screen shown; the next one replaces it and the answer that the
// one left waits for is dropped. The flow holds the study, the
// authentication and the requests; the instrument (ui/gage_rr_instrument.h)
// outlives the measuring screens. Its requests go to the study store
// through the store client it is given, whose route the footer names; the
// session is the logged-in user's (the administrator measures by proxy).
// Both the client and the session outlive the dialog.
//
// Threads: UI thread only. While a request is out the button that asked
// for it is disabled, the status line says what the dialog waits for, no
// other request starts, and the instrument keeps filling the value field.
class GageRRWindow : public QDialog {
  Q_OBJECT

 public:
  GageRRWindow(StoreClient& client, const auth_manager::Session& session, QWidget* parent = nullptr);
  ~GageRRWindow() override;

  // Whichever way the dialog ends, the instrument is released first.
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Return and Enter act only where they are pressed (see the definition).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build_frame();
  // Shows screen in the stack in place of the one shown; that one is
  // detached at once and deleted later.
  void show_screen(QWidget* screen);
  // Step 1: the instrument released, the study forgotten, the entry of the
  // operator or the administrator's list.
  void show_entry();
  void show_proxy_choice();
  void show_cell(bool after_registration);
  void show_completion();

  GageRRFlow* flow_ = nullptr;              // child
  GageRRInstrument* instrument_ = nullptr;  // child
  QStackedWidget* stack_ = nullptr;
  QLabel* status_ = nullptr;
};
