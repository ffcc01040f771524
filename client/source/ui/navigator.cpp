/*
 * Creates each top-level window and ties its closing signal to the other function, so login and
 * logout can alternate for as long as the run lasts. The lambdas hold their own copy of run, so
 * the caller's reference need not outlive the call.
 */
#include "ui/navigator.h"

#include "ui/login_window.h"
#include "ui/main_window.h"

namespace navigator {

LoginWindow* show_login(const Run& run) {
  auto* login = new LoginWindow(run);  // deletes itself when closed
  QObject::connect(login, &LoginWindow::logged_in, [run] { show_main(run); });
  login->show();
  return login;
}

MainWindow* show_main(const Run& run) {
  auto* main = new MainWindow(run);  // deletes itself when closed
  QObject::connect(main, &MainWindow::logged_out, [run] { show_login(run); });
  main->show();
  return main;
}

}  // namespace navigator
