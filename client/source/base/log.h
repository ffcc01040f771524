#pragma once

#include <QLoggingCategory>

// One logging category per area. Debug lines are off by default and go to
// stderr when switched on, e.g. QT_LOGGING_RULES="spc.*.debug=true" or
// "spc.instrument.debug=true". Errors that are handled without a word to
// the operator (a history that cannot be reloaded, a driver that fails to
// let go, a late reader result) leave a debug line here.
Q_DECLARE_LOGGING_CATEGORY(lc_config)      // spc.config: config.ini
Q_DECLARE_LOGGING_CATEGORY(lc_db)          // spc.db: connections, statements, the relay route
Q_DECLARE_LOGGING_CATEGORY(lc_driver)      // spc.driver: drivers and the instrument registry
Q_DECLARE_LOGGING_CATEGORY(lc_instrument)  // spc.instrument: the instrument session and its readers
Q_DECLARE_LOGGING_CATEGORY(lc_ui)          // spc.ui: windows and input layouts
Q_DECLARE_LOGGING_CATEGORY(lc_relay)       // spc.relay: the relay service
