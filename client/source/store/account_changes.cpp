/*
 * Keeps the mark that an account must choose a new password, and carries out password and profile
 * changes on the operator table. Statements on the mark's table go through one helper that turns a
 * missing table into a notice and a false result, while a database error on the operator table
 * reaches the caller. A completed password or profile change ends with an audit trace on the same
 * connection. Nothing here begins or commits a transaction, so the caller's own must span the
 * statements of a change.
 */
#include "store/account_changes.h"

#include "base/log.h"
#include "store/audit_trail.h"
#include "store/db_connection.h"

#include <QSqlQuery>

namespace account_changes {
namespace {

void report_missing(const QString& table) {
  audit_trail::report_missing_table(
      table, QStringLiteral("비밀번호 변경 요구 테이블이 없습니다: %1\n"
                            "로그인은 그대로 되지만 이 테이블이 만들어질 때까지 초기화·신규 계정의 첫 "
                            "로그인에서 새 비밀번호를 묻지 않습니다.\n데이터베이스 관리자에게 테이블 "
                            "생성을 요청하세요.")
                 .arg(table));
}

// Runs a statement on the requirement table; false when the table is
// missing (reported once).
bool on_requirement_table(DbConnection& conn, const QString& table, const QString& sql,
                          const QVariantList& params, QSqlQuery* result = nullptr) {
  try {
    QSqlQuery q = conn.exec(sql, params);
    // The query is handed over only after exec has succeeded, so on false the caller's object is
    // still the one it passed in and holds no rows to read.
    if (result != nullptr) {
      *result = std::move(q);
    }
    return true;
  } catch (const DbError& e) {
    if (!e.is_missing_table()) {
      throw;
    }
    report_missing(table);
    return false;
  }
}

void clear_requirement(DbConnection& conn, const QString& table, const QString& user_id) {
  on_requirement_table(conn, table, QStringLiteral("DELETE FROM %1 WHERE USER_ID = ?").arg(table), {user_id});
}

}  // namespace

void require_password_change(DbConnection& conn, const db_manager::TableSet& tables, const QString& user_id) {
  const QString& table = tables.password_change;
  // Deleting first keeps one row per account: a second reset replaces the row and its REQUIRED_DT
  // instead of adding another.
  clear_requirement(conn, table, user_id);
  on_requirement_table(conn, table,
                       QStringLiteral("INSERT INTO %1 (USER_ID, REQUIRED_DT) VALUES (?, %2)")
                           .arg(table, conn.dialect().now()),
                       {user_id});
}

bool password_change_required(DbConnection& conn, const db_manager::TableSet& tables, const QString& user_id) {
  QSqlQuery q;
  const QString& table = tables.password_change;
  if (!on_requirement_table(conn, table, QStringLiteral("SELECT 1 FROM %1 WHERE USER_ID = ?").arg(table),
                            {user_id}, &q)) {
    return false;
  }
  return q.next();
}

void change_password(DbConnection& conn, const db_manager::TableSet& tables, const QString& user_id,
                     const QString& current_digest, const QString& new_digest) {
  // The digest is part of the WHERE clause, so an unknown id and a wrong password both yield no
  // row and get the same refusal. That an account is inactive is told only after the right digest
  // was given.
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT IS_ACTIVE FROM %1 WHERE USER_ID = ? AND PASSWORD = ?").arg(tables.user),
      {user_id, current_digest});
  if (!q.next()) {
    throw SpcError(QStringLiteral("현재 비밀번호가 올바르지 않습니다."));
  }
  if (q.value(0).toString() != QLatin1String("Y")) {
    throw SpcError(QStringLiteral("비활성화된 계정입니다."));
  }
  if (new_digest == current_digest) {
    throw SpcError(QStringLiteral("현재 비밀번호와 다른 새 비밀번호를 입력하세요."));
  }
  conn.exec(QStringLiteral("UPDATE %1 SET PASSWORD = ? WHERE USER_ID = ?").arg(tables.user), {new_digest, user_id});
  clear_requirement(conn, tables.password_change, user_id);
  audit_trail::record_account_change(conn, tables, user_id, user_id, ACTION_PASSWORD_CHANGE);
}

void update_user(DbConnection& conn, const db_manager::TableSet& tables, const QString& actor,
                 const QString& user_id, const QString& user_name, const QString& prd_grp_1,
                 const QString& is_admin) {
  QSqlQuery q = conn.exec(
      QStringLiteral("UPDATE %1 SET USER_NAME = ?, PRD_GRP_1 = ?, IS_ADMIN = ? WHERE USER_ID = ?").arg(tables.user),
      {user_name, prd_grp_1, is_admin, user_id});
  // The row count of the UPDATE serves as the existence test, which saves a separate SELECT; the
  // refusal comes before the trace, so an unknown id leaves none.
  if (q.numRowsAffected() == 0) {
    throw SpcError(QStringLiteral("존재하지 않는 아이디: %1").arg(user_id));
  }
  audit_trail::record_account_change(conn, tables, actor, user_id, ACTION_EDIT,
                                     audit_trail::registration_detail(user_name, prd_grp_1, is_admin));
}

}  // namespace account_changes
