#pragma once

#include "configuration/app_config.h"

#include <QString>
#include <QStringList>

class QSqlQuery;

// What differs between the engines' SQL. The SQL Server forms are the ones
// the production statements are written in; the other engines get their
// equivalents.
class SqlDialect {
 public:
  explicit SqlDialect(Engine engine) : engine_(engine) {}

  Engine engine() const { return engine_; }

  // "SELECT TOP n <rest>" on SQL Server, "SELECT <rest> LIMIT n" elsewhere.
  // rest is everything after SELECT, ORDER BY included.
  QString select_top(int n, const QString& rest) const;

  // The server's current local time: GETDATE() on SQL Server; elsewhere the
  // finest clock the engine has (it advances within a transaction).
  QString now() const;

  // The time stamp of a stored sample, at the finest resolution the engine
  // has, so that samples saved in quick succession keep their order.
  QString measure_now() const;

  // Table hint that makes a count inside a transaction hold its range until
  // the transaction ends (SQL Server); empty elsewhere.
  QString serialising_hint() const;

  // PostgreSQL serialises with a transaction-scoped advisory lock taken by
  // this statement (one bigint parameter); empty where not needed (SQLite
  // write transactions are exclusive from their start).
  QString advisory_lock_statement() const;

  // Whether the day queries also match the raw row's copy of the measure
  // date (an index path the embedded and PostgreSQL planners need; the SQL
  // Server statements stay as they are).
  bool match_raw_date() const { return engine_ != Engine::MsSql; }

  // ISNULL(expr, fallback) on SQL Server, COALESCE elsewhere.
  QString isnull(const QString& expr, const QString& fallback) const;

  // A date-time column as text "yyyy-mm-dd hh:mi:ss" (SQL Server style 120).
  QString datetime_text(const QString& expr) const;
  // The same with milliseconds, "yyyy-mm-dd hh:mi:ss.mmm" (style 121); on
  // SQLite the column itself, which holds that text.
  QString datetime_ms_text(const QString& expr) const;

  // An INSERT that hands back the new identity value. On SQL Server the
  // statement is followed by SELECT SCOPE_IDENTITY() in the same batch; the
  // other engines use RETURNING id_column.
  QString insert_returning_identity(const QString& insert_sql, const QString& id_column) const;

  // An UPDATE that hands back columns of the rows it changed, read in the
  // same statement (so that a count it increments is read atomically):
  // "UPDATE t SET … OUTPUT inserted.c … WHERE …" on SQL Server, "UPDATE t
  // SET … WHERE … RETURNING c …" elsewhere. The values are the new ones.
  QString update_returning(const QString& table, const QString& set, const QString& where,
                           const QStringList& columns) const;

  // Reads the identity from a query executed with the text above: the second
  // result of the batch on SQL Server, the single returned row elsewhere.
  // Throws SpcError when there is none.
  qint64 read_identity(QSqlQuery& query) const;

 private:
  Engine engine_;
};
