#pragma once

#include "configuration/app_config.h"

#include <QString>

#include <optional>

class DbConnection;

// Sign-ins to the web pages, kept in the database so that every relay
// behind a balancer knows them: sessions (SPC_WEB_SESSION, the cookie's
// token kept only as its SHA-256) and refused sign-ins in a row per user id
// (SPC_WEB_SIGNIN). Times are Unix seconds (UTC) of the relay's clock.
//
// Threads: the caller's, on its connection.
namespace web_sessions {

// Refused sign-ins in a row that lock a user id, and for how long.
constexpr int MAX_FAILURES = 5;
constexpr qint64 LOCK_SECONDS = 15 * 60;

struct Tables {
  QString session;
  QString signin;
  QString user;  // the live operator accounts
};
Tables tables(const DatabaseConfig& db);

// 32 bytes from the operating system's random source, as 64 hex digits.
QString new_token();

// The token the pages' forms carry for a session: derived from the
// session's own token (SHA-256 of a prefix and it), so that only a page
// served to that session can know it, and nothing more is stored.
QString form_token(const QString& session_token);

// A new session of user_id, valid for `hours`; returns its token. Sessions
// past their end are removed on the way.
QString open(DbConnection& conn, const Tables& t, const QString& user_id, int hours, qint64 now);
// The user of a session still valid at `now`, or null (unknown, ended,
// expired, or its account no longer an active administrator: a session
// ends with the right it was opened under).
std::optional<QString> user_of(DbConnection& conn, const Tables& t, const QString& token, qint64 now);
// Ends a session (sign-out); an unknown token changes nothing.
void close(DbConnection& conn, const Tables& t, const QString& token);

// Takes one sign-in attempt of user_id at now, before its password is
// checked: one statement counts it and reads the count, so that attempts
// made at the same moment (on any relay) never check more than
// MAX_FAILURES passwords in a row. The MAX_FAILURES-th attempt locks the ID
// for LOCK_SECONDS at once, and only a right password of the attempts
// already taken lifts the lock again. Returns null when the password may be
// checked, else until when the ID is locked. A lock that has run out starts
// the count afresh.
std::optional<qint64> take_attempt(DbConnection& conn, const Tables& t, const QString& user_id, qint64 now);
// The password was right: the count and the lock its attempt may have set
// are cleared.
void clear_failures(DbConnection& conn, const Tables& t, const QString& user_id);

}  // namespace web_sessions
