#pragma once

#include "store/auth_manager.h"

#include <QWidget>

class DataStore;
class QLabel;
class QLineEdit;
class QPushButton;

// The first window of every run and the one logout returns to: takes an
// operator ID and password and checks them; a good login is announced by
// logged_in (the navigator opens the main window) and closes the window. It
// deletes itself when closed; closing it before a login ends the run.
// A login fills the session it is given and names the operator as the
// store's actor; both outlive the window.
class LoginWindow : public QWidget {
  Q_OBJECT

 public:
  LoginWindow(DataStore& store, auth_manager::Session& session);

 signals:
  // An operator logged in; the window closes right after.
  void logged_in();

 private:
  void _do_login();

  DataStore& _store;
  auth_manager::Session& _user;
  QLineEdit* inp_id = nullptr;
  QLineEdit* inp_pw = nullptr;
  QLabel* lbl_error = nullptr;
  QPushButton* btn_login = nullptr;
};
