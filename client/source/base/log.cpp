#include "base/log.h"

// QtInfoMsg: warnings and infos print, debug lines only when a rule enables them.
Q_LOGGING_CATEGORY(lc_config, "spc.config", QtInfoMsg)
Q_LOGGING_CATEGORY(lc_db, "spc.db", QtInfoMsg)
Q_LOGGING_CATEGORY(lc_driver, "spc.driver", QtInfoMsg)
Q_LOGGING_CATEGORY(lc_instrument, "spc.instrument", QtInfoMsg)
Q_LOGGING_CATEGORY(lc_ui, "spc.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lc_relay, "spc.relay", QtInfoMsg)
