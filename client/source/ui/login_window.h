#pragma once

#include "store/auth_manager.h"
#include "store/data_store.h"
#include "ui/run_context.h"

#include <QWidget>

#include <functional>

class StoreClient;
class QLabel;
class QLineEdit;
class QPushButton;

// The first window of every run and the one logout returns to: takes an
// operator ID and password and checks them; a good login is announced by
// logged_in (the navigator opens the main window) and closes the window. It
// deletes itself when closed; closing it before a login ends the run.
// A login fills the session it is given and names the operator as the
// client's actor; both outlive the window.
//
// An account whose password an administrator gave (new, or reset) must
// choose a new one before the main window opens; any operator may change
// their own password with "비밀번호 변경".
//
// The check runs on the store client's worker: while it is out the window
// keeps painting, the button reads "확인 중..." and is disabled, the fields
// cannot be edited and Enter starts no second login. UI thread only.
class LoginWindow : public QWidget {
  Q_OBJECT

 public:
  explicit LoginWindow(const RunContext& run);

 signals:
  // An operator logged in; the window closes right after.
  void logged_in();

 private:
  void _do_login();
  // The logged-in operator goes on to the main window.
  void _enter(const DataStore::Login& login);
  // The password change the operator asked for or a login requires; on a
  // required change, done(true) enters.
  void _ask_new_password(const QString& user_id, const QString& current, bool required,
                         std::function<void(bool changed)> done);
  // "비밀번호 변경": the operator's own change, with the ID and password
  // typed into the form.
  void _change_own_password();
  // Back to the form after an answer (or a failure of the call).
  void _end_check();
  void _refuse(const QString& message);

  StoreClient& _client;
  auth_manager::Session& _user;
  QLineEdit* inp_id = nullptr;
  QLineEdit* inp_pw = nullptr;
  QLabel* lbl_error = nullptr;
  QPushButton* btn_login = nullptr;
  QPushButton* btn_change_pw = nullptr;
  bool _checking = false;  // a login is out
};
