/*
 * Works out the folder that holds the configuration files and builds their full paths. config_dir
 * asks the stored override first, then the environment, then hands the executable's folder to
 * config_dir_beside, which leans on installed_layout. Only the override is kept between calls; the
 * other steps look at the environment and the disk again each time. The override therefore has to
 * be set before the first path is asked for.
 */
#include "base/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace app_paths {
namespace {

// A static inside the function is built on first use, so the override can be set or read during
// static initialisation too.
QString& override_dir() {
  static QString dir;
  return dir;
}

}  // namespace

QString executable_dir() {
  if (QCoreApplication::instance() != nullptr) {
    return QCoreApplication::applicationDirPath();
  }
  // Before the application object exists: /proc on Linux, else nothing.
  const QFileInfo self(QStringLiteral("/proc/self/exe"));
  if (self.exists()) {
    return QFileInfo(self.symLinkTarget()).absolutePath();
  }
  return {};
}

std::optional<InstalledLayout> installed_layout(const QString& exe_dir) {
  if (exe_dir.isEmpty()) {
    return std::nullopt;
  }
  const QDir bin(QDir::cleanPath(QDir(exe_dir).absolutePath()));
  if (bin.dirName() != QLatin1String("bin")) {
    return std::nullopt;
  }
  // For /usr/bin the prefix is /usr and the result is /etc/<name>; for /usr/local/bin it is
  // /usr/local/etc/<name>. An unpacked ROOT/usr/bin gives ROOT/etc/<name>, since only the last
  // folder name is compared.
  const QString prefix = QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("..")));
  const QString name = QStringLiteral(SPC_INSTALL_NAME);
  const QString data = prefix + QStringLiteral("/share/") + name;
  if (!QFileInfo(data).isDir()) {
    return std::nullopt;
  }
  const bool usr = QDir(prefix).dirName() == QLatin1String("usr");
  const QString etc = usr ? QDir::cleanPath(prefix + QStringLiteral("/../etc"))
                          : prefix + QStringLiteral("/etc");
  return InstalledLayout{data, etc + QLatin1Char('/') + name};
}

void set_config_dir_override(const QString& dir) {
  // Made absolute at once, so a later change of the working directory cannot move it. Empty stays
  // empty, because QDir of an empty path would give the working directory.
  override_dir() = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

QString config_dir() {
  if (!override_dir().isEmpty()) {
    return override_dir();
  }
  const QString env = qEnvironmentVariable("SPC_CONFIG_DIR");
  if (!env.isEmpty()) {
    return QDir(env).absolutePath();
  }
  return config_dir_beside(executable_dir(), QStringLiteral(SPC_SOURCE_CONFIG_DIR));
}

QString config_dir_beside(const QString& exe_dir, const QString& source_config_dir) {
  if (!exe_dir.isEmpty()) {
    const QDir d(exe_dir);
    if (d.exists(QStringLiteral("config.ini")) || d.exists(QStringLiteral("instruments.json"))) {
      return d.absolutePath();
    }
  }
  if (const auto installed = installed_layout(exe_dir)) {
    return installed->config_dir;
  }
  // A program away from the tree it was built from (a Windows installation
  // whose files were removed, a copied program): its own folder, so that the
  // error names the place where config.ini belongs.
  if (!exe_dir.isEmpty() && !QFileInfo(source_config_dir).isDir()) {
    return QDir(exe_dir).absolutePath();
  }
  return QDir(source_config_dir).absolutePath();
}

QString config_ini_path() { return config_dir() + QStringLiteral("/config.ini"); }

QString instruments_json_path() { return config_dir() + QStringLiteral("/instruments.json"); }

QString config_dir_from_args(int argc, char** argv) {
  static const char kOpt[] = "--config-dir";
  const size_t n = sizeof(kOpt) - 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kOpt) == 0 && i + 1 < argc) {
      return QString::fromLocal8Bit(argv[i + 1]);
    }
    // The '=' test keeps longer options such as --config-directory from matching. A final
    // --config-dir with no value matches neither form.
    if (std::strncmp(argv[i], kOpt, n) == 0 && argv[i][n] == '=') {
      return QString::fromLocal8Bit(argv[i] + n + 1);
    }
  }
  return {};
}

}  // namespace app_paths
