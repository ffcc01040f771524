/*
 * Keeps one database connection open between loans: lend() opens or checks it and hands out a
 * borrowed handle, whose return callback restarts the idle clock and carries out a discard() asked
 * for meanwhile.
 */
#include "relay/worker_connection.h"

namespace {

std::atomic<long> g_opened{0};

}  // namespace

WorkerConnection::WorkerConnection(const DatabaseConfig& db) : db_(db) {}

WorkerConnection::~WorkerConnection() {
  conn_.reset();  // closes it, on this thread
}

long WorkerConnection::opened_total() { return g_opened.load(); }

void WorkerConnection::discard() {
  if (lent_) {
    discard_on_return_ = true;
  } else {
    conn_.reset();
  }
}

DbConnection WorkerConnection::lend(int login_timeout_s) {
  // A nested loan gets a separate connection of its own, since the kept one is in use.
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
    conn_.emplace(DbConnection::open(db_, login_timeout_s));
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
