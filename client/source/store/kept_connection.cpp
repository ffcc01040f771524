#include "store/kept_connection.h"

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
