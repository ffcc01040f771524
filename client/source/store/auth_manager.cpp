#include "store/auth_manager.h"

#include "store/audit_trail.h"
#include "store/db_manager.h"
#include "base/log.h"
#include "store/relay_client.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>

namespace auth_manager {
namespace {

using relay_client::Fields;

QJsonValue _api_post(const QString& action, const Fields& fields) {
  return relay_client::api_post_auth(action, fields);
}

QString text_or_empty(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// A value the relay must send for a login; its absence fails the login.
QJsonValue required(const QJsonObject& data, const char* key) {
  const QJsonValue v = data.value(QLatin1String(key));
  if (v.isUndefined()) {
    throw SpcError(QStringLiteral("'%1' 값이 응답에 없습니다.").arg(QLatin1String(key)));
  }
  return v;
}

QString json_text(const QJsonValue& v) { return v.isNull() ? QString() : v.toVariant().toString(); }

Result authenticate_relay(const QString& user_id, const QString& digest) {
  try {
    const QJsonObject data = _api_post(QStringLiteral("authenticate"),
                                       {{QStringLiteral("user_id"), user_id},
                                        {QStringLiteral("password"), digest}})
                                 .toObject();
    const QString name = json_text(required(data, "user_name"));
    const QString groups = json_text(required(data, "prd_grp_1"));
    const QString admin = json_text(required(data, "is_admin"));
    try {
      _api_post(QStringLiteral("update_last_login"), {{QStringLiteral("user_id"), user_id}});
    } catch (const SpcError& e) {
      // The last-login time never fails a login.
      qCDebug(lc_db) << "last login not recorded:" << e.message();
    }
    get_session().login(user_id, name, groups, admin);
    return {true, QString()};
  } catch (const relay_client::RelayRefused& e) {
    return {false, e.message()};
  } catch (const SpcError& e) {
    return {false, QStringLiteral("API 오류: %1").arg(e.message())};
  }
}

Result authenticate_direct(const QString& user_id, const QString& digest) {
  QString name;
  QString groups;
  QString admin;
  QString active;
  try {
    DbConnection conn = db_manager::get_connection();
    QSqlQuery q = conn.exec(QStringLiteral("SELECT USER_NAME, PRD_GRP_1, IS_ADMIN, IS_ACTIVE FROM %1 "
                                           "WHERE USER_ID = ? AND PASSWORD = ?")
                                .arg(db_manager::TBL_USER()),
                            {user_id, digest});
    if (!q.next()) {
      return {false, QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다.")};
    }
    name = text_or_empty(q.value(0));
    groups = text_or_empty(q.value(1));
    admin = text_or_empty(q.value(2));
    active = text_or_empty(q.value(3));
  } catch (const SpcError& e) {
    return {false, QStringLiteral("DB 연결 오류: %1").arg(e.message())};
  }
  if (active != QLatin1String("Y")) {
    return {false, QStringLiteral("비활성화된 계정입니다.")};
  }
  try {
    DbConnection conn = db_manager::get_connection();
    Transaction tx(conn);
    conn.exec(QStringLiteral("UPDATE %1 SET LAST_LOGIN = %2 WHERE USER_ID = ?")
                  .arg(db_manager::TBL_USER(), conn.dialect().now()),
              {user_id});
    tx.commit();
  } catch (const SpcError& e) {
    // The last-login time never fails a login.
    qCDebug(lc_db) << "last login not recorded:" << e.message();
  }
  get_session().login(user_id, name, groups, admin);
  return {true, QString()};
}

// Runs one UPDATE of an account; no row changed means no such account.
// The change is traced in the same transaction (audit_action, detail).
Result update_account(const QString& user_id, const QString& set_clause, const QVariant& value,
                      const QString& audit_action, const QString& detail) {
  try {
    DbConnection conn = db_manager::get_connection();
    Transaction tx(conn);
    QSqlQuery q = conn.exec(
        QStringLiteral("UPDATE %1 SET %2 = ? WHERE USER_ID = ?").arg(db_manager::TBL_USER(), set_clause),
        {value, user_id});
    const int changed = q.numRowsAffected();
    if (changed > 0) {
      audit_trail::record_account_change(conn, user_id, audit_action, detail);
    }
    tx.commit();
    if (changed == 0) {
      return {false, QStringLiteral("존재하지 않는 아이디: %1").arg(user_id)};
    }
    return {true, QString()};
  } catch (const SpcError& e) {
    return {false, e.message()};
  }
}

Result relay_result(const QString& action, const Fields& fields) {
  try {
    _api_post(action, fields);
    return {true, QString()};
  } catch (const SpcError& e) {
    return {false, e.message()};
  }
}

}  // namespace

QString hash_password(const QString& password) {
  return QString::fromLatin1(
      QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void Session::login(const QString& id, const QString& name, const QString& prd_grp_1_raw,
                    const QString& admin) {
  user_id = id;
  user_name = name;
  prd_grp_1.clear();
  for (const QString& piece : prd_grp_1_raw.split(QLatin1Char(','))) {
    const QString code = piece.trimmed();
    if (!code.isEmpty()) {
      prd_grp_1.append(code);
    }
  }
  is_admin = admin == QLatin1String("Y");
  logged_in = true;
}

void Session::logout() {
  user_id.clear();
  user_name.clear();
  prd_grp_1.clear();
  is_admin = false;
  logged_in = false;
}

Session& get_session() {
  static Session session;
  return session;
}

Result authenticate(const QString& user_id, const QString& password) {
  if (user_id.isEmpty() || password.isEmpty()) {
    return {false, QStringLiteral("아이디와 비밀번호를 입력하세요.")};
  }
  const QString digest = hash_password(password);
  return db_manager::USE_API_MODE() ? authenticate_relay(user_id, digest)
                                    : authenticate_direct(user_id, digest);
}

Result register_user(const QString& user_id, const QString& user_name, const QString& password,
                     const QString& prd_grp_1, const QString& is_admin) {
  if (user_id.isEmpty() || user_name.isEmpty() || password.isEmpty()) {
    return {false, QStringLiteral("아이디, 성명, 비밀번호는 필수입니다.")};
  }
  const QString digest = hash_password(password);
  if (db_manager::USE_API_MODE()) {
    return relay_result(QStringLiteral("register_user"),
                        {{QStringLiteral("user_id"), user_id},
                         {QStringLiteral("user_name"), user_name},
                         {QStringLiteral("password"), digest},
                         {QStringLiteral("prd_grp_1"), prd_grp_1},
                         {QStringLiteral("is_admin"), is_admin},
                         {QStringLiteral("actor_id"), audit_trail::actor_field()}});
  }
  try {
    DbConnection conn = db_manager::get_connection();
    Transaction tx(conn);
    QSqlQuery exists = conn.exec(
        QStringLiteral("SELECT 1 FROM %1 WHERE USER_ID = ?").arg(db_manager::TBL_USER()), {user_id});
    if (exists.next()) {
      return {false, QStringLiteral("이미 존재하는 아이디: %1").arg(user_id)};
    }
    conn.exec(QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, "
                             "IS_ACTIVE) VALUES (?, ?, ?, ?, ?, ?)")
                  .arg(db_manager::TBL_USER()),
              {user_id, user_name, digest, prd_grp_1, is_admin, QStringLiteral("Y")});
    audit_trail::record_account_change(conn, user_id, audit_trail::ACTION_REGISTER,
                                       audit_trail::registration_detail(user_name, prd_grp_1, is_admin));
    tx.commit();
    return {true, QString()};
  } catch (const SpcError& e) {
    return {false, e.message()};
  }
}

Result update_user_status(const QString& user_id, const QString& is_active) {
  if (db_manager::USE_API_MODE()) {
    return relay_result(QStringLiteral("update_user_status"),
                        {{QStringLiteral("user_id"), user_id},
                         {QStringLiteral("is_active"), is_active},
                         {QStringLiteral("actor_id"), audit_trail::actor_field()}});
  }
  return update_account(user_id, QStringLiteral("IS_ACTIVE"), is_active, audit_trail::ACTION_STATUS,
                        QStringLiteral("IS_ACTIVE=%1").arg(is_active));
}

Result reset_password(const QString& user_id, const QString& new_password) {
  const QString digest = hash_password(new_password);
  if (db_manager::USE_API_MODE()) {
    return relay_result(QStringLiteral("reset_password"),
                        {{QStringLiteral("user_id"), user_id},
                         {QStringLiteral("password"), digest},
                         {QStringLiteral("actor_id"), audit_trail::actor_field()}});
  }
  return update_account(user_id, QStringLiteral("PASSWORD"), digest,
                        audit_trail::ACTION_PASSWORD_RESET, QString());
}

QList<UserRecord> get_all_users() {
  QList<UserRecord> users;
  try {
    if (db_manager::USE_API_MODE()) {
      const QJsonValue data = _api_post(QStringLiteral("get_all_users"), {});
      for (const QJsonValue& row : data.toArray()) {
        users.append(UserRecord::from_json(row.toObject()));
      }
      return users;
    }
    DbConnection conn = db_manager::get_connection();
    const SqlDialect& d = conn.dialect();
    QSqlQuery q = conn.exec(
        QStringLiteral("SELECT USER_ID, USER_NAME, PRD_GRP_1, IS_ADMIN, IS_ACTIVE, %1, %2 FROM %3 "
                       "ORDER BY REG_DT DESC")
            .arg(d.datetime_text(QStringLiteral("REG_DT")),
                 d.datetime_text(QStringLiteral("LAST_LOGIN")), db_manager::TBL_USER()));
    while (q.next()) {
      users.append({text_or_empty(q.value(0)), text_or_empty(q.value(1)), text_or_empty(q.value(2)),
                    text_or_empty(q.value(3)), text_or_empty(q.value(4)), text_or_empty(q.value(5)),
                    text_or_empty(q.value(6))});
    }
  } catch (const SpcError& e) {
    qCDebug(lc_db) << "user list not loaded:" << e.message();
    return {};
  }
  return users;
}

}  // namespace auth_manager
