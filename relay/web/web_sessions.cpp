/*
 * Keeps the web sessions and the counted sign-in attempts in database tables. A sign-in calls
 * take_attempt() before the password check, clear_failures() after a right password and open()
 * last; from then on user_of() turns the cookie's token back into a user until close() or the end
 * time. The callers pass in the connection and the time, and nothing is held in memory between
 * calls.
 */
#include "relay/web/web_sessions.h"

#include "base/spc_error.h"
#include "store/db_connection.h"
#include "store/db_manager.h"

#include <QCryptographicHash>
#include <QSqlQuery>

#include <openssl/rand.h>

namespace web_sessions {
namespace {

// An unsalted hash is enough for 32 random bytes, and it has to be repeatable, since sessions are
// looked up by it.
QString digest(const QString& token) {
  return QString::fromLatin1(QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

Tables tables(const DatabaseConfig& db) {
  return {db_manager::qualified_table(db, QStringLiteral("SPC_WEB_SESSION"), false),
          db_manager::qualified_table(db, QStringLiteral("SPC_WEB_SIGNIN"), false),
          db_manager::qualified_table(db, QStringLiteral("SPC_OPERATOR_USER"), false)};
}

QString form_token(const QString& session_token) {
  // The prefix makes this value differ from digest() of the same token. Without it the form token
  // would equal the TOKEN_HASH stored in the table.
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayLiteral("spc-form:") + session_token.toLatin1(), QCryptographicHash::Sha256)
          .toHex());
}

QString new_token() {
  unsigned char bytes[32];
  // RAND_bytes() returns 1 on success. On failure no token is made at all, as the buffer could
  // hold predictable bytes.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw SpcError(QStringLiteral("난수를 만들 수 없습니다."));
  }
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

QString open(DbConnection& conn, const Tables& t, const QString& user_id, int hours, qint64 now) {
  const QString token = new_token();
  Transaction tx(conn);
  conn.exec(QStringLiteral("DELETE FROM %1 WHERE EXPIRES_AT <= ?").arg(t.session), {now});
  // Eight hours opened at 1000 end at 1000 + 28800 = 29800. user_of() accepts the session up to
  // 29799, and from 29800 the delete above removes it.
  conn.exec(QStringLiteral("INSERT INTO %1 (TOKEN_HASH, USER_ID, CREATED_AT, EXPIRES_AT) VALUES (?, ?, ?, ?)")
                .arg(t.session),
            {digest(token), user_id, now, now + qint64(hours) * 3600});
  tx.commit();
  return token;
}

std::optional<QString> user_of(DbConnection& conn, const Tables& t, const QString& token, qint64 now) {
  // new_token() makes 64 characters, so a cookie of another length cannot match and costs no
  // query.
  if (token.size() != 64) {
    return std::nullopt;
  }
  QSqlQuery q = conn.exec(QStringLiteral("SELECT s.USER_ID FROM %1 s JOIN %2 u ON u.USER_ID = s.USER_ID "
                                         "WHERE s.TOKEN_HASH = ? AND s.EXPIRES_AT > ? AND u.IS_ADMIN = 'Y' "
                                         "AND u.IS_ACTIVE = 'Y'")
                              .arg(t.session, t.user),
                          {digest(token), now});
  if (!q.next()) {
    return std::nullopt;
  }
  return q.value(0).toString();
}

void close(DbConnection& conn, const Tables& t, const QString& token) {
  conn.exec(QStringLiteral("DELETE FROM %1 WHERE TOKEN_HASH = ?").arg(t.session), {digest(token)});
}

std::optional<qint64> take_attempt(DbConnection& conn, const Tables& t, const QString& user_id, qint64 now) {
  const qint64 until = now + LOCK_SECONDS;
  // A lock that ran out (LOCKED_UNTIL set, not after now) starts afresh at
  // one; otherwise the count goes up and its MAX_FAILURES-th locks. An ID
  // locked now matches nothing.
  const QString count = QStringLiteral("CASE WHEN LOCKED_UNTIL > 0 THEN 1 ELSE FAILURES + 1 END");
  // The CASE stands in both assignments because SET reads the old column values in standard SQL.
  // From FAILURES = 4 without a lock the count becomes 5 and LOCKED_UNTIL now + 900, yet the row
  // is returned and this fifth password is still checked. The sixth attempt matches no row.
  const QString take = conn.dialect().update_returning(
      t.signin, QStringLiteral("FAILURES = %1, LOCKED_UNTIL = CASE WHEN %1 >= ? THEN ? ELSE 0 END").arg(count),
      QStringLiteral("USER_ID = ? AND LOCKED_UNTIL <= ?"), {QStringLiteral("FAILURES")});
  // A first attempt makes the row; two relays making it at once: the
  // second finds it there and counts on it.
  for (int round = 0; round < 3; ++round) {
    QSqlQuery q = conn.exec(take, {MAX_FAILURES, until, user_id, now});
    if (q.next()) {
      return std::nullopt;
    }
    QSqlQuery lock =
        conn.exec(QStringLiteral("SELECT LOCKED_UNTIL FROM %1 WHERE USER_ID = ?").arg(t.signin), {user_id});
    if (lock.next()) {
      if (lock.value(0).toLongLong() > now) {
        return lock.value(0).toLongLong();
      }
      continue;  // its lock ran out in between
    }
    try {
      conn.exec(QStringLiteral("INSERT INTO %1 (USER_ID, FAILURES, LOCKED_UNTIL) VALUES (?, 1, ?)").arg(t.signin),
                {user_id, MAX_FAILURES <= 1 ? until : 0});
      return std::nullopt;
    } catch (const DbError& e) {
      // A key conflict means that another attempt made the row first, so the next round counts on
      // it; other errors go to the caller.
      if (!e.is_integrity_violation()) {
        throw;
      }
    }
  }
  // After three rounds without a result the sign-in fails, so that no password is checked
  // uncounted.
  throw SpcError(QStringLiteral("로그인 시도 횟수를 기록할 수 없습니다."));
}

void clear_failures(DbConnection& conn, const Tables& t, const QString& user_id) {
  conn.exec(QStringLiteral("UPDATE %1 SET FAILURES = 0, LOCKED_UNTIL = 0 WHERE USER_ID = ? AND "
                           "(FAILURES > 0 OR LOCKED_UNTIL > 0)")
                .arg(t.signin),
            {user_id});
}

}  // namespace web_sessions
