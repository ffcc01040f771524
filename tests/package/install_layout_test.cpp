// The folders an installed program derives from its own location: the
// shared data (fonts.conf) and the configuration folder of the usual Unix
// layouts, and nothing for a build tree.
#include "base/app_paths.h"
#include "ui/app_font.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void make_dirs(const QTemporaryDir& root, const QStringList& dirs) {
  for (const QString& d : dirs) {
    ASSERT_TRUE(QDir(root.path()).mkpath(d)) << d.toStdString();
  }
}

void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(InstalledLayout, FoldersFollowThePrefix) {
  struct Case {
    const char* name;
    QStringList dirs;  // made under a fresh root
    QString exe_dir;   // relative to the root
    QString data;      // expected, relative to the root; empty: not installed
    QString config;
  };
  const Case cases[] = {
      {"prefix /usr: configuration in /etc",
       {"usr/bin", "usr/share/veltra-spc"}, "usr/bin", "usr/share/veltra-spc", "etc/veltra-spc"},
      {"prefix /usr/local: configuration in /usr/local/etc",
       {"usr/local/bin", "usr/local/share/veltra-spc"}, "usr/local/bin",
       "usr/local/share/veltra-spc", "usr/local/etc/veltra-spc"},
      {"prefix /opt/spc",
       {"opt/spc/bin", "opt/spc/share/veltra-spc"}, "opt/spc/bin", "opt/spc/share/veltra-spc",
       "opt/spc/etc/veltra-spc"},
      {"path not in canonical form",
       {"usr/bin", "usr/share/veltra-spc"}, "usr/lib/../bin/", "usr/share/veltra-spc",
       "etc/veltra-spc"},
      {"bin without the shared data: a build tree", {"build/bin"}, "build/bin", "", ""},
      {"shared data of another program only",
       {"usr/bin", "usr/share/other"}, "usr/bin", "", ""},
      {"not a bin folder", {"usr/libexec", "usr/share/veltra-spc"}, "usr/libexec", "", ""},
  };
  for (const Case& c : cases) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    make_dirs(root, c.dirs);
    const auto layout = app_paths::installed_layout(root.filePath(c.exe_dir));
    if (c.data.isEmpty()) {
      EXPECT_FALSE(layout.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(layout.has_value()) << c.name;
    EXPECT_EQ(layout->data_dir, root.filePath(c.data)) << c.name;
    EXPECT_EQ(layout->config_dir, root.filePath(c.config)) << c.name;
  }
  EXPECT_FALSE(app_paths::installed_layout(QString()).has_value());
}

// Where a program without --config-dir or SPC_CONFIG_DIR looks for
// config.ini: beside itself when the files are there, in the installed
// layout's folder, in the source tree it was built from, else beside itself.
TEST(InstalledLayout, ConfigurationFolderOfAProgram) {
  QTemporaryDir root;
  make_dirs(root, {"windows/Veltra SPC", "usr/bin", "usr/share/veltra-spc", "build/bin",
                   "src/client/source/config", "copied"});
  touch(root.filePath(QStringLiteral("windows/Veltra SPC/config.ini")));
  touch(root.filePath(QStringLiteral("usr/bin/instruments.json")));
  const QString source = root.filePath(QStringLiteral("src/client/source/config"));
  const QString gone = root.filePath(QStringLiteral("elsewhere/client/source/config"));
  struct Case {
    const char* name;
    QString exe_dir;
    QString source_config;
    QString expected;
  };
  const Case cases[] = {
      {"files beside the program (Windows)", "windows/Veltra SPC", gone, "windows/Veltra SPC"},
      {"files beside an installed program win", "usr/bin", source, "usr/bin"},
      {"build tree", "build/bin", source, "src/client/source/config"},
      {"away from its source tree", "copied", gone, "copied"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_paths::config_dir_beside(root.filePath(c.exe_dir), c.source_config),
              root.filePath(c.expected))
        << c.name;
  }
  // Installed without files yet: the installed folder, even with the source
  // tree present.
  ASSERT_TRUE(QFile::remove(root.filePath(QStringLiteral("usr/bin/instruments.json"))));
  EXPECT_EQ(app_paths::config_dir_beside(root.filePath(QStringLiteral("usr/bin")), source),
            root.filePath(QStringLiteral("etc/veltra-spc")));
}

TEST(InstalledLayout, FontconfigFileBesideTheProgramOrInTheSharedData) {
  QTemporaryDir root;
  make_dirs(root, {"build/bin", "usr/bin", "usr/share/veltra-spc", "bare/bin"});
  touch(root.filePath(QStringLiteral("build/bin/fonts.conf")));
  touch(root.filePath(QStringLiteral("usr/share/veltra-spc/fonts.conf")));

  EXPECT_EQ(app_font::fontconfig_file(root.filePath(QStringLiteral("build/bin"))),
            root.filePath(QStringLiteral("build/bin/fonts.conf")));
  EXPECT_EQ(app_font::fontconfig_file(root.filePath(QStringLiteral("usr/bin"))),
            root.filePath(QStringLiteral("usr/share/veltra-spc/fonts.conf")));
  EXPECT_EQ(app_font::fontconfig_file(root.filePath(QStringLiteral("bare/bin"))), QString());

  // A copy beside the installed program wins over the shared one.
  touch(root.filePath(QStringLiteral("usr/bin/fonts.conf")));
  EXPECT_EQ(app_font::fontconfig_file(root.filePath(QStringLiteral("usr/bin"))),
            root.filePath(QStringLiteral("usr/bin/fonts.conf")));
}

}  // namespace
