/*
 * Holds one run-wide state that init() fills and the accessors and get_connection() read. Table
 * names are built once, from the engine and test mode, then handed out by reference. Before init()
 * nothing fails: the accessors return a default configuration and empty table names.
 */
#include "store/db_manager.h"

namespace db_manager {

const char* const APP_VERSION = SPC_VERSION;

namespace {

struct RunState {
  bool initialised = false;
  AppConfig config;
  TableSet tables;
};

RunState& state() {
  // Built on first use; later access takes no lock, so init() must finish before other threads
  // read.
  static RunState s;
  return s;
}

}  // namespace

QString qualified_table(const DatabaseConfig& db, const QString& table, bool test_mode) {
  QString prefix;
  switch (db.engine) {
    case Engine::MsSql:
      prefix = QStringLiteral("ZAR.dbo.");
      break;
    case Engine::PostgreSql:
      // With schema "qc", SPC_REQUEST in test mode becomes "qc.SPC_REQUEST_TEST".
      prefix = db.schema + QLatin1Char('.');
      break;
    case Engine::Sqlite:
      break;
  }
  return prefix + table + (test_mode ? QStringLiteral("_TEST") : QString());
}

TableSet table_set(const DatabaseConfig& db, bool test_mode) {
  const auto name = [&](const char* table) {
    return qualified_table(db, QLatin1String(table), test_mode);
  };
  // Filled by position: keep the order of TableSet's fields, since all are QString and a swap
  // would still compile.
  return {name("SPC_CHAR_MASTER"), name("SPC_MEASURE_GROUP"), name("SPC_MEASURE_RAW"),
          name("SPC_OPERATOR_USER"), name("SPC_WEIGHT_REFERENCE"), name("SPC_SAMPLE_AUDIT"),
          name("SPC_ACCOUNT_AUDIT"), name("SPC_REQUEST"), name("SPC_LOT_COUNTER"),
          name("SPC_REASON_CODE"), name("SPC_OOC_EVENT"), name("SPC_OOC_RECORD"),
          name("SPC_LIMIT_SET"), name("SPC_CHAR_AUDIT"), name("SPC_CHAR_INTERVAL"),
          name("SPC_PASSWORD_CHANGE")};
}

void init(const AppConfig& cfg) {
  RunState& s = state();
  s.config = cfg;
  s.tables = table_set(cfg.db, cfg.test_mode);
  s.initialised = true;
}

bool is_initialised() { return state().initialised; }

const AppConfig& config() { return state().config; }

bool TEST_MODE() { return state().config.test_mode; }

const TableSet& tables() { return state().tables; }

DbConnection get_connection(int login_timeout_s) {
  return DbConnection::open(state().config.db, login_timeout_s);
}

}  // namespace db_manager
