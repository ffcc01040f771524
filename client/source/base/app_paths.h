#pragma once

#include <QString>

#include <optional>

// Where the program finds config.ini and instruments.json.
//
// The folder is chosen once per run, in this order:
//   1. the folder named on the command line (--config-dir DIR),
//   2. the environment variable SPC_CONFIG_DIR,
//   3. the folder of the executable, when it holds config.ini or
//      instruments.json (the Windows installation, or a copied program),
//   4. the configuration folder of an installed layout (below), whether or
//      not the files are there yet, so that errors name that folder,
//   5. client/source/config of the source tree (a build-tree run), or the
//      executable's folder when that tree is not there (a program away from
//      the machine it was built on).
namespace app_paths {

// The folders of a program installed in the usual Unix layout:
// <prefix>/bin/<program> with its shared data in <prefix>/share/veltra-spc.
// The configuration folder follows the usual rule for a prefix: /etc/veltra-spc
// for the prefix /usr, <prefix>/etc/veltra-spc for any other (/usr/local,
// /opt/...). Everything is derived from the executable's own folder, so an
// installation unpacked under another root (dpkg -x ROOT) finds ROOT/etc.
struct InstalledLayout {
  QString data_dir;    // fonts.conf, examples, table definitions, docs
  QString config_dir;  // config.ini, instruments.json (the relay: relay.ini)
};

// The layout the executable folder exe_dir belongs to; nothing when it is not
// a bin folder with share/veltra-spc beside it (a build tree, Windows).
std::optional<InstalledLayout> installed_layout(const QString& exe_dir);

// Steps 3 to 5 above for an executable in exe_dir and the source tree's
// configuration folder.
QString config_dir_beside(const QString& exe_dir, const QString& source_config_dir);

// The folder of the running executable; empty when it cannot be found.
// Works before the application object exists (through /proc on Linux).
QString executable_dir();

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
