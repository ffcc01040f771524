/*
 * Turns the [WEB] section into a WebConfig and stops at the first bad value with a ConfigError.
 * Each key passes through value(), and integer() and readable_file() add the range and file checks
 * on top. Keys that are absent keep the defaults of the struct or the server's certificate files.
 * The chart window and the run tests are not read here, so the caller has to fill them in.
 */
#include "relay/web/web_config.h"

#include "configuration/app_config.h"
#include "configuration/ini_reader.h"

#include <QDir>
#include <QFileInfo>

namespace web_config {
namespace {

const QString kWeb = QStringLiteral("WEB");

// An absent key comes back as null, not as an error. A failure of the reader itself is raised
// again as ConfigError, so callers see one kind of error.
std::optional<QString> value(const IniFile& ini, const QString& file, const QString& key) {
  try {
    return ini.get(kWeb, key);
  } catch (const IniError& e) {
    throw ConfigError(QStringLiteral("설정 파일 %1: %2").arg(file, e.message()), file, kWeb, key);
  }
}

// Only a missing key takes the fallback, which is not checked against the range. Text that is
// present but empty fails toInt() and raises the error. Both bounds are allowed values.
int integer(const IniFile& ini, const QString& file, const QString& key, int fallback, int min, int max) {
  const auto text = value(ini, file, key);
  if (!text) {
    return fallback;
  }
  bool ok = false;
  const int v = text->toInt(&ok);
  if (!ok || v < min || v > max) {
    throw ConfigError(QStringLiteral("설정 파일 %1의 [WEB] 섹션 '%2' 값 '%3'은(는) %4 ~ %5 사이의 정수여야 합니다.")
                          .arg(file, key, *text)
                          .arg(min)
                          .arg(max),
                      file, kWeb, key);
  }
  return v;
}

// Here empty text counts as absent, and the fallback is returned without a check. With base_dir
// /etc/spc, certs/web.pem becomes /etc/spc/certs/web.pem.
QString readable_file(const IniFile& ini, const QString& file, const QString& base_dir, const QString& key,
                      const QString& fallback) {
  const auto v = value(ini, file, key);
  if (!v || v->isEmpty()) {
    return fallback;
  }
  const QString path = QFileInfo(*v).isAbsolute() ? *v : QDir::cleanPath(QDir(base_dir).absoluteFilePath(*v));
  if (!QFileInfo(path).isReadable()) {
    throw ConfigError(
        QStringLiteral("설정 파일 %1의 [WEB] '%2' 파일을 읽을 수 없습니다: %3").arg(file, key, path), file, kWeb,
        key);
  }
  return path;
}

}  // namespace

WebConfig read(const IniFile& ini, const QString& file, const QString& base_dir, const QString& server_cert,
               const QString& server_key) {
  WebConfig w;
  if (const auto on = value(ini, file, QStringLiteral("enabled"))) {
    const auto flag = app_config::parse_bool(*on);
    if (!flag) {
      throw ConfigError(QStringLiteral("설정 파일 %1의 [WEB] 섹션 'enabled' 값 '%2'을(를) 읽을 수 없습니다 "
                                       "(yes 또는 no).")
                            .arg(file, *on),
                        file, kWeb, QStringLiteral("enabled"));
    }
    w.enabled = *flag;
  }
  // An empty host keeps the default address.
  if (const auto host = value(ini, file, QStringLiteral("host")); host && !host->isEmpty()) {
    w.host = *host;
  }
  // These checks run even when `enabled` is no, so a wrong value is reported before the pages are
  // switched on.
  w.port = integer(ini, file, QStringLiteral("port"), w.port, 0, 65535);
  w.session_hours = integer(ini, file, QStringLiteral("session_hours"), w.session_hours, 1, 168);
  w.threads = integer(ini, file, QStringLiteral("threads"), w.threads, 1, 64);
  w.cert = readable_file(ini, file, base_dir, QStringLiteral("cert"), server_cert);
  w.key = readable_file(ini, file, base_dir, QStringLiteral("key"), server_key);
  return w;
}

}  // namespace web_config
