/*
 * Renders the effective configuration as text, section by section in the style of config.ini.
 * Below the sections come values derived from it: the table names that the test mode selects and,
 * for server databases, the ODBC connection string. The passwords and the API key go through mask
 * before they are added to the lines. Nothing is connected to or written; the text is returned to
 * the caller.
 */
#include "store/config_report.h"

#include "configuration/app_config.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/sample_request.h"

namespace config_report {

// The mask has a fixed length, so it does not give away how long the secret is. An empty secret is
// shown as such, which tells a forgotten entry from a filled one.
QString mask(const QString& secret) {
  return secret.isEmpty() ? QStringLiteral("(비어 있음)") : QStringLiteral("********");
}

QString text(const AppConfig& cfg) {
  QStringList lines;
  // Both texts go into one arg call, which substitutes them in a single pass; with chained calls a
  // value containing "%2" would be altered.
  const auto add = [&lines](const QString& k, const QString& v) {
    lines << QStringLiteral("  %1 = %2").arg(k, v);
  };
  lines << QStringLiteral("config.ini: %1").arg(cfg.file);
  lines << QStringLiteral("[DATABASE]");
  const DatabaseConfig& db = cfg.db;
  add(QStringLiteral("engine"), engine_name(db.engine));
  // SQLite is described by its path alone; server, login and driver apply to the other engines.
  if (db.engine == Engine::Sqlite) {
    add(QStringLiteral("path"), db.path);
  } else {
    add(QStringLiteral("server"), db.server);
    if (db.engine == Engine::PostgreSql) {
      add(QStringLiteral("port"), db.port);
      add(QStringLiteral("schema"), db.schema);
    }
    add(QStringLiteral("database"), db.database);
    add(QStringLiteral("username"), db.username);
    add(QStringLiteral("password"), mask(db.password));
    add(QStringLiteral("driver"), db.driver);
    if (db.engine == Engine::MsSql) {
      add(QStringLiteral("trust_cert"), db.trust_cert);
      add(QStringLiteral("encrypt"), db.encrypt);
    }
  }
  add(QStringLiteral("request_retention_days"), QString::number(db.request_retention_days));
  add(QStringLiteral("outbox_max_age_days"), QString::number(db.outbox_max_age_days));
  lines << QStringLiteral("[MODE]");
  add(QStringLiteral("test_mode"), cfg.test_mode ? QStringLiteral("true") : QStringLiteral("false"));
  lines << QStringLiteral("[API]");
  add(QStringLiteral("url"), cfg.api_url);
  add(QStringLiteral("api_key"), mask(cfg.api_key));
  add(QStringLiteral("ca_bundle"), cfg.ca_bundle.isEmpty() ? QStringLiteral("(없음)") : cfg.ca_bundle);

  lines << QStringLiteral("[ACCOUNT]");
  // Three cases: not set shows "(없음)", set but empty shows "(비어 있음)" from mask, and anything else
  // shows asterisks.
  add(QStringLiteral("initial_password"),
      cfg.initial_password ? mask(*cfg.initial_password) : QStringLiteral("(없음)"));

  lines << QStringLiteral("[CHART]");
  add(QStringLiteral("subgroups"), QString::number(cfg.chart_subgroups));
  QStringList tests;
  for (int n : cfg.chart_tests) {
    tests << QString::number(n);
  }
  add(QStringLiteral("tests"), tests.isEmpty() ? QStringLiteral("(없음)") : tests.join(QLatin1Char(',')));
  add(QStringLiteral("require_cause"), cfg.require_cause ? QStringLiteral("true") : QStringLiteral("false"));

  lines << QStringLiteral("[MEASURE]");
  // An unset key falls back to the built-in names and is marked "(기본값)". A key set to an empty
  // list is respected and shows "(없음)" without that mark.
  const QStringList names = cfg.all_group_char_names.value_or(ALL_GROUP_CHAR_NAMES);
  add(QStringLiteral("all_group_char_names"),
      (names.isEmpty() ? QStringLiteral("(없음)") : names.join(QStringLiteral("; "))) +
          (cfg.all_group_char_names ? QString() : QStringLiteral(" (기본값)")));

  lines << QString();
  lines << QStringLiteral("TEST_MODE = %1").arg(cfg.test_mode ? QStringLiteral("True")
                                                               : QStringLiteral("False"));
  // Resolved by the same function that supplies table sets elsewhere, so the names follow both
  // engine settings and test mode.
  const db_manager::TableSet t = db_manager::table_set(db, cfg.test_mode);
  lines << QStringLiteral("TBL_MASTER = %1").arg(t.master);
  lines << QStringLiteral("TBL_GROUP = %1").arg(t.group);
  lines << QStringLiteral("TBL_RAW = %1").arg(t.raw);
  lines << QStringLiteral("TBL_USER = %1").arg(t.user);
  lines << QStringLiteral("TBL_WREF = %1").arg(t.wref);
  if (db.engine != Engine::Sqlite) {
    // The connection string includes the password, so it is built from a copy whose password is
    // already masked; cfg itself stays unchanged.
    DatabaseConfig masked = db;
    masked.password = mask(db.password);
    lines << QStringLiteral("connection string = %1").arg(odbc_connection_string(masked));
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace config_report
