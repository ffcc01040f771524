// Three relays behind Debian's haproxy (TCP pass-through, round robin,
// PROXY protocol version 2, health checks on /healthz) on one PostgreSQL
// database: 32 clients save through the client's own relay store while one
// relay is restarted gracefully and another killed with SIGKILL. Every save
// answered ok is stored exactly once, no sample is partial, no save fails,
// and the relays log and cap the clients' own addresses.
#include "e2e_support.h"

#include "base/spc_error.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/relay_store.h"
#include "store/request_ledger.h"
#include "support/child_guard.h"
#include "support/https_test_server.h"
#include "support/loopback.h"
#include "support/temp_database.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSqlQuery>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// haproxy in the foreground with a configuration of the test's own.
class Haproxy {
 public:
  // Returns once the process has started, which says nothing yet about the relays being in
  // rotation; the caller has to leave time for the health checks. Relays are named from 1, so
  // relays[1] becomes "server r2".
  Haproxy(int port, const std::vector<int>& relays) {
    QString cfg = QStringLiteral(
                      "global\n  maxconn 4096\n"
                      "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 30s\n"
                      "  timeout server 30s\n  timeout check 2s\n  retries 3\n  option redispatch\n"
                      "frontend relays_in\n  bind 127.0.0.1:%1\n  default_backend relays\n"
                      "backend relays\n  balance roundrobin\n  option httpchk GET /healthz\n"
                      "  http-check expect status 200\n")
                      .arg(port);
    for (size_t i = 0; i < relays.size(); ++i) {
      // The PROXY header goes out on client connections and, through check-send-proxy, on health
      // checks too, so a relay sees the same kind of opening on both. With checks 200 ms apart,
      // one failure takes a relay out (fall 1) and two passes in a row bring it back (rise 2),
      // which is roughly 400 ms after a restarted relay answers again.
      cfg += QStringLiteral("  server r%1 127.0.0.1:%2 send-proxy-v2 check check-ssl verify none "
                            "check-send-proxy inter 200 fall 1 rise 2\n")
                 .arg(i + 1)
                 .arg(relays[i]);
    }
    QFile f(dir_.filePath(QStringLiteral("haproxy.cfg")));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(cfg.toUtf8());
    // Closing flushes the text to disk before haproxy is started on the file.
    f.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    end_with_parent(process_);
    process_.start(QStringLiteral("haproxy"), {QStringLiteral("-db"), QStringLiteral("-f"), f.fileName()});
    EXPECT_TRUE(process_.waitForStarted(5000));
  }
  // SIGTERM first, SIGKILL if haproxy is still there after 5 seconds. The second wait collects the
  // killed process before the QProcess member is destroyed.
  ~Haproxy() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
};

// A ping through the balancer from a chosen loopback address, over a
// connection of its own; true when answered ok.
bool ping_from(const char* source, int port) {
  // The source address is the point of this function: haproxy passes it on in the PROXY header,
  // and the test later looks for it in the relays' logs.
  const int fd = connect_from(source, port);
  if (fd < 0) {
    return false;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // haproxy only forwards bytes in TCP mode, so this handshake is with a relay itself and the
  // certificate is checked against the tests' CA.
  SSL_CTX_load_verify_locations(ctx, HttpsTestServer::ca_file().toLocal8Bit().constData(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string answer;
  if (SSL_connect(ssl) == 1) {
    const std::string body = "action=ping&api_key=" + std::string(E2E_RELAY_KEY) + "&test_mode=true";
    // "Connection: close" has the relay end the connection after its answer, and that end is what
    // stops the read loop below.
    const std::string request = "POST /api/spc_api.php HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  // SSL_set_fd() leaves the descriptor in the caller's hands, so SSL_free() does not close it and
  // close() follows separately.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  // A plain text search over headers and body: it needs the JSON written without a space after the
  // colon. After a failed handshake the answer is empty and the result is false.
  return answer.find("\"ok\":true") != std::string::npos;
}

TEST(Balancer, ThreeRelaysBehindHaproxyStoreEverySaveOnceThroughARestartAndAKill) {
  if (QStandardPaths::findExecutable(QStringLiteral("haproxy"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")})
          .isEmpty()) {
    GTEST_FAIL() << "haproxy is not installed (scripts/install-deps installs it)";
  }
  // Writing to a connection whose relay has gone would otherwise raise SIGPIPE and end the whole
  // test program; ignored, it comes back as an ordinary write error.
  std::signal(SIGPIPE, SIG_IGN);
  const std::unique_ptr<TempDatabase> db = fresh_database(Engine::PostgreSql);
  add_test_char(db->db());
  // The ports are fixed before anything starts because haproxy reads its configuration once: the
  // restarted relay must come back on the port already written there.
  const std::vector<int> ports{free_loopback_port(), free_loopback_port(), free_loopback_port()};
  const auto start_relay = [&](int i) {
    return std::make_unique<RelayChild>(
        QStringLiteral(SPC_RELAY_EXE), db->db(), QString::fromLatin1(E2E_RELAY_KEY), 4,
        QStringList{QStringLiteral("port = %1").arg(ports[static_cast<size_t>(i)]),
                    QStringLiteral("trusted_proxies = 127.0.0.1"), QStringLiteral("drain_timeout = 5"),
                    QStringLiteral("max_connections_per_client = 200")});
  };
  std::vector<std::unique_ptr<RelayChild>> relays;
  for (int i = 0; i < 3; ++i) {
    relays.push_back(start_relay(i));
  }
  const int front = free_loopback_port();
  // Declared after the relays and the database, so it is destroyed before them: the balancer stops
  // first, then the relays, then the database goes.
  Haproxy haproxy(front, ports);
  std::this_thread::sleep_for(1500ms);  // the first health checks pass
  const RelayEndpoint endpoint{QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(front),
                               QString::fromLatin1(E2E_RELAY_KEY), HttpsTestServer::ca_file(), true};

  constexpr int kClients = 32;
  QElapsedTimer clock;
  clock.start();
  std::atomic<bool> stop{false};
  std::mutex mutex;
  QStringList ok_lots;
  QStringList failures;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below. Client and counter make each lot number
    // unique: B3-17 is the 18th save of client 3.
    clients.emplace_back([&, c] {
      RelayStore store(endpoint);
      for (int i = 0; !stop; ++i) {
        const QString lot = QStringLiteral("B%1-%2").arg(c).arg(i);
        try {
          store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {1.5, 2.5}, lot, QString(),
                                 std::nullopt, request_ledger::new_id());
          // The lock is taken only after the save has returned, so the clients save in parallel
          // and wait for each other just to note the result.
          const std::lock_guard<std::mutex> lock(mutex);
          ok_lots << lot;
        } catch (const SpcError& e) {
          const std::lock_guard<std::mutex> lock(mutex);
          failures << QStringLiteral("%1: %2").arg(lot, e.message());
        }
      }
      relay_client::drop_connection();
    });
  }
  std::this_thread::sleep_for(2s);
  // A rolling restart of relay 2: SIGTERM, drained, started again.
  EXPECT_EQ(relays[1]->terminate(15000), 0) << relays[1]->log().right(2000).toStdString();
  // The log has to be copied now: the next assignment destroys the old RelayChild, and
  // relays[1]->log() then belongs to the new process.
  const QString drained_log = relays[1]->log();
  relays[1] = start_relay(1);
  std::this_thread::sleep_for(2s);
  // Relay 3 dies.
  relays[2]->kill_hard();
  std::this_thread::sleep_for(2s);
  // Clients with addresses of their own, through the balancer.
  EXPECT_TRUE(ping_from("127.0.0.42", front));
  EXPECT_TRUE(ping_from("127.0.0.43", front));
  // Set after the pings, so those run while the saves are still going. A client looks at the flag
  // only between saves and finishes the one it has begun, which is why the database is examined
  // after the joins.
  stop = true;
  for (std::thread& t : clients) {
    t.join();
  }
  const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;

  EXPECT_TRUE(failures.isEmpty()) << failures.size() << " failed: " << failures.mid(0, 5).join(QStringLiteral(" | ")).toStdString();
  const auto t = db_manager::table_set(db->db(), true);
  const QHash<QString, qint64> stored = lot_counts(db->db());
  int once = 0;
  for (const QString& lot : ok_lots) {
    // A lot that is not in the table reads as 0, so a lost save fails here just as one stored
    // twice does.
    EXPECT_EQ(stored.value(lot), 1) << lot.toStdString();
    once += stored.value(lot) == 1 ? 1 : 0;
  }
  EXPECT_EQ(partial_samples(db->db()), 0);
  // Catches the opposite case to the loop above: a save that was stored but reported as failed
  // would make the table larger than the list of ok lots, say 501 rows against 500.
  EXPECT_EQ(scalar(db->db(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(t.group)), ok_lots.size())
      << "nothing stored that was not answered";
  // Relay 3 was already dead when the pings were sent, so they can only have reached relay 1 or
  // the restarted relay 2.
  const QString logs = relays[0]->log() + relays[1]->log() + drained_log;
  EXPECT_TRUE(logs.contains(QStringLiteral("request client=127.0.0.42 action=ping")) ||
              logs.contains(QStringLiteral("request client=127.0.0.43 action=ping")))
      << "the relays name the clients' own addresses";
  EXPECT_FALSE(logs.contains(QStringLiteral("proxy-header-refused")));
  EXPECT_TRUE(drained_log.contains(QStringLiteral(" stopped requests="))) << drained_log.right(500).toStdString();
  std::cout << "[figures] balancer: " << kClients << " clients, " << ok_lots.size() << " saves ok in " << seconds
            << " s (" << static_cast<int>(ok_lots.size() / seconds) << " saves/s), " << failures.size()
            << " failed, " << once << " stored exactly once; relay 2 restarted, relay 3 killed\n";
}

}  // namespace
