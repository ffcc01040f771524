#include "store/db_schema.h"

#include "store/db_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

namespace {

// The advisory lock under which the SPC tables are created ("SPC_SCHM").
constexpr qint64 kSchemaLockKey = 0x5350435F5343484DLL;

// Runs the statements in one transaction. Programs started together on a
// new database take turns, as for the study tables below.
void run_locked(DbConnection& conn, const QStringList& all) {
  Transaction tx(conn);
  const QString lock = conn.dialect().advisory_lock_statement();
  if (!lock.isEmpty()) {
    conn.exec(lock, {kSchemaLockKey});
  }
  for (const QString& s : all) {
    conn.exec(s);
  }
  tx.commit();
}

}  // namespace

void create(DbConnection& conn, const DatabaseConfig& cfg) {
  QStringList all = statements(cfg, QString());
  for (const QString& s : statements(cfg, QStringLiteral("_TEST"))) {
    if (!all.contains(s)) {  // CREATE SCHEMA appears in both sets
      all.append(s);
    }
  }
  if (cfg.engine == Engine::Sqlite) {
    conn.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
  }
  run_locked(conn, all);
}

void create_web_signin(DbConnection& conn, const DatabaseConfig& cfg) {
  QStringList web;
  for (const QString& s : statements(cfg, QString())) {
    if (s.startsWith(QLatin1String("CREATE SCHEMA")) || s.contains(QLatin1String("SPC_WEB_"))) {
      web.append(s);
    }
  }
  run_locked(conn, web);
}

namespace {

// The advisory lock under which the study tables are created ("GRR_SCHM").
constexpr qint64 kStudySchemaLockKey = 0x4752525F5343484DLL;

QStringList study_statements(const DatabaseConfig& cfg, const QString& suffix) {
  QString resource;
  switch (cfg.engine) {
    case Engine::Sqlite:
      resource = QStringLiteral(":/relay/sql/sqlite.sql");
      break;
    case Engine::PostgreSql:
      resource = QStringLiteral(":/relay/sql/postgresql.sql");
      break;
    case Engine::MsSql:
      throw SpcError(QStringLiteral("SQL Server의 Gage R&R 테이블은 데이터베이스 관리자가 만듭니다."));
  }
  return statements_from(resource, cfg, suffix);
}

}  // namespace

void create_studies(DbConnection& conn, const DatabaseConfig& cfg) {
  QStringList all = study_statements(cfg, QString());
  for (const QString& s : study_statements(cfg, QStringLiteral("_TEST"))) {
    if (!all.contains(s)) {  // CREATE SCHEMA appears in both sets
      all.append(s);
    }
  }
  Transaction tx(conn);
  // PostgreSQL's IF NOT EXISTS does not hold against a concurrent
  // creation, so creators take turns (the later ones then find the
  // tables). SQLite's write lock does the same.
  const QString lock = conn.dialect().advisory_lock_statement();
  if (!lock.isEmpty()) {
    conn.exec(lock, {kStudySchemaLockKey});
  }
  for (const QString& s : all) {
    conn.exec(s);
  }
  tx.commit();
}

void create_sqlite_file(const QString& path) {
  if (QFileInfo::exists(path)) {
    return;
  }
  const QFileDevice::Permissions owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  // The missing folders, outermost first.
  QStringList missing;
  for (QDir d = QFileInfo(path).absoluteDir(); !d.exists(); d.setPath(QFileInfo(d.absolutePath()).path())) {
    missing.prepend(d.absolutePath());
    if (d.isRoot()) {
      break;
    }
  }
  for (const QString& dir : missing) {
    if (!QDir().mkdir(dir, owner_only | QFileDevice::ExeOwner)) {
      throw SpcError(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(dir));
    }
  }
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner_only)) {
    throw SpcError(QStringLiteral("데이터베이스 파일을 만들 수 없습니다: %1 (%2)").arg(path, f.errorString()));
  }
}

}  // namespace db_schema
