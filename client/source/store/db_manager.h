#pragma once

#include "configuration/app_config.h"
#include "store/db_connection.h"

#include <QString>

#include <functional>

// Run-wide connection settings and database connections.
//
// init() is called once at start, before any window exists; it fixes the
// configuration, TEST_MODE and the table names for the run. The data
// services do not read them: a data store is given its connection source
// and its table set (sql_store.h).
namespace db_manager {

// The program's version, the project's VERSION of the build.
extern const char* const APP_VERSION;

// The five tables the data services use, fully qualified for the engine.
struct TableSet {
  QString master;
  QString group;
  QString raw;
  QString user;
  QString wref;
  // The traces of replaced samples and of account changes.
  QString sample_audit;
  QString account_audit;
  // Changes recognised by their request id (request_ledger).
  QString request;
  // The last lot number drawn per product group, characteristic and day.
  QString lot_counter;
  // The lists of causes and actions, out-of-control events and what was
  // recorded on them.
  QString reason_code;
  QString ooc_event;
  QString ooc_record;
  // Fixed control limits, the trace of characteristic changes and the
  // sampling intervals.
  QString limit_set;
  QString char_audit;
  QString char_interval;
  // The accounts that must choose a new password at their next login.
  QString password_change;
};

// SQL Server: ZAR.dbo.<table>; PostgreSQL: <schema>.<table>; SQLite: the
// bare table name; each with the suffix _TEST when test_mode is on.
QString qualified_table(const DatabaseConfig& db, const QString& table, bool test_mode);
TableSet table_set(const DatabaseConfig& db, bool test_mode);

void init(const AppConfig& cfg);
bool is_initialised();
const AppConfig& config();

bool TEST_MODE();

// The run's table set (live or _TEST, as the configuration says).
const TableSet& tables();

// Where a data store takes its connections from: a new one on each call,
// or one a thread keeps. Throws DbError.
using ConnectionSource = std::function<DbConnection(int login_timeout_s)>;

// A new connection on the run's configuration, owned by the caller (tools
// and tests). Throws DbError.
DbConnection get_connection(int login_timeout_s = 5);

}  // namespace db_manager
