// Operator accounts on a database. Passwords are compared and stored as
// their digests (auth_manager::hash_password).
#include "store/sql_store.h"

#include "base/log.h"
#include "store/account_changes.h"
#include "store/audit_trail.h"
#include "store/auth_manager.h"
#include "store/relay_actions.h"

#include <functional>

namespace {

// A NULL column reads as an empty string, so callers compare text without a null check: in
// check_password an account whose IS_ACTIVE is NULL is not "Y" and is refused like one set to "N".
QString text_or_empty(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// Runs change under request_id as one transaction: (true, "") when it
// went through, else (false, why).
DataStore::Result account_change(SqlStore& store, const QString& action, const QString& request_id,
                                 const std::function<void(DbConnection&)>& change) {
  // An SpcError thrown inside change leaves store.once before its commit, so nothing change wrote
  // stays, and its message becomes the caller's reason. Exceptions of other types pass through to
  // the caller.
  try {
    // once may run change a second time when the outcome of a commit is unknown, so change must
    // keep its effects to conn and alter nothing it captured.
    store.once(request_id, action, [&](DbConnection& conn) {
      change(conn);
      // These changes have no answer beyond having gone through; a repeated request id gets this
      // null back without running change, and the caller sees (true, "") again.
      return QJsonValue(QJsonValue::Null);
    });
    return {true, QString()};
  } catch (const SpcError& e) {
    return {false, e.message()};
  }
}

// One UPDATE of an account under request_id; no row changed means no such
// account. The change is traced in the same transaction (audit_action,
// detail); `also` runs there afterwards.
DataStore::Result update_account(SqlStore& store, const QString& user_id, const QString& set_clause,
                                 const QVariant& value, const QString& audit_action,
                                 const QString& detail, const QString& action,
                                 const QString& request_id,
                                 const std::function<void(DbConnection&)>& also = {}) {
  return account_change(store, action, request_id, [&](DbConnection& conn) {
    // set_clause is put into the SQL text, so it must be a column name fixed in the code; value
    // and user_id are bound, in the order of the question marks. For reset_password the statement
    // reads SET PASSWORD = ? WHERE USER_ID = ?, bound to the digest and the id.
    QSqlQuery q = conn.exec(
        QStringLiteral("UPDATE %1 SET %2 = ? WHERE USER_ID = ?").arg(store.tables().user, set_clause),
        {value, user_id});
    // Checked before the trace is written, and thrown rather than returned, so that an unknown id
    // ends the transaction with neither a trace nor the follow-up step.
    if (q.numRowsAffected() == 0) {
      throw SpcError(QStringLiteral("존재하지 않는 아이디: %1").arg(user_id));
    }
    audit_trail::record_account_change(conn, store.tables(), store.actor(), user_id, audit_action, detail);
    if (also) {
      also(conn);
    }
  });
}

// Builds a new Login that carries only the message, so account fields already read for a refused
// user do not reach the caller.
DataStore::Login refused_login(const QString& message) {
  DataStore::Login login;
  login.message = message;
  return login;
}

}  // namespace

DataStore::Login SqlStore::check_password(const QString& user_id, const QString& password) {
  // Runs before a connection is taken, so badly filled fields cost no database work.
  if (const auto refused = auth_manager::check_login_fields(user_id, password)) {
    return refused_login(*refused);
  }
  const QString digest = auth_manager::hash_password(password);
  Login login;
  DbConnection conn = connection();
  QSqlQuery q = conn.exec(QStringLiteral("SELECT USER_NAME, PRD_GRP_1, IS_ADMIN, IS_ACTIVE FROM %1 "
                                         "WHERE USER_ID = ? AND PASSWORD = ?")
                              .arg(tables_.user),
                          {user_id, digest});
  // An unknown id and a wrong password both give no row and the same message, so the answer does
  // not tell which ids exist.
  if (!q.next()) {
    return refused_login(QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다."));
  }
  login.user_name = text_or_empty(q.value(0));
  login.prd_grp_1 = text_or_empty(q.value(1));
  login.is_admin = text_or_empty(q.value(2));
  // Comes after the password match, so only someone who gave the right password learns that the
  // account is switched off.
  if (text_or_empty(q.value(3)) != QLatin1String("Y")) {
    return refused_login(QStringLiteral("비활성화된 계정입니다."));
  }
  login.ok = true;
  login.user_id = user_id;
  login.must_change_password = account_changes::password_change_required(conn, tables_, user_id);
  return login;
}

DataStore::Login SqlStore::authenticate(const QString& user_id, const QString& password) {
  Login login;
  try {
    // The password check and the login time are separate steps: an error here refuses the login,
    // while an error in the update below leaves the accepted login as it is.
    login = check_password(user_id, password);
  } catch (const SpcError& e) {
    return refused_login(QStringLiteral("DB 연결 오류: %1").arg(e.message()));
  }
  if (!login.ok) {
    return login;
  }
  try {
    DbConnection conn = connection();
    Transaction tx(conn);
    // now() supplies SQL text for the engine in use, so it is placed in the statement; only the
    // user id is bound.
    conn.exec(QStringLiteral("UPDATE %1 SET LAST_LOGIN = %2 WHERE USER_ID = ?")
                  .arg(tables_.user, conn.dialect().now()),
              {user_id});
    tx.commit();
  } catch (const SpcError& e) {
    // The last-login time never fails a login.
    qCDebug(lc_db) << "last login not recorded:" << e.message();
  }
  return login;
}

DataStore::Result SqlStore::register_user(const QString& user_id, const QString& user_name,
                                          const QString& password, const QString& prd_grp_1,
                                          const QString& is_admin, const QString& request_id) {
  if (const auto refused = auth_manager::check_registration_fields(user_id, user_name, password, prd_grp_1)) {
    return {false, *refused};
  }
  const QString digest = auth_manager::hash_password(password);
  try {
    // The request id is looked at before the lambda runs. Without it, a resent registration that
    // had already gone through would find its own row below and be reported as a duplicate id.
    once(request_id, QLatin1String(relay_actions::REGISTER_USER), [&](DbConnection& conn) {
      QSqlQuery exists =
          conn.exec(QStringLiteral("SELECT 1 FROM %1 WHERE USER_ID = ?").arg(tables_.user), {user_id});
      if (exists.next()) {
        throw SpcError(QStringLiteral("이미 존재하는 아이디: %1").arg(user_id));
      }
      conn.exec(QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, "
                               "IS_ACTIVE) VALUES (?, ?, ?, ?, ?, ?)")
                    .arg(tables_.user),
                {user_id, user_name, digest, prd_grp_1, is_admin, QStringLiteral("Y")});
      audit_trail::record_account_change(conn, tables_, actor(), user_id, audit_trail::ACTION_REGISTER,
                                         audit_trail::registration_detail(user_name, prd_grp_1, is_admin));
      // The account starts active, but this mark is committed with it; check_password reads it
      // back as must_change_password at sign-in.
      account_changes::require_password_change(conn, tables_, user_id);
      return QJsonValue(QJsonValue::Null);
    });
    return {true, QString()};
  } catch (const SpcError& e) {
    return {false, e.message()};
  }
}

DataStore::Result SqlStore::update_user_status(const QString& user_id, const QString& is_active,
                                               const QString& request_id) {
  // The new value is also the trace detail, for example IS_ACTIVE=N.
  return update_account(*this, user_id, QStringLiteral("IS_ACTIVE"), is_active, audit_trail::ACTION_STATUS,
                        QStringLiteral("IS_ACTIVE=%1").arg(is_active),
                        QLatin1String(relay_actions::UPDATE_USER_STATUS), request_id);
}

DataStore::Result SqlStore::reset_password(const QString& user_id, const QString& new_password,
                                           const QString& request_id) {
  // The trace detail stays empty, so neither the password nor its digest is written there. The
  // mark that forces a change is set in the same transaction, so a reset is not committed without
  // it.
  return update_account(*this, user_id, QStringLiteral("PASSWORD"), auth_manager::hash_password(new_password),
                        audit_trail::ACTION_PASSWORD_RESET, QString(),
                        QLatin1String(relay_actions::RESET_PASSWORD), request_id, [&](DbConnection& conn) {
                          account_changes::require_password_change(conn, tables_, user_id);
                        });
}

DataStore::Result SqlStore::update_user(const QString& user_id, const QString& user_name,
                                        const QString& prd_grp_1, const QString& is_admin,
                                        const QString& request_id) {
  if (const auto refused = auth_manager::check_account_fields(user_name, prd_grp_1)) {
    return {false, *refused};
  }
  // Several columns change together here, so this goes straight to account_change; update_account
  // sets one column.
  return account_change(*this, QLatin1String(relay_actions::UPDATE_USER), request_id, [&](DbConnection& conn) {
    account_changes::update_user(conn, tables_, actor(), user_id, user_name, prd_grp_1, is_admin);
  });
}

DataStore::Result SqlStore::change_password(const QString& user_id, const QString& current_password,
                                            const QString& new_password, const QString& request_id) {
  if (const auto refused = auth_manager::check_new_password(current_password, new_password)) {
    return {false, *refused};
  }
  return account_change(*this, QLatin1String(relay_actions::CHANGE_PASSWORD), request_id, [&](DbConnection& conn) {
    // Both passwords are passed on as digests, the form the user table holds, so the current one
    // can be compared with the stored value.
    account_changes::change_password(conn, tables_, user_id, auth_manager::hash_password(current_password),
                                     auth_manager::hash_password(new_password));
  });
}

QList<UserRecord> SqlStore::get_all_users() {
  QList<UserRecord> users;
  DbConnection conn = connection();
  const SqlDialect& d = conn.dialect();
  // The two times are turned into text by the engine's own expression. Unlike the calls that
  // return a Result, this one lets a database error reach the caller.
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT USER_ID, USER_NAME, PRD_GRP_1, IS_ADMIN, IS_ACTIVE, %1, %2 FROM %3 "
                     "ORDER BY REG_DT DESC")
          .arg(d.datetime_text(QStringLiteral("REG_DT")), d.datetime_text(QStringLiteral("LAST_LOGIN")),
               tables_.user));
  while (q.next()) {
    // UserRecord is filled by position, so the SELECT list and the record's fields must keep the
    // same order.
    users.append({text_or_empty(q.value(0)), text_or_empty(q.value(1)), text_or_empty(q.value(2)),
                  text_or_empty(q.value(3)), text_or_empty(q.value(4)), text_or_empty(q.value(5)),
                  text_or_empty(q.value(6))});
  }
  return users;
}
