/*
 * Writes the SQL fragments that differ between SQL Server, PostgreSQL and SQLite, and reads back a
 * new row's identity. The functions build text from the engine given at construction and run
 * nothing, except read_identity, which steps through a query already executed. It must be paired
 * with insert_returning_identity, because the place of the id in the results depends on that text.
 * Table names, columns and expressions go in unquoted and unchecked, so values belong in bound
 * parameters.
 */
#include "store/sql_dialect.h"

#include "base/spc_error.h"

#include <QSqlQuery>
#include <QVariant>

// With n = 5 and rest "A FROM T ORDER BY A" this gives "SELECT TOP 5 A FROM T ORDER BY A" or
// "SELECT A FROM T ORDER BY A LIMIT 5".
QString SqlDialect::select_top(int n, const QString& rest) const {
  if (engine_ == Engine::MsSql) {
    return QStringLiteral("SELECT TOP %1 %2").arg(n).arg(rest);
  }
  return QStringLiteral("SELECT %1 LIMIT %2").arg(rest).arg(n);
}

QString SqlDialect::now() const {
  switch (engine_) {
    case Engine::MsSql:
      return QStringLiteral("GETDATE()");
    case Engine::PostgreSql:
      // PostgreSQL's own now() stands still at the transaction's start; clock_timestamp() moves
      // on. The cast drops the time zone, leaving the session's local time.
      return QStringLiteral("CAST(clock_timestamp() AS TIMESTAMP)");
    case Engine::Sqlite:
      return QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
  }
  return {};
}

QString SqlDialect::measure_now() const {
  // GETDATE() is rounded to about 3 ms, which could give two quick samples the same stamp.
  return engine_ == Engine::MsSql ? QStringLiteral("SYSDATETIME()") : now();
}

QString SqlDialect::serialising_hint() const {
  // The leading space lets a caller append the hint directly to a table name.
  return engine_ == Engine::MsSql ? QStringLiteral(" WITH (UPDLOCK, HOLDLOCK)") : QString();
}

QString SqlDialect::advisory_lock_statement() const {
  // The lock goes with the commit or rollback, so there is no statement to release it. Callers
  // must test for the empty text before executing it.
  return engine_ == Engine::PostgreSql ? QStringLiteral("SELECT pg_advisory_xact_lock(?)")
                                       : QString();
}

QString SqlDialect::isnull(const QString& expr, const QString& fallback) const {
  if (engine_ == Engine::MsSql) {
    // ISNULL takes the type of expr, so a fallback longer than that type is cut; COALESCE does not
    // do this.
    return QStringLiteral("ISNULL(%1, %2)").arg(expr, fallback);
  }
  return QStringLiteral("COALESCE(%1, %2)").arg(expr, fallback);
}

QString SqlDialect::datetime_text(const QString& expr) const {
  switch (engine_) {
    case Engine::MsSql:
      return QStringLiteral("CONVERT(VARCHAR, %1, 120)").arg(expr);
    case Engine::PostgreSql:
      return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS')").arg(expr);
    case Engine::Sqlite:
      return QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', %1)").arg(expr);
  }
  return {};
}

QString SqlDialect::datetime_ms_text(const QString& expr) const {
  switch (engine_) {
    case Engine::MsSql:
      // Cut to 23 characters, the length up to the milliseconds, as a finer column type would
      // write more digits. The fixed width with the year first lets the store sort on this text.
      return QStringLiteral("CONVERT(VARCHAR(23), %1, 121)").arg(expr);
    case Engine::PostgreSql:
      return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS.MS')").arg(expr);
    case Engine::Sqlite:
      return expr;
  }
  return {};
}

// insert_sql must not end in a semicolon, since the RETURNING clause is appended to it.
QString SqlDialect::insert_returning_identity(const QString& insert_sql,
                                              const QString& id_column) const {
  if (engine_ == Engine::MsSql) {
    return insert_sql + QStringLiteral("; SELECT SCOPE_IDENTITY()");
  }
  return insert_sql + QStringLiteral(" RETURNING ") + id_column;
}

// columns must be bare names, because SQL Server needs "inserted." before each. Parameters bind in
// the same order in both forms: those of set, then those of where.
QString SqlDialect::update_returning(const QString& table, const QString& set, const QString& where,
                                     const QStringList& columns) const {
  if (engine_ == Engine::MsSql) {
    QStringList inserted;
    for (const QString& c : columns) {
      inserted << QStringLiteral("inserted.") + c;
    }
    return QStringLiteral("UPDATE %1 SET %2 OUTPUT %3 WHERE %4").arg(table, set, inserted.join(QStringLiteral(", ")), where);
  }
  return QStringLiteral("UPDATE %1 SET %2 WHERE %3 RETURNING %4").arg(table, set, where, columns.join(QStringLiteral(", ")));
}

qint64 SqlDialect::read_identity(QSqlQuery& query) const {
  // Steps from the INSERT's own result to that of the SELECT after it. This moves the query on, so
  // the id can be read only once.
  if (engine_ == Engine::MsSql && !query.nextResult()) {
    throw SpcError(QStringLiteral("새 행의 ID를 읽을 수 없습니다 (SCOPE_IDENTITY 결과 없음)."));
  }
  if (!query.next() || query.value(0).isNull()) {
    throw SpcError(QStringLiteral("새 행의 ID를 읽을 수 없습니다."));
  }
  bool ok = false;
  // SCOPE_IDENTITY() is NUMERIC(38,0): it may come back as text or double.
  const qint64 id = query.value(0).toLongLong(&ok);
  // Text such as "42.0" is no integer to toLongLong but reads as a double, giving 42.
  if (!ok) {
    const double d = query.value(0).toDouble(&ok);
    if (!ok) {
      throw SpcError(QStringLiteral("새 행의 ID를 읽을 수 없습니다."));
    }
    return static_cast<qint64>(d);
  }
  return id;
}
