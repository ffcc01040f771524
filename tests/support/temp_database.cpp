/*
 * Builds a private database per test and removes it with the owning object. create() picks the
 * location, opens a connection and has the schema code make the tables; the destructor undoes what
 * the temporary folder does not cover. The settings in db_ are the shared link: they serve
 * creation, clean-up and the configurations handed to tests.
 */
#include "support/temp_database.h"

#include "store/db_connection.h"
#include "store/db_schema.h"

#include <QFile>
#include <QRandomGenerator>

DatabaseConfig test_cluster_config() {
  // The port has no default, unlike host, database and user, so its absence is what signals that
  // no cluster was started.
  const QString port = qEnvironmentVariable("SPC_TEST_PG_PORT");
  if (port.isEmpty()) {
    throw SpcError(QStringLiteral(
        "SPC_TEST_PG_PORT is not set: run the suite with scripts/test, which starts the "
        "throwaway PostgreSQL cluster"));
  }
  DatabaseConfig db;
  db.engine = Engine::PostgreSql;
  db.server = qEnvironmentVariable("SPC_TEST_PG_HOST", QStringLiteral("127.0.0.1"));
  db.port = port;
  db.database = qEnvironmentVariable("SPC_TEST_PG_DB", QStringLiteral("spc_test"));
  db.username = qEnvironmentVariable("SPC_TEST_PG_USER", QStringLiteral("postgres"));
  db.password = qEnvironmentVariable("SPC_TEST_PG_PASSWORD");
  db.driver = QStringLiteral("PostgreSQL Unicode");
  return db;
}

std::unique_ptr<TempDatabase> TempDatabase::create(Engine engine) {
  // Owned from the start: if a later step throws, the destructor still runs and drops a half-made
  // schema.
  std::unique_ptr<TempDatabase> t(new TempDatabase());
  if (!t->dir_.isValid()) {
    throw SpcError(QStringLiteral("cannot create a temporary folder"));
  }
  if (engine == Engine::Sqlite) {
    t->db_.engine = Engine::Sqlite;
    t->db_.path = t->dir_.filePath(QStringLiteral("spc.sqlite"));
    QFile f(t->db_.path);
    if (!f.open(QIODevice::WriteOnly)) {
      throw SpcError(QStringLiteral("cannot create %1").arg(t->db_.path));
    }
  } else if (engine == Engine::PostgreSql) {
    t->db_ = test_cluster_config();
    // The number is padded to 16 hex digits, so 255 gives t_00000000000000ff. The leading letter
    // keeps the name valid unquoted, as the DROP statement uses it.
    t->db_.schema = QStringLiteral("t_%1").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                               QLatin1Char('0'));
  } else {
    throw SpcError(QStringLiteral("no SQL Server here"));
  }
  DbConnection conn = DbConnection::open(t->db_, 5);
  db_schema::create(conn, t->db_);
  return t;
}

TempDatabase::~TempDatabase() {
  // A SQLite file disappears with dir_, so only a schema on the cluster needs dropping.
  if (db_.engine != Engine::PostgreSql) {
    return;
  }
  try {
    DbConnection conn = DbConnection::open(db_, 5);
    conn.exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(db_.schema));
  } catch (const SpcError&) {
    // The cluster goes away at the end of the run anyway.
  }
}

AppConfig TempDatabase::app_config(bool test_mode) const {
  AppConfig cfg;
  cfg.file = QStringLiteral("(test)");
  cfg.db = db_;
  cfg.test_mode = test_mode;
  cfg.api_url = QString();
  cfg.api_key = QString();
  return cfg;
}
