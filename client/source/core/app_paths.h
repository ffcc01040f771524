#pragma once

#include <QString>

// Where the program finds config.ini and instruments.json.
//
// The folder is chosen once per run, in this order:
//   1. the folder named on the command line (--config-dir DIR),
//   2. the environment variable SPC_CONFIG_DIR,
//   3. the folder of the executable, when it holds config.ini or
//      instruments.json (an installed program),
//   4. client/source/config of the source tree (a build-tree run).
namespace app_paths {

// Fixes the configuration folder for the run. An empty argument means "not
// given on the command line".
void set_config_dir_override(const QString& dir);

// The configuration folder (absolute path, no trailing slash).
QString config_dir();

QString config_ini_path();
QString instruments_json_path();

// Extracts "--config-dir DIR" or "--config-dir=DIR" from argv; empty if absent.
QString config_dir_from_args(int argc, char** argv);

}  // namespace app_paths
