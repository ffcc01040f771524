#pragma once

#include "configuration/app_config.h"
#include "store/db_connection.h"

#include <QElapsedTimer>

#include <atomic>
#include <optional>

// The database connection of one worker thread (a relay worker, the
// client's store worker), kept open between requests so that a request pays
// only for its own statements.
//
// The data store on the worker takes its connections from lend(): the
// first call opens the connection, later calls lend it again. A connection
// that sat idle for IDLE_CHECK_MS or more is checked with a trivial
// statement before it is lent, and reopened when the check fails (a
// database restarted meanwhile); discard() drops it after a failed request
// so the next request starts on a new one. A second lend() while the first
// handle is still out gets a connection of its own. No driver-manager
// pooling is involved.
//
// When the database cannot be reached, the next attempt waits a growing
// pause (RETRY_FIRST_MS, doubling up to RETRY_MAX_MS); lend() meanwhile
// fails at once with a connection failure (SQLSTATE 08001) instead of
// trying again for every request.
//
// Threads: made, used and destroyed on its worker thread only; it closes
// the connection when it goes.
class KeptConnection {
 public:
  static constexpr qint64 IDLE_CHECK_MS = 1000;
  static constexpr qint64 RETRY_FIRST_MS = 250;
  static constexpr qint64 RETRY_MAX_MS = 4000;

  explicit KeptConnection(const DatabaseConfig& db);
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // The kept connection, lent until the returned handle goes. Throws
  // DbError.
  DbConnection lend(int login_timeout_s);

  // Closes the connection (at once, or when the handle out comes back).
  void discard();

  // Connections opened by all kept connections of this process so far.
  static long opened_total();

 private:
  DatabaseConfig db_;
  std::optional<DbConnection> conn_;
  bool lent_ = false;
  bool discard_on_return_ = false;
  QElapsedTimer idle_;
  int failures_ = 0;  // failed attempts to open since the last success
  qint64 pause_ms_ = 0;
  QElapsedTimer since_failure_;
};
