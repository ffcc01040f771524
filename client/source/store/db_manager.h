#pragma once

#include "configuration/app_config.h"
#include "store/db_connection.h"

#include <QString>

#include <functional>
#include <utility>

// Run-wide connection settings and database connections.
//
// init() is called once at start, before any window exists; it fixes the
// configuration, TEST_MODE and the table names for the run. USE_API_MODE is
// set once by test_connection() and read by every data service on each call.
namespace db_manager {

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
};

// SQL Server: ZAR.dbo.<table>; PostgreSQL: <schema>.<table>; SQLite: the
// bare table name; each with the suffix _TEST when test_mode is on.
QString qualified_table(const DatabaseConfig& db, const QString& table, bool test_mode);
TableSet table_set(const DatabaseConfig& db, bool test_mode);

void init(const AppConfig& cfg);
bool is_initialised();
const AppConfig& config();

bool TEST_MODE();
bool USE_API_MODE();
void set_use_api_mode(bool on);
QString API_URL();
QString API_KEY();

// The table set the calling thread works on: the run's set, unless a
// ScopedTableSet on this thread says otherwise.
const TableSet& tables();
QString TBL_MASTER();
QString TBL_GROUP();
QString TBL_RAW();
QString TBL_USER();
QString TBL_WREF();
QString TBL_SAMPLE_AUDIT();
QString TBL_ACCOUNT_AUDIT();

// Lets one thread work on another table set for a while (the relay serves
// live and test tables per request) without touching the run-wide values.
class ScopedTableSet {
 public:
  explicit ScopedTableSet(TableSet set);
  ~ScopedTableSet();
  ScopedTableSet(const ScopedTableSet&) = delete;
  ScopedTableSet& operator=(const ScopedTableSet&) = delete;

 private:
  TableSet set_;
  const TableSet* previous_;
};

// The ODBC connection string of the configured server.
QString _conn_str();

// A connection for the caller: a new one, owned by the caller, unless a
// ScopedConnectionSource on this thread provides them. Throws DbError.
DbConnection get_connection(int login_timeout_s = 5);

// Lets a long-lived thread take its connections from elsewhere (the relay's
// workers keep one connection each) while it lives. Thread-local, like
// ScopedTableSet.
using ConnectionSource = std::function<DbConnection(int login_timeout_s)>;
class ScopedConnectionSource {
 public:
  explicit ScopedConnectionSource(ConnectionSource source);
  ~ScopedConnectionSource();
  ScopedConnectionSource(const ScopedConnectionSource&) = delete;
  ScopedConnectionSource& operator=(const ScopedConnectionSource&) = delete;

 private:
  ConnectionSource source_;
  const ConnectionSource* previous_;
};

// Decides the route for the run: the database when it answers within 3 s,
// otherwise the relay when it is configured and says ok. Sets USE_API_MODE.
std::pair<bool, QString> test_connection();

}  // namespace db_manager
