#pragma once

class LoginWindow;
class MainWindow;

// Switches between the two top-level windows of a run: a login opens the
// main window, a logout opens a fresh login window. Neither window creates
// the other. Both delete themselves when closed. UI thread only.
namespace navigator {

// Shows a new login window and returns it.
LoginWindow* show_login();
// Shows a new main window for the logged-in operator and returns it.
MainWindow* show_main();

}  // namespace navigator
