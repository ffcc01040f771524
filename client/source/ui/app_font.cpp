#include "ui/app_font.h"

#include "base/app_paths.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>

namespace app_font {

const char* const FAMILY = "맑은 고딕";

QStringList families() {
  // Noto Sans CJK KR keeps digits and decimal points apart at 9-12 px;
  // NanumGothic draws "60.2000" there as "60,2000". Qt takes the first
  // family that exists, so the order decides.
  return {QString::fromUtf8(FAMILY), QStringLiteral("Noto Sans CJK KR"),
          QStringLiteral("NanumGothic")};
}

QString fontconfig_file(const QString& exe_dir) {
  if (exe_dir.isEmpty()) {
    return {};
  }
  QStringList candidates = {exe_dir + QStringLiteral("/fonts.conf")};
  if (const auto installed = app_paths::installed_layout(exe_dir)) {
    candidates << installed->data_dir + QStringLiteral("/fonts.conf");
  }
  for (const QString& path : candidates) {
    if (QFileInfo::exists(path)) {
      return QFileInfo(path).absoluteFilePath();
    }
  }
  return {};
}

QString use_bundled_fontconfig() {
#if defined(Q_OS_LINUX)
  if (qEnvironmentVariableIsSet("FONTCONFIG_FILE")) {
    return {};
  }
  const QString conf = fontconfig_file(app_paths::executable_dir());
  if (!conf.isEmpty()) {
    qputenv("FONTCONFIG_FILE", QFile::encodeName(conf));
  }
  return conf;
#else
  return {};
#endif
}

void apply(QApplication& app) {
  QFont font = app.font();
  font.setFamilies(families());
  app.setFont(font);
}

}  // namespace app_font
