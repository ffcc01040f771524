/*
 * Turns the text of config.ini into a checked AppConfig, or into a ConfigError that names the file
 * and, where it applies, the section and key. load() reads and parses the file, gathers the
 * unknown entries and hands the parsed file to from_ini(), which reads the engine's keys first and
 * the mode, API, account and chart settings after them. Values are read through Reader, so a
 * parser error and a missing key reach the caller as the same exception type. The first bad value
 * stops the reading; an absent optional key gets its default.
 */
#include "configuration/app_config.h"

#include "configuration/ini_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

const char* const DEFAULT_API_URL = "https://spc-relay/api/spc_api.php";

// Gives back the same lower-case words that from_ini() accepts for the engine key, so the two must
// change together. A value outside the enum falls through the switch and yields a null string.
QString engine_name(Engine engine) {
  switch (engine) {
    case Engine::MsSql:
      return QStringLiteral("mssql");
    case Engine::PostgreSql:
      return QStringLiteral("postgresql");
    case Engine::Sqlite:
      return QStringLiteral("sqlite");
  }
  return {};
}

ConfigError::ConfigError(const QString& message, QString file, QString section, QString key)
    : SpcError(message), file_(std::move(file)), section_(std::move(section)), key_(std::move(key)) {}

namespace app_config {
namespace {

const QString kDb = QStringLiteral("DATABASE");
const QString kMode = QStringLiteral("MODE");
const QString kApi = QStringLiteral("API");
// The largest chart window: what one load_recent_samples may return.
constexpr int kMaxChartSubgroups = MAX_CHART_SUBGROUPS;

// Wraps the parsed file so that each failed read carries the file name. It keeps a reference to
// the IniFile, which must therefore outlive it.
class Reader {
 public:
  Reader(const IniFile& ini, QString file) : ini_(ini), file_(std::move(file)) {}

  std::optional<QString> optional(const QString& section, const QString& key) const {
    try {
      return ini_.get(section, key);
    } catch (const IniError& e) {
      // The section and key reported are the ones asked for, also when the broken reference inside
      // the value points to another key.
      throw ConfigError(QStringLiteral("설정 파일 %1: %2").arg(file_, e.message()), file_, section,
                        key);
    }
  }

  // Fails on an absent key alone; an empty string from optional() is passed on as it is.
  QString required(const QString& section, const QString& key) const {
    const auto v = optional(section, key);
    if (!v) {
      // All values go into a single arg() call, which replaces the markers in one pass, so a
      // percent sign in a path is not taken for a marker.
      throw ConfigError(
          QStringLiteral("설정 파일 %1의 [%2] 섹션에 '%3' 값이 없습니다.").arg(file_, section, key),
          file_, section, key);
    }
    return *v;
  }

  QString value_or(const QString& section, const QString& key, const QString& fallback) const {
    return optional(section, key).value_or(fallback);
  }

  const QString& file() const { return file_; }

 private:
  const IniFile& ini_;
  QString file_;
};

// An empty path must stay empty, meaning "not set"; joined to base_dir it would become the folder
// itself. With base_dir /etc/veltra-spc, "../data/spc.db" becomes /etc/data/spc.db.
QString absolute_from(const QString& base_dir, const QString& path) {
  if (path.isEmpty() || QFileInfo(path).isAbsolute()) {
    return path;
  }
  return QDir::cleanPath(QDir(base_dir).absoluteFilePath(path));
}

// [CHART] subgroups (2..1000) and tests (numbers 1..8, comma-separated;
// empty runs none).
void read_chart(const Reader& r, AppConfig& cfg) {
  const QString section = QStringLiteral("CHART");
  if (const auto k = r.optional(section, QStringLiteral("subgroups"))) {
    bool ok = false;
    const int n = k->trimmed().toInt(&ok);
    // toInt() clears ok for text that is no whole number, so "25.5" is refused as well as 1 and
    // 1001.
    if (!ok || n < 2 || n > kMaxChartSubgroups) {
      throw ConfigError(QStringLiteral("설정 파일 %1의 [CHART] 섹션 'subgroups' 값 '%2'은(는) 2 이상 "
                                       "%3 이하의 정수여야 합니다.")
                            .arg(r.file(), *k)
                            .arg(kMaxChartSubgroups),
                        r.file(), section, QStringLiteral("subgroups"));
    }
    cfg.chart_subgroups = n;
  }
  if (const auto tests = r.optional(section, QStringLiteral("tests"))) {
    std::set<int> chosen;
    // Empty parts are dropped, so "1,,3" gives {1, 3} and an empty value gives an empty set. A
    // part of blanks is not empty: "1, ,3" is refused, because the trimmed part is no number.
    // Repeated numbers fold into one in the set.
    for (const QString& part : tests->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      bool ok = false;
      const int n = part.trimmed().toInt(&ok);
      if (!ok || n < 1 || n > 8) {
        throw ConfigError(QStringLiteral("설정 파일 %1의 [CHART] 섹션 'tests' 값 '%2'을(를) 읽을 수 "
                                         "없습니다 (1부터 8까지의 번호를 쉼표로 구분).")
                              .arg(r.file(), *tests),
                          r.file(), section, QStringLiteral("tests"));
      }
      chosen.insert(n);
    }
    // The list replaces the default set instead of adding to it.
    cfg.chart_tests = chosen;
  }
  if (const auto v = r.optional(section, QStringLiteral("require_cause"))) {
    const auto on = app_config::parse_bool(*v);
    if (!on) {
      throw ConfigError(QStringLiteral("설정 파일 %1의 [CHART] 섹션 'require_cause' 값 '%2'은(는) true 또는 "
                                       "false여야 합니다.")
                            .arg(r.file(), *v),
                        r.file(), section, QStringLiteral("require_cause"));
    }
    cfg.require_cause = *on;
  }
}

// A whole number of days in 1..3650 under [DATABASE] key, or the default.
int read_days(const Reader& r, const QString& key, int fallback) {
  // An absent key takes the fallback unchecked, so the caller must pass one that lies in the
  // range. A written 0 is an error, not a way to switch the limit off.
  const auto v = r.optional(kDb, key);
  if (!v) {
    return fallback;
  }
  bool ok = false;
  const int n = v->trimmed().toInt(&ok);
  if (!ok || n < 1 || n > 3650) {
    throw ConfigError(QStringLiteral("설정 파일 %1의 [DATABASE] 섹션 '%2' 값 '%3'은(는) 1 이상 3650 이하의 "
                                     "정수(일)여야 합니다.")
                          .arg(r.file(), key, *v),
                      r.file(), kDb, key);
  }
  return n;
}

}  // namespace

// Text that is neither form, the empty string included, gives nullopt, so that each caller can
// raise an error naming its own key.
std::optional<bool> parse_bool(const QString& text) {
  const QString v = text.trimmed().toLower();
  if (v == QLatin1String("1") || v == QLatin1String("yes") || v == QLatin1String("true") ||
      v == QLatin1String("on")) {
    return true;
  }
  if (v == QLatin1String("0") || v == QLatin1String("no") || v == QLatin1String("false") ||
      v == QLatin1String("off")) {
    return false;
  }
  return std::nullopt;
}

// Reads just the chosen engine's connection keys, so a broken reference under a key of another
// engine does no harm. The other DatabaseConfig fields keep their defaults.
AppConfig from_ini(const IniFile& ini, const QString& file, const QString& base_dir) {
  const Reader r(ini, file);
  AppConfig cfg;
  cfg.file = file;

  const QString engine = r.value_or(kDb, QStringLiteral("engine"), QStringLiteral("mssql")).toLower();
  DatabaseConfig& db = cfg.db;
  if (engine == QLatin1String("mssql")) {
    db.engine = Engine::MsSql;
    db.server = r.required(kDb, QStringLiteral("server"));
    db.database = r.required(kDb, QStringLiteral("database"));
    db.username = r.required(kDb, QStringLiteral("username"));
    db.password = r.required(kDb, QStringLiteral("password"));
    db.driver = r.required(kDb, QStringLiteral("driver"));
    db.trust_cert = r.value_or(kDb, QStringLiteral("trust_cert"), QStringLiteral("no"));
    db.encrypt = r.value_or(kDb, QStringLiteral("encrypt"), QStringLiteral("yes"));
  } else if (engine == QLatin1String("postgresql")) {
    db.engine = Engine::PostgreSql;
    db.server = r.required(kDb, QStringLiteral("server"));
    db.database = r.required(kDb, QStringLiteral("database"));
    db.username = r.required(kDb, QStringLiteral("username"));
    db.password = r.required(kDb, QStringLiteral("password"));
    db.driver = r.value_or(kDb, QStringLiteral("driver"), QStringLiteral("PostgreSQL Unicode"));
    db.port = r.value_or(kDb, QStringLiteral("port"), QStringLiteral("5432"));
    db.schema = r.value_or(kDb, QStringLiteral("schema"), QStringLiteral("dbo"));
    // The port stays text in the configuration; the number is made here for the check alone.
    // "70000" converts well but is refused by the upper bound.
    bool port_ok = false;
    const int port = db.port.toInt(&port_ok);
    if (!port_ok || port <= 0 || port > 65535) {
      throw ConfigError(
          QStringLiteral("설정 파일 %1의 [DATABASE] 섹션 'port' 값 '%2'은(는) 포트 번호가 아닙니다.")
              .arg(file, db.port),
          file, kDb, QStringLiteral("port"));
    }
    // One letter or underscore and up to 62 more characters make 63 at most, PostgreSQL's usual
    // limit for a name. "spc_2" passes; "2spc" and names with a dot, blank or quote do not.
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!ident.match(db.schema).hasMatch()) {
      throw ConfigError(QStringLiteral("설정 파일 %1의 [DATABASE] 섹션 'schema' 값 '%2'은(는) "
                                       "스키마 이름으로 쓸 수 없습니다 (영문자, 숫자, _).")
                            .arg(file, db.schema),
                        file, kDb, QStringLiteral("schema"));
    }
  } else if (engine == QLatin1String("sqlite")) {
    db.engine = Engine::Sqlite;
    db.path = absolute_from(base_dir, r.required(kDb, QStringLiteral("path")));
  } else {
    throw ConfigError(QStringLiteral("설정 파일 %1의 [DATABASE] 섹션 'engine' 값 '%2'을(를) 알 수 "
                                     "없습니다 (mssql, postgresql, sqlite 중 하나).")
                          .arg(file, engine),
                      file, kDb, QStringLiteral("engine"));
  }
  // Read for every engine, since both keys stand outside the branches above.
  db.request_retention_days = read_days(r, QStringLiteral("request_retention_days"), 7);
  db.outbox_max_age_days = read_days(r, QStringLiteral("outbox_max_age_days"), 7);

  if (const auto tm = r.optional(kMode, QStringLiteral("test_mode"))) {
    const auto b = parse_bool(*tm);
    if (!b) {
      throw ConfigError(QStringLiteral("설정 파일 %1의 [MODE] 섹션 'test_mode' 값 '%2'을(를) 읽을 수 "
                                       "없습니다 (true/false, yes/no, on/off, 1/0).")
                            .arg(file, *tm),
                        file, kMode, QStringLiteral("test_mode"));
    }
    cfg.test_mode = *b;
  }

  // The default stands in for an absent key; an empty value that is present is kept.
  cfg.api_url = r.value_or(kApi, QStringLiteral("url"), QString::fromLatin1(DEFAULT_API_URL));
  cfg.api_key = r.value_or(kApi, QStringLiteral("api_key"), QString());
  cfg.ca_bundle = absolute_from(base_dir, r.value_or(kApi, QStringLiteral("ca_bundle"), QString()));
  // Stays an optional, so that "not configured" can be told from an empty value.
  cfg.initial_password = r.optional(QStringLiteral("ACCOUNT"), QStringLiteral("initial_password"));
  read_chart(r, cfg);
  return cfg;
}

QStringList unknown_entries(const IniFile& ini, const QString& file) {
  // Every key config.ini may carry, by section ([DEFAULT] holds values that
  // other keys refer to).
  static const QMap<QString, QStringList> kKnown = {
      {kDb,
       {"engine", "server", "database", "username", "password", "driver", "trust_cert", "encrypt", "port",
        "schema", "path", "request_retention_days", "outbox_max_age_days"}},
      {kMode, {"test_mode"}},
      {kApi, {"url", "api_key", "ca_bundle"}},
      {QStringLiteral("ACCOUNT"), {"initial_password"}},
      {QStringLiteral("CHART"), {"subgroups", "tests", "require_cause"}},
  };
  QStringList lines;
  for (const QString& section : ini.sections()) {
    if (section == QLatin1String("DEFAULT")) {
      continue;
    }
    // The lookup is case-sensitive: [Database] is unknown. Such a section gets one line and its
    // keys are not listed.
    const auto known = kKnown.constFind(section);
    if (known == kKnown.cend()) {
      lines << QStringLiteral("설정 파일 %1: 알 수 없는 섹션 [%2] (무시됨)").arg(file, section);
      continue;
    }
    for (const QString& key : ini.keys(section)) {
      if (!known->contains(key)) {
        lines << QStringLiteral("설정 파일 %1의 [%2] 섹션: 알 수 없는 키 '%3' (무시됨)").arg(file, section, key);
      }
    }
  }
  return lines;
}

AppConfig load(const QString& path) {
  QFile f(path);
  if (!f.exists()) {
    throw ConfigError(QStringLiteral("설정 파일이 없습니다: %1").arg(path), path, QString(), QString());
  }
  if (!f.open(QIODevice::ReadOnly)) {
    throw ConfigError(QStringLiteral("설정 파일을 읽을 수 없습니다: %1 (%2)").arg(path, f.errorString()),
                      path, QString(), QString());
  }
  IniFile ini;
  try {
    ini = IniFile::parse(f.readAll());
  } catch (const IniError& e) {
    throw ConfigError(QStringLiteral("설정 파일 %1: %2").arg(path, e.message()), path, e.section(),
                      e.key());
  }
  // Gathered before from_ini() runs, so that the lines are at hand both for the warnings and for
  // the error text.
  const QStringList unknown = unknown_entries(ini, path);
  try {
    // Relative paths in the file count from the folder that holds it, not from the working
    // directory.
    AppConfig cfg = from_ini(ini, path, QFileInfo(path).absolutePath());
    cfg.warnings = unknown;
    return cfg;
  } catch (const ConfigError& e) {
    if (unknown.isEmpty()) {
      throw;
    }
    // The longer message needs a new exception; file, section and key are carried over so that the
    // caller can still find the place.
    throw ConfigError(e.message() + QStringLiteral("\n") + unknown.join(QLatin1Char('\n')), e.file(),
                      e.section(), e.key());
  }
}

}  // namespace app_config
