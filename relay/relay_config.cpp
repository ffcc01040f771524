/*
 * Turns the settings file into a RelayConfig, stopping at the first value it cannot accept. load()
 * parses the text, lets the client's own reader take the sections both programs share, then reads
 * [SERVER] through integer() and required_file(), and finally the web settings, which build on the
 * certificate and key found before them. Errors of the INI reader are rethrown as ConfigError, so
 * that the message names the file as well as the problem.
 */
#include "relay/relay_config.h"

#include "configuration/ini_reader.h"
#include "relay/proxy_header.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace relay_config {
namespace {

const QString kServer = QStringLiteral("SERVER");

// An empty path stays empty, since resolving it would give the folder itself. Otherwise
// "../tls/a.pem" in a file under /etc/spc becomes /etc/tls/a.pem.
QString absolute_from(const QString& base_dir, const QString& path) {
  if (path.isEmpty() || QFileInfo(path).isAbsolute()) {
    return path;
  }
  return QDir::cleanPath(QDir(base_dir).absoluteFilePath(path));
}

// An absent key gives the fallback, which is not checked against min and max. Text that is present
// must be a whole number within both bounds, ends included; it is never clamped.
int integer(const IniFile& ini, const QString& file, const QString& key, int fallback, int min,
            int max) {
  std::optional<QString> text;
  try {
    text = ini.get(kServer, key);
  } catch (const IniError& e) {
    throw ConfigError(QStringLiteral("설정 파일 %1: %2").arg(file, e.message()), file, kServer, key);
  }
  if (!text) {
    return fallback;
  }
  bool ok = false;
  const int v = text->toInt(&ok);
  if (!ok || v < min || v > max) {
    throw ConfigError(QStringLiteral("설정 파일 %1의 [SERVER] 섹션 '%2' 값 '%3'은(는) %4 ~ %5 "
                                     "사이의 정수여야 합니다.")
                          .arg(file, key, *text)
                          .arg(min)
                          .arg(max),
                      file, kServer, key);
  }
  return v;
}

QString required_file(const IniFile& ini, const QString& file, const QString& base_dir,
                      const QString& key) {
  // An IniError from this call is not caught here; it reaches the handler at the end of load().
  const auto v = ini.get(kServer, key);
  if (!v || v->isEmpty()) {
    throw ConfigError(
        QStringLiteral("설정 파일 %1의 [SERVER] 섹션에 '%2' 값이 없습니다.").arg(file, key), file,
        kServer, key);
  }
  const QString path = absolute_from(base_dir, *v);
  // Tests only that the file can be read, so that the error can name its key. The contents are
  // examined when RelayServer::start() loads them.
  if (!QFileInfo(path).isReadable()) {
    throw ConfigError(QStringLiteral("설정 파일 %1의 [SERVER] '%2' 파일을 읽을 수 없습니다: %3")
                          .arg(file, key, path),
                      file, kServer, key);
  }
  return path;
}

}  // namespace

RelayConfig load(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    throw ConfigError(QStringLiteral("설정 파일을 읽을 수 없습니다: %1").arg(path), path, QString(),
                      QString());
  }
  IniFile ini;
  try {
    ini = IniFile::parse(f.readAll());
  } catch (const IniError& e) {
    throw ConfigError(QStringLiteral("설정 파일 %1: %2").arg(path, e.message()), path, e.section(),
                      e.key());
  }
  // Relative paths in the file follow its own folder, so they do not depend on the directory the
  // relay is started from.
  const QString base_dir = QFileInfo(path).absolutePath();
  // [DATABASE] and [API] api_key are read exactly as the client reads them.
  const AppConfig app = app_config::from_ini(ini, path, base_dir);

  RelayConfig cfg;
  cfg.file = path;
  cfg.db = app.db;
  cfg.api_key = app.api_key;
  if (cfg.api_key.isEmpty()) {
    throw ConfigError(QStringLiteral("설정 파일 %1의 [API] 섹션에 'api_key' 값이 없습니다. "
                                     "키 없이는 중계 서버를 열 수 없습니다.")
                          .arg(path),
                      path, QStringLiteral("API"), QStringLiteral("api_key"));
  }
  try {
    // A missing or empty host keeps the loopback default. The text is not examined here;
    // RelayServer::start() refuses one that is not an IP address.
    if (const auto host = ini.get(kServer, QStringLiteral("host")); host && !host->isEmpty()) {
      cfg.host = *host;
    }
    // Each call passes the field's current value as the fallback, so the defaults are set in
    // RelayConfig alone.
    cfg.port = integer(ini, path, QStringLiteral("port"), cfg.port, 0, 65535);
    cfg.threads = integer(ini, path, QStringLiteral("threads"), cfg.threads, 1, 256);
    cfg.max_body = integer(ini, path, QStringLiteral("max_body"), cfg.max_body, 1024, 16 * 1024 * 1024);
    cfg.max_connections = integer(ini, path, QStringLiteral("max_connections"), cfg.max_connections, 1, 100000);
    cfg.max_connections_per_client = integer(ini, path, QStringLiteral("max_connections_per_client"),
                                             cfg.max_connections_per_client, 1, 100000);
    // The timeouts are in seconds, while the server wants milliseconds. The limit of 600 becomes
    // 600000 there, well within an int.
    cfg.handshake_timeout_s =
        integer(ini, path, QStringLiteral("handshake_timeout"), cfg.handshake_timeout_s, 1, 600);
    cfg.header_timeout_s = integer(ini, path, QStringLiteral("header_timeout"), cfg.header_timeout_s, 1, 600);
    cfg.body_timeout_s = integer(ini, path, QStringLiteral("body_timeout"), cfg.body_timeout_s, 1, 600);
    cfg.drain_timeout_s = integer(ini, path, QStringLiteral("drain_timeout"), cfg.drain_timeout_s, 1, 600);
    if (const auto proxies = ini.get(kServer, QStringLiteral("trusted_proxies"))) {
      // Entries keep the spaces around them, and one made only of spaces survives the split;
      // Trusted trims the first and skips the second. "a, ,b" gives three entries here but two
      // networks.
      cfg.trusted_proxies = proxies->split(QLatin1Char(','), Qt::SkipEmptyParts);
      try {
        // Built only so that an unreadable entry throws now, with the file and key in the message.
        // The list itself is kept, and the networks are built from it again when the server is set
        // up.
        proxy_header::Trusted check(cfg.trusted_proxies);
      } catch (const SpcError& e) {
        throw ConfigError(QStringLiteral("설정 파일 %1의 [SERVER] 섹션: %2").arg(path, e.message()), path, kServer,
                          QStringLiteral("trusted_proxies"));
      }
    }
    cfg.cert = required_file(ini, path, base_dir, QStringLiteral("cert"));
    cfg.key = required_file(ini, path, base_dir, QStringLiteral("key"));
    // Must come after cert and key, which it receives as resolved paths, and before the two chart
    // fields below, because this assignment replaces the whole of cfg.web.
    cfg.web = web_config::read(ini, path, base_dir, cfg.cert, cfg.key);
    cfg.web.subgroups = app.chart_subgroups;
    cfg.web.tests = app.chart_tests;
  } catch (const IniError& e) {
    throw ConfigError(QStringLiteral("설정 파일 %1: %2").arg(path, e.message()), path, e.section(), e.key());
  }
  return cfg;
}

}  // namespace relay_config
