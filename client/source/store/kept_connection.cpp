/*
 * Keeps one optional connection and lends it through a borrowed handle whose return callback
 * clears lent_, restarts the idle clock and carries out a discard() that came while it was out.
 * The callback captures this, so the object must outlive the handle. Failed opens feed a pause
 * that a success ends.
 */
#include "store/kept_connection.h"

#include <algorithm>

namespace {

std::atomic<long> g_opened{0};

}  // namespace

KeptConnection::KeptConnection(const DatabaseConfig& db) : db_(db) {}

KeptConnection::~KeptConnection() {
  conn_.reset();  // closes it, on this thread
}

long KeptConnection::opened_total() { return g_opened.load(); }

void KeptConnection::discard() {
  if (lent_) {
    discard_on_return_ = true;
  } else {
    conn_.reset();
  }
}

DbConnection KeptConnection::lend(int login_timeout_s) {
  if (lent_) {
    return DbConnection::open(db_, login_timeout_s);
  }
  if (conn_ && idle_.isValid() && idle_.elapsed() >= IDLE_CHECK_MS) {
    try {
      conn_->exec(QStringLiteral("SELECT 1"));
    } catch (const DbError&) {
      conn_.reset();
    }
  }
  if (!conn_) {
    if (failures_ > 0 && since_failure_.elapsed() < pause_ms_) {
      throw DbError(QStringLiteral("데이터베이스에 연결할 수 없습니다 (%1 ms 뒤 다시 시도)")
                        .arg(pause_ms_ - since_failure_.elapsed()),
                    false, QStringLiteral("08001"), {});
    }
    try {
      conn_.emplace(DbConnection::open(db_, login_timeout_s));
    } catch (const DbError&) {
      ++failures_;
      // Failures 1 to 5 give 250, 500, 1000, 2000 and 4000 ms, then it stays there. Capping the
      // shift at 10 keeps a long outage from overflowing it.
      pause_ms_ = std::min(RETRY_MAX_MS, RETRY_FIRST_MS << std::min(failures_ - 1, 10));
      since_failure_.start();
      throw;
    }
    failures_ = 0;
    ++g_opened;
  }
  lent_ = true;
  return DbConnection::borrow(*conn_, [this] {
    lent_ = false;
    idle_.start();
    if (discard_on_return_) {
      discard_on_return_ = false;
      conn_.reset();
    }
  });
}
