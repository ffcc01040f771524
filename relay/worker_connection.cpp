#include "relay/worker_connection.h"

namespace {

thread_local WorkerConnection* t_current = nullptr;
std::atomic<long> g_opened{0};

}  // namespace

WorkerConnection::WorkerConnection(const DatabaseConfig& db)
    : db_(db),
      previous_(t_current),
      source_([this](int login_timeout_s) { return lend(login_timeout_s); }) {
  t_current = this;
}

WorkerConnection::~WorkerConnection() {
  t_current = previous_;
  conn_.reset();  // closes it, on this thread
}

WorkerConnection* WorkerConnection::current() { return t_current; }

long WorkerConnection::opened_total() { return g_opened.load(); }

void WorkerConnection::discard() {
  if (lent_) {
    discard_on_return_ = true;
  } else {
    conn_.reset();
  }
}

DbConnection WorkerConnection::lend(int login_timeout_s) {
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
