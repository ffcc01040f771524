#pragma once

#include "ui/run_context.h"

class LoginWindow;
class MainWindow;

// Switches between the two top-level windows of a run: a login opens the
// main window, a logout opens a fresh login window. Neither window creates
// the other. Both delete themselves when closed. The navigator hands every
// window the run's context (configuration, store client and session),
// which outlives all windows. UI thread only.
namespace navigator {

using Run = RunContext;

// Shows a new login window and returns it.
LoginWindow* show_login(const Run& run);
// Shows a new main window for the logged-in operator and returns it.
MainWindow* show_main(const Run& run);

}  // namespace navigator
