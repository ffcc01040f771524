#include "ui/app_font.h"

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

QString use_bundled_fontconfig() {
#if defined(Q_OS_LINUX)
  if (qEnvironmentVariableIsSet("FONTCONFIG_FILE")) {
    return {};
  }
  // No application object yet: find the executable through /proc.
  const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
  const QString conf = exe.absolutePath() + QStringLiteral("/fonts.conf");
  if (exe.fileName().isEmpty() || !QFileInfo::exists(conf)) {
    return {};
  }
  qputenv("FONTCONFIG_FILE", QFile::encodeName(conf));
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
