#pragma once

#include "configuration/app_config.h"
#include "store/relay_client.h"
#include "support/relay_child.h"

#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

// A PostgreSQL cluster of the test's own (scripts/pg-cluster), so that a
// test can stop and start the server under its clients. Removed at the end.
class PrivateCluster {
 public:
  PrivateCluster();
  ~PrivateCluster();
  QString port() const { return port_; }
  // Fast shutdown: open sessions are ended, new connections refused.
  void pause();
  void resume();

 private:
  QString dir_;
  QString port_;
};

// The key of the tests' relays.
inline constexpr char E2E_RELAY_KEY[] = "e2e-relay-key-4f1c9a";

// spc-relay (this build's) as a child process over db with `threads`
// worker threads and the tests' key.
class E2eRelay : public RelayChild {
 public:
  E2eRelay(const DatabaseConfig& db, int threads);
};

// One answer of the relay as a client sees it.
struct Answer {
  bool exchanged = false;  // an HTTP answer came back
  bool ok = false;
  QString msg;
  QJsonObject data;
  std::chrono::milliseconds elapsed{0};
};

// action with the envelope (test tables) and fields, over the client's own
// HTTPS code, waiting at most timeout_s.
Answer post(const QString& url, const QString& action, const relay_client::Fields& fields,
            int timeout_s = 10);

// save_measurement of values on characteristic 101 / DT.
Answer save(const QString& url, const QString& lot_no, const QString& values = QStringLiteral("[1.5,2.5,3.5]"));

// Inserts characteristic 101 (DT) into the _TEST master of db.
void add_test_char(const DatabaseConfig& db);

// How often each lot number occurs in the _TEST group table of db, read with
// one query on one connection: a check whose cost does not grow with the
// number of saves a fast machine answers in a test's fixed seconds.
QHash<QString, qint64> lot_counts(const DatabaseConfig& db);

// SELECT of one integer.
qint64 scalar(const DatabaseConfig& db, const QString& sql, const QVariantList& params = {});

// Samples whose group row has no raw row, plus raw rows without a group row
// (the _TEST tables).
qint64 partial_samples(const DatabaseConfig& db);

// A fresh test database of engine; PostgreSQL ones on the cluster of port
// (the suite's shared cluster when empty).
std::unique_ptr<class TempDatabase> fresh_database(Engine engine, const QString& port = QString());
