#pragma once

#include "configuration/app_config.h"

#include <QStringList>

// The quality engineer's commands of spc-db: fixed control limits and the
// characteristic master as a CSV file. Each prints its result on stdout, a
// refusal on stderr, and returns the exit code (0 done, 1 refused or failed,
// 2 usage).
//
//   limits set --char CHAR_ID (--last K | --from YYYY-MM-DD --to YYYY-MM-DD) [--exclude-events]
//              --reason TEXT --by USER_ID
//   limits list --char CHAR_ID
//   limits end --char CHAR_ID --reason TEXT --by USER_ID
//   chars export FILE.csv
//   chars import --by USER_ID --reason TEXT FILE.csv
namespace master_commands {

// args: what follows the command word, --config and --test taken out.
int limits(const AppConfig& cfg, bool test, const QStringList& args);
int chars(const AppConfig& cfg, bool test, const QStringList& args);

}  // namespace master_commands
