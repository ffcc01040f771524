#include "ui/navigator.h"

#include "ui/login_window.h"
#include "ui/main_window.h"

namespace navigator {

LoginWindow* show_login() {
  auto* login = new LoginWindow();  // deletes itself when closed
  QObject::connect(login, &LoginWindow::logged_in, [] { show_main(); });
  login->show();
  return login;
}

MainWindow* show_main() {
  auto* main = new MainWindow();  // deletes itself when closed
  QObject::connect(main, &MainWindow::logged_out, [] { show_login(); });
  main->show();
  return main;
}

}  // namespace navigator
