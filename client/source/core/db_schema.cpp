/*
 * Turns an SQL script held as a Qt resource into single statements for one database engine and
 * runs them. The engine picks the script, two placeholders are filled with the table suffix and
 * the schema name, and the text is cut at semicolons that end a line. create() does this twice,
 * with an empty suffix and with _TEST, and merges both lists before running them in one
 * transaction.
 */
#include "core/db_schema.h"

#include "core/db_connection.h"

#include <QFile>

namespace db_schema {

QStringList statements(const DatabaseConfig& cfg, const QString& suffix) {
  QString resource;
  switch (cfg.engine) {
    case Engine::Sqlite:
      resource = QStringLiteral(":/db/sqlite/schema.sql");
      break;
    case Engine::PostgreSql:
      resource = QStringLiteral(":/db/postgresql/schema.sql");
      break;
    case Engine::MsSql:
      throw SpcError(QStringLiteral("SQL Server 테이블은 프로그램이 만들지 않습니다. "
                                    "db/mssql/schema.sql을 데이터베이스 관리자에게 전달하세요."));
  }
  return statements_from(resource, cfg, suffix);
}

QStringList statements_from(const QString& resource, const DatabaseConfig& cfg,
                            const QString& suffix) {
  QFile f(resource);
  if (!f.open(QIODevice::ReadOnly)) {
    throw SpcError(QStringLiteral("스키마 정의를 읽을 수 없습니다: %1").arg(resource));
  }
  QString text = QString::fromUtf8(f.readAll());
  text.replace(QStringLiteral("{S}"), suffix);
  text.replace(QStringLiteral("{P}"), cfg.schema);

  QStringList out;
  QString current;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1String("--")) || t.isEmpty()) {
      continue;
    }
    current += line + QLatin1Char('\n');
    // Only a semicolon at the end of a line ends a statement. Two statements on one line stay
    // together, and so does text after a semicolon that is followed by a trailing comment.
    if (t.endsWith(QLatin1Char(';'))) {
      current = current.trimmed();
      current.chop(1);
      out.append(current);
      current.clear();
    }
  }
  if (!current.trimmed().isEmpty()) {
    out.append(current.trimmed());
  }
  return out;
}

void create(DbConnection& conn, const DatabaseConfig& cfg) {
  QStringList all = statements(cfg, QString());
  for (const QString& s : statements(cfg, QStringLiteral("_TEST"))) {
    if (!all.contains(s)) {  // CREATE SCHEMA appears in both sets
      all.append(s);
    }
  }
  // SQLite cannot switch to WAL inside a transaction, so this must run before the Transaction is
  // opened.
  if (cfg.engine == Engine::Sqlite) {
    conn.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
  }
  Transaction tx(conn);
  for (const QString& s : all) {
    conn.exec(s);
  }
  tx.commit();
}

}  // namespace db_schema
