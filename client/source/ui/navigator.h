#pragma once

#include "store/auth_manager.h"

class LoginWindow;
class MainWindow;
class StoreClient;

// Switches between the two top-level windows of a run: a login opens the
// main window, a logout opens a fresh login window. Neither window creates
// the other. Both delete themselves when closed. The navigator hands every
// window the run's store client (its data store and the Gage R&R requests)
// and the session, which outlive all windows. UI thread only.
namespace navigator {

struct Run {
  StoreClient& client;
  auth_manager::Session& session;
};

// Shows a new login window and returns it.
LoginWindow* show_login(const Run& run);
// Shows a new main window for the logged-in operator and returns it.
MainWindow* show_main(const Run& run);

}  // namespace navigator
