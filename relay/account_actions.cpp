// Operator accounts over the relay. The client sends password digests, so
// the statements run here on the digest as the client's direct route runs
// them on the digest it computes.
#include "relay/relay_service.h"

#include "store/account_changes.h"
#include "store/audit_trail.h"
#include "store/db_connection.h"
#include "store/field_widths.h"
#include "store/records.h"
#include "store/relay_actions.h"
#include "store/request_ledger.h"
#include "store/sql_store.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <initializer_list>
#include <utility>

namespace {

// A NULL column becomes a null QString, which goes into JSON as an empty string, so the client
// receives "" for a missing name or group and not a JSON null.
QString text_or_empty(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// A password digest: SHA-256, 64 lower-case hex characters. Anything else
// (a plain password, say) is never stored.
QString digest_field(const ActionFields& f, const char* name = "password") {
  static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
  const QString v = f.text(name);
  if (!hex64.match(v).hasMatch()) {
    throw ActionError(QStringLiteral("'%1' 값은 SHA-256 다이제스트(소문자 16진수 64자)여야 합니다.")
                          .arg(QLatin1String(name)));
  }
  return v;
}

// Refuses a value longer than its column, naming the field in the log.
void check_widths(std::initializer_list<std::pair<QString, field_widths::Width>> values) {
  for (const auto& [value, width] : values) {
    const QString refusal = field_widths::too_long(value, width);
    if (!refusal.isEmpty()) {
      throw ActionError(refusal, QStringLiteral("%1: too long").arg(QLatin1String(width.field)));
    }
  }
}

QJsonValue authenticate(const ActionContext& c) {
  const QString user_id = c.fields.text("user_id");
  const QString digest = c.fields.text("password");
  if (user_id.isEmpty() || digest.isEmpty()) {
    throw ActionError(QStringLiteral("아이디와 비밀번호를 입력하세요."));
  }
  DbConnection conn = c.store.connection();
  QSqlQuery q = conn.exec(QStringLiteral("SELECT USER_NAME, PRD_GRP_1, IS_ADMIN, IS_ACTIVE FROM %1 "
                                         "WHERE USER_ID = ? AND PASSWORD = ?")
                              .arg(c.store.tables().user),
                          {user_id, digest});
  if (!q.next()) {
    throw ActionError(QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다."),
                      QStringLiteral("login: wrong user id or password"));
  }
  if (text_or_empty(q.value(3)) != QLatin1String("Y")) {
    throw ActionError(QStringLiteral("비활성화된 계정입니다."), QStringLiteral("login: inactive account"));
  }
  const bool must_change = account_changes::password_change_required(conn, c.store.tables(), user_id);
  return QJsonObject{{QStringLiteral("user_name"), text_or_empty(q.value(0))},
                     {QStringLiteral("prd_grp_1"), text_or_empty(q.value(1))},
                     {QStringLiteral("is_admin"), text_or_empty(q.value(2))},
                     {QStringLiteral("must_change_password"), must_change ? QStringLiteral("Y") : QStringLiteral("N")}};
}

// Sends no request id: running it twice only writes a later time. The row count is not looked at,
// so an id without an account also answers null.
QJsonValue update_last_login(const ActionContext& c) {
  const QString user_id = c.fields.non_empty("user_id");
  DbConnection conn = c.store.connection();
  Transaction tx(conn);
  // The time comes from an SQL expression of the connection's dialect. It has to be part of the
  // statement text, since a bound value would be taken as data and not evaluated.
  conn.exec(QStringLiteral("UPDATE %1 SET LAST_LOGIN = %2 WHERE USER_ID = ?")
                .arg(c.store.tables().user, conn.dialect().now()),
            {user_id});
  tx.commit();
  return QJsonValue::Null;
}

QJsonValue register_user(const ActionContext& c) {
  const QString user_id = c.fields.text("user_id");
  const QString user_name = c.fields.text("user_name");
  if (user_id.isEmpty() || user_name.isEmpty() || c.fields.text("password").isEmpty()) {
    throw ActionError(QStringLiteral("아이디, 성명, 비밀번호는 필수입니다."));
  }
  const QString digest = digest_field(c.fields);
  const QString groups = c.fields.optional_text("prd_grp_1");
  const QString is_admin = c.fields.flag("is_admin");
  check_widths({{user_id, field_widths::USER_ID}, {user_name, field_widths::USER_NAME},
                {groups, field_widths::USER_GROUPS}});
  const QString exists = QStringLiteral("이미 존재하는 아이디: %1").arg(user_id);
  const db_manager::TableSet& t = c.store.tables();
  return c.store.once(c.fields.request_id(), QLatin1String(relay_actions::REGISTER_USER), [&](DbConnection& conn) {
    QSqlQuery q = conn.exec(QStringLiteral("SELECT 1 FROM %1 WHERE USER_ID = ?").arg(t.user), {user_id});
    if (q.next()) {
      throw ActionError(exists);
    }
    try {
      conn.exec(QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, "
                               "IS_ACTIVE) VALUES (?, ?, ?, ?, ?, ?)")
                    .arg(t.user),
                {user_id, user_name, digest, groups, is_admin, QStringLiteral("Y")});
    } catch (const DbError& e) {
      if (e.is_integrity_violation()) {
        throw ActionError(exists);
      }
      throw;
    }
    audit_trail::record_account_change(conn, t, c.store.actor(), user_id, audit_trail::ACTION_REGISTER,
                                       audit_trail::registration_detail(user_name, groups, is_admin));
    account_changes::require_password_change(conn, t, user_id);
    return QJsonValue(QJsonValue::Null);
  });
}

// One column of an account changed under the request's id and traced in
// the same transaction; no such account is a refusal. A database error is
// not caught here: the service tells an outage (its outage text) from an
// error (a reference), as for every other action.
QJsonValue change_account(const ActionContext& c, const char* action, const QString& user_id, const char* column,
                          const QString& value, const QString& audit_action, const QString& detail = QString(),
                          bool require_password_change = false) {
  return c.store.once(c.fields.request_id(), QLatin1String(action), [&](DbConnection& conn) {
    QSqlQuery q = conn.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE USER_ID = ?")
                                .arg(c.store.tables().user, QLatin1String(column)),
                            {value, user_id});
    if (q.numRowsAffected() == 0) {
      throw ActionError(QStringLiteral("존재하지 않는 아이디: %1").arg(user_id));
    }
    audit_trail::record_account_change(conn, c.store.tables(), c.store.actor(), user_id, audit_action, detail);
    if (require_password_change) {
      account_changes::require_password_change(conn, c.store.tables(), user_id);
    }
    return QJsonValue(QJsonValue::Null);
  });
}

QJsonValue update_user_status(const ActionContext& c) {
  const QString user_id = c.fields.non_empty("user_id");
  const QString is_active = c.fields.flag("is_active");
  return change_account(c, relay_actions::UPDATE_USER_STATUS, user_id, "IS_ACTIVE", is_active,
                        audit_trail::ACTION_STATUS, QStringLiteral("IS_ACTIVE=%1").arg(is_active));
}

QJsonValue reset_password(const ActionContext& c) {
  const QString user_id = c.fields.non_empty("user_id");
  const QString digest = digest_field(c.fields);
  return change_account(c, relay_actions::RESET_PASSWORD, user_id, "PASSWORD", digest,
                        audit_trail::ACTION_PASSWORD_RESET, QString(), true);
}

QJsonValue update_user(const ActionContext& c) {
  const QString user_id = c.fields.non_empty("user_id");
  const QString user_name = c.fields.non_empty("user_name");
  const QString groups = c.fields.optional_text("prd_grp_1");
  const QString is_admin = c.fields.flag("is_admin");
  check_widths({{user_name, field_widths::USER_NAME}, {groups, field_widths::USER_GROUPS}});
  return c.store.once(c.fields.request_id(), QLatin1String(relay_actions::UPDATE_USER), [&](DbConnection& conn) {
    account_changes::update_user(conn, c.store.tables(), c.store.actor(), user_id, user_name, groups, is_admin);
    return QJsonValue(QJsonValue::Null);
  });
}

QJsonValue change_password(const ActionContext& c) {
  const QString user_id = c.fields.non_empty("user_id");
  const QString current = digest_field(c.fields);
  const QString next = digest_field(c.fields, "new_password");
  return c.store.once(c.fields.request_id(), QLatin1String(relay_actions::CHANGE_PASSWORD), [&](DbConnection& conn) {
    account_changes::change_password(conn, c.store.tables(), user_id, current, next);
    return QJsonValue(QJsonValue::Null);
  });
}

QJsonValue get_all_users(const ActionContext& c) { return json_list(c.store.get_all_users()); }

QJsonValue ping(const ActionContext& c) {
  // Answers ok only when the relay can reach its own database, so that a
  // client does not choose the relay route for a relay that cannot serve.
  // (A worker's kept connection is asked, not only taken: the look at the
  // request table is that question, one statement, whose only answer that
  // is not an error is the table's presence or absence.)
  // It also tells whether a change sent again under its request id is
  // recognised here, so that the client knows whether resending is safe,
  // and which actions beyond the common ones it offers.
  DbConnection probe = c.store.connection(3);
  return QJsonObject{{QStringLiteral("request_ids"), request_ledger::kept(probe, c.store.tables().request)},
                     {QLatin1String(relay_actions::SAVE_REPLACING), true},
                     {QLatin1String(relay_actions::LOAD_PRODUCT_GROUPS), true},
                     {QLatin1String(relay_actions::UPDATE_USER), true},
                     {QLatin1String(relay_actions::CHANGE_PASSWORD), true}};
}

}  // namespace

void add_account_actions(ActionTable& t) {
  t[QLatin1String(relay_actions::PING)] = ping;
  t[QLatin1String(relay_actions::AUTHENTICATE)] = authenticate;
  t[QLatin1String(relay_actions::UPDATE_LAST_LOGIN)] = update_last_login;
  t[QLatin1String(relay_actions::REGISTER_USER)] = register_user;
  t[QLatin1String(relay_actions::UPDATE_USER_STATUS)] = update_user_status;
  t[QLatin1String(relay_actions::RESET_PASSWORD)] = reset_password;
  t[QLatin1String(relay_actions::GET_ALL_USERS)] = get_all_users;
  t[QLatin1String(relay_actions::UPDATE_USER)] = update_user;
  t[QLatin1String(relay_actions::CHANGE_PASSWORD)] = change_password;
}
