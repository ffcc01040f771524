#pragma once

#include <QString>

struct AppConfig;

namespace config_report {

// The effective configuration as plain text for plant IT: every key, the
// test mode, the five table names and the connection string. Passwords and
// the API key are masked.
QString text(const AppConfig& cfg);

// "********" for a non-empty secret, "(비어 있음)" for an empty one.
QString mask(const QString& secret);

}  // namespace config_report
