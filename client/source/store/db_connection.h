#pragma once

#include "configuration/app_config.h"
#include "base/spc_error.h"
#include "store/sql_dialect.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>

class QSqlError;

// A database error. The text is the driver's own; is_integrity_violation()
// tells a broken unique or foreign key apart from every other failure, the
// same way on every engine.
class DbError : public SpcError {
 public:
  DbError(const QString& message, bool integrity_violation, QString sqlstate, QString native_code);
  bool is_integrity_violation() const noexcept { return integrity_violation_; }
  // The statement named a table that does not exist (SQL Server 42S02,
  // PostgreSQL 42P01, SQLite "no such table").
  bool is_missing_table() const;
  // The connection could not be made or was lost: SQLSTATE class 08, or
  // psqlODBC's texts for a connection it found gone ("connection has been
  // lost", "terminating connection", "internal SAVEPOINT failed"), which
  // come with another state or none.
  bool is_connection_failure() const;
  const QString& sqlstate() const noexcept { return sqlstate_; }
  const QString& native_code() const noexcept { return native_code_; }

 private:
  bool integrity_violation_;
  QString sqlstate_;
  QString native_code_;
};

// One open database connection, owned by the caller and closed when this
// object goes away (on every path, exceptions included). Not copyable; used
// on the thread that opened it only.
class DbConnection {
 public:
  // Opens a connection as the configuration says, giving up after
  // login_timeout_s seconds. Throws DbError.
  static DbConnection open(const DatabaseConfig& cfg, int login_timeout_s);
  // A handle on a connection that owner keeps open (a connection kept for
  // the life of a thread): closing or dropping the handle calls release
  // instead of closing the connection. Same thread rule as the owner.
  static DbConnection borrow(const DbConnection& owner, std::function<void()> release);
  // A connection over a Qt SQL driver the caller made, speaking as engine:
  // a stand-in for a server this machine cannot reach (the SQL Server
  // statement capture). The connection takes the driver. Throws DbError.
  static DbConnection adopt(QSqlDriver* driver, Engine engine);

  DbConnection(DbConnection&& other) noexcept;
  DbConnection& operator=(DbConnection&& other) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();

  const SqlDialect& dialect() const { return dialect_; }
  Engine engine() const { return dialect_.engine(); }
  QSqlDatabase database() const;

  // Prepares sql with '?' placeholders, binds params in order and runs it.
  // Throws DbError.
  QSqlQuery exec(const QString& sql, const QVariantList& params = {});
  // As exec, for a statement run again and again on the same connection
  // (a save's): on PostgreSQL the server keeps it prepared per connection
  // (PREPARE once, then EXECUTE), so that it is parsed and planned once
  // instead of at every call. Its parameters' types are taken from the
  // values (text, bigint, double precision, timestamp, boolean) and must
  // stay the same from call to call. Elsewhere the same as exec.
  QSqlQuery exec_planned(const QString& sql, const QVariantList& params = {});

  // Autocommit off until commit() or rollback().
  void begin();
  void commit();
  void rollback() noexcept;

  void close() noexcept;

 private:
  DbConnection(QString name, Engine engine) : name_(std::move(name)), dialect_(engine) {}
  QString name_;
  SqlDialect dialect_;
  std::function<void()> release_;  // set on a borrowed handle
};

// Autocommit off for its lifetime: rolls back unless commit() was called.
class Transaction {
 public:
  explicit Transaction(DbConnection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  DbConnection& conn_;
  bool open_ = true;
};

// The ODBC connection string for the SQL Server and PostgreSQL engines.
QString odbc_connection_string(const DatabaseConfig& cfg);

// Typed NULLs to bind: some drivers refuse an untyped null parameter.
QVariant null_number();
QVariant null_text();
QVariant number_or_null(const std::optional<double>& v);
