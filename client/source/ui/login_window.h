#pragma once

#include <QPointer>
#include <QWidget>

class MainWindow;
class QLabel;
class QLineEdit;
class QPushButton;

// The first window of every run and the one logout returns to: takes an
// operator ID and password, checks them and opens the main window. It
// deletes itself when closed; closing it before a login ends the run.
class LoginWindow : public QWidget {
  Q_OBJECT

 public:
  LoginWindow();

  // The main window a successful login opened, or null.
  MainWindow* main_window() const;

 private:
  void _do_login();

  QLineEdit* inp_id = nullptr;
  QLineEdit* inp_pw = nullptr;
  QLabel* lbl_error = nullptr;
  QPushButton* btn_login = nullptr;
  QPointer<MainWindow> _main_window;
};
