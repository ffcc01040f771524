// Connections that never finish a request must not starve the relay: from
// another loopback address, hundreds of silent TCP connections and dozens of
// TLS connections that send a byte now and then, while pings from
// 127.0.0.1 keep being answered at once and the slow connections are closed
// at their deadlines. Short deadlines keep the test to seconds.
#include "relay_fixture.h"

#include "support/loopback.h"

#include "support/https_test_server.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

constexpr int kHandshakeMs = 1500;
constexpr int kHeaderMs = 2000;
constexpr int kBodyMs = 2000;

// True once the peer has closed (or reset) the connection. Data to read is
// not a close: TLS 1.3 servers send session tickets after the handshake.
bool closed_by_peer(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

struct Watched {
  int fd = -1;
  SSL* ssl = nullptr;
  qint64 start_ms = 0;   // when its deadline started
  qint64 closed_ms = -1;  // when the server closed it
  QByteArray to_send;    // sent one byte at a time
  int sent = 0;
};

class RelayLoad : public RelayInProcess {
 protected:
  void adjust(RelayServer::Settings& s) override {
    s.threads = 8;
    s.handshake_timeout_ms = kHandshakeMs;
    s.header_timeout_ms = kHeaderMs;
    s.body_timeout_ms = kBodyMs;
    s.max_connections = limit_;
    s.max_connections_per_client = per_client_;
  }

  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    // Two ends of ~500 connections in one process.
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &r);
    RelayInProcess::SetUp();
    tls_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(tls_, HttpsTestServer::ca_file().toLocal8Bit().constData(), nullptr);
    SSL_CTX_set_verify(tls_, SSL_VERIFY_PEER, nullptr);
  }

  void TearDown() override {
    for (Watched& w : watched_) {
      if (w.ssl != nullptr) {
        SSL_free(w.ssl);
      }
      ::close(w.fd);
    }
    SSL_CTX_free(tls_);
    RelayInProcess::TearDown();
  }

  // A TLS connection from source, handshake done.
  Watched tls_from(const char* source) {
    Watched w;
    w.fd = connect_from(source, server_->port());
    EXPECT_GE(w.fd, 0);
    w.ssl = SSL_new(tls_);
    SSL_set_fd(w.ssl, w.fd);
    EXPECT_EQ(SSL_connect(w.ssl), 1);
    return w;
  }

  // A ping from 127.0.0.1 on a new connection; its time in ms, or -1.
  qint64 ping_ms() {
    QElapsedTimer t;
    t.start();
    httplib::SSLClient cli("127.0.0.1", server_->port());
    cli.set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
    cli.enable_server_certificate_verification(true);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(5, 0);
    const auto res = cli.Post(relay_routes::API_PATH,
                              "action=ping&api_key=" + std::string(RELAY_TEST_KEY) + "&test_mode=true",
                              "application/x-www-form-urlencoded");
    if (!res || res->body != R"({"data":{"change_password":true,"request_ids":true,"save_replacing":true,"update_user":true},"msg":"","ok":true})") {
      return -1;
    }
    return t.elapsed();
  }

  int limit_ = 2000;
  int per_client_ = 2000;
  SSL_CTX* tls_ = nullptr;
  std::vector<Watched> watched_;
};

TEST_P(RelayLoad, SlowAndSilentConnectionsNeverStarveAPing) {
  QElapsedTimer clock;
  clock.start();
  const QByteArray header = "POST /api/spc_api.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 200\r\n\r\n";
  // 32 TLS connections that send their header a byte at a time, 32 that
  // send the header at once and then the body a byte at a time.
  constexpr int kSlow = 64;
  for (int i = 0; i < kSlow; ++i) {
    Watched w = tls_from("127.0.0.2");
    w.start_ms = clock.elapsed();
    if (i % 2 == 0) {
      w.to_send = header;
    } else {
      EXPECT_EQ(SSL_write(w.ssl, header.constData(), static_cast<int>(header.size())), header.size());
      w.to_send = QByteArray(200, 'a');
    }
    watched_.push_back(w);
  }
  // 400 TCP connections that never say a word (not even a TLS hello).
  constexpr int kSilent = 400;
  for (int i = 0; i < kSilent; ++i) {
    Watched w;
    w.fd = connect_from("127.0.0.2", server_->port());
    ASSERT_GE(w.fd, 0) << i;
    w.start_ms = clock.elapsed();
    watched_.push_back(w);
  }
  const qint64 flood_ready_ms = clock.elapsed();

  // Watch them all; the slow ones send a byte every 250 ms until closed.
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    int round = 0;
    while (!done) {
      const bool send = (round++ % 5) == 0;
      int open = 0;
      for (Watched& w : watched_) {
        if (w.closed_ms >= 0) {
          continue;
        }
        if (closed_by_peer(w.fd)) {
          w.closed_ms = clock.elapsed();
          continue;
        }
        ++open;
        if (send && w.ssl != nullptr && w.sent < w.to_send.size()) {
          SSL_write(w.ssl, w.to_send.constData() + w.sent, 1);
          ++w.sent;
        }
      }
      if (open == 0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // Pings from 127.0.0.1 all through, until every slow connection is gone.
  std::vector<qint64> pings;
  while (clock.elapsed() < flood_ready_ms + kBodyMs + 2500) {
    pings.push_back(ping_ms());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  watcher.join();

  ASSERT_GE(pings.size(), 10u);
  qint64 slowest = 0;
  for (qint64 p : pings) {
    EXPECT_GE(p, 0) << "a ping failed";
    slowest = std::max(slowest, p);
  }
  EXPECT_LT(slowest, 1000) << "slowest of " << pings.size() << " pings";

  // Closed at their deadlines: not before, and not much after.
  const qint64 slack = 1500;
  for (size_t i = 0; i < watched_.size(); ++i) {
    const Watched& w = watched_[i];
    const int deadline = w.ssl == nullptr ? kHandshakeMs : (i % 2 == 0 ? kHeaderMs : kBodyMs);
    ASSERT_GE(w.closed_ms, 0) << "connection " << i << " still open";
    EXPECT_GE(w.closed_ms - w.start_ms, deadline - 100) << "connection " << i;
    EXPECT_LE(w.closed_ms - w.start_ms, deadline + slack) << "connection " << i;
  }
  const RelayServer::Counters& c = server_->counters();
  EXPECT_EQ(c.closed_at_handshake_deadline.load(), kSilent);
  EXPECT_EQ(c.closed_at_header_deadline.load(), kSlow / 2);
  EXPECT_EQ(c.closed_at_body_deadline.load(), kSlow / 2);
  EXPECT_EQ(c.requests.load(), static_cast<long>(pings.size()));
  std::printf("[ figures ] %zu pings during %d silent + %d slow connections: slowest %lld ms, 0 failed\n",
              pings.size(), kSilent, kSlow, static_cast<long long>(slowest));
}

class RelayCaps : public RelayLoad {
 protected:
  void adjust(RelayServer::Settings& s) override {
    limit_ = 8;
    per_client_ = 4;
    RelayLoad::adjust(s);
    s.handshake_timeout_ms = 10000;  // the held ones outlive the test's checks
  }
};

// A connection beyond its address's cap is closed at once; others keep
// being served. Connections that never sent a request hold at most their
// share of the overall cap: the oldest of them makes room for a new one, so
// that idle connections cannot shut the relay out.
TEST_P(RelayCaps, ConnectionsAreCappedPerAddressAndIdleOnesMakeRoom) {
  std::vector<int> held;
  const auto open_from = [&](const char* source) {
    const int fd = connect_from(source, server_->port());
    EXPECT_GE(fd, 0);
    held.push_back(fd);
    return fd;
  };
  const auto closed_soon = [](int fd) {
    for (int i = 0; i < 20; ++i) {
      if (closed_by_peer(fd)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  const auto open_count_becomes = [this](int n) {
    for (int i = 0; i < 100 && server_->open_connections() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server_->open_connections() == n;
  };
  for (int i = 0; i < 4; ++i) {
    open_from("127.0.0.2");
  }
  ASSERT_TRUE(open_count_becomes(4));
  EXPECT_TRUE(closed_soon(open_from("127.0.0.2"))) << "over the cap of its address";
  EXPECT_GE(ping_ms(), 0) << "another address is served";
  ASSERT_TRUE(open_count_becomes(4));
  // Four more idle ones: idle connections may hold 6 of the 8 places, so
  // the two oldest make room.
  for (int i = 0; i < 4; ++i) {
    open_from("127.0.0.3");
  }
  const int share = 8 * RelayServer::FRESH_SHARE / 100;
  ASSERT_TRUE(open_count_becomes(share));
  EXPECT_TRUE(closed_soon(held[0])) << "the oldest idle one made room";
  EXPECT_TRUE(closed_soon(held[1]));
  for (size_t i = 2; i < held.size(); ++i) {
    if (i != 4) {
      EXPECT_FALSE(closed_by_peer(held[i])) << "newer ones stay: " << i;
    }
  }
  EXPECT_GE(ping_ms(), 0) << "a client that sends requests still gets in";
  EXPECT_EQ(server_->counters().refused_over_cap.load(), 1);
  EXPECT_GE(server_->counters().closed_to_make_room.load(), 2);
  for (int fd : held) {
    ::close(fd);
  }
  EXPECT_TRUE(open_count_becomes(0));
}

class RelayCrowd : public RelayLoad {
 protected:
  void adjust(RelayServer::Settings& s) override {
    limit_ = 256;
    per_client_ = 64;
    RelayLoad::adjust(s);
    s.handshake_timeout_ms = 20000;  // the crowd stays for the whole test
  }
};

// More idle connections than the relay takes, from twelve addresses, each
// under its own cap: a client that sends requests is still served.
TEST_P(RelayCrowd, IdleConnectionsFromTwelveAddressesNeverShutOutAPing) {
  constexpr int kAddresses = 12;
  constexpr int kPerAddress = 30;  // 360 in all, over the 256 places
  std::vector<int> crowd;
  for (int a = 0; a < kAddresses; ++a) {
    const std::string source = "127.0.0." + std::to_string(10 + a);
    for (int i = 0; i < kPerAddress; ++i) {
      const int fd = connect_from(source.c_str(), server_->port());
      ASSERT_GE(fd, 0);
      crowd.push_back(fd);
    }
  }
  std::vector<qint64> pings;
  int failed = 0;
  for (int i = 0; i < 60; ++i) {
    const qint64 p = ping_ms();
    if (p < 0) {
      ++failed;
    } else {
      pings.push_back(p);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::sort(pings.begin(), pings.end());
  const qint64 p99 = pings.empty() ? -1 : pings[std::min(pings.size() - 1, pings.size() * 99 / 100)];
  std::printf("[ figures ] %d idle connections from %d addresses (cap 256): %zu of 60 pings answered, p99 %lld ms, "
              "%ld closed to make room\n",
              kAddresses * kPerAddress, kAddresses, pings.size(), static_cast<long long>(p99),
              server_->counters().closed_to_make_room.load());
  EXPECT_GE(pings.size(), 57u) << "at least 95 % answered";
  EXPECT_LT(p99, 1000);
  EXPECT_LE(server_->open_connections(), 256);
  for (int fd : crowd) {
    ::close(fd);
  }
}

class RelayNat : public RelayLoad {
 protected:
  void adjust(RelayServer::Settings& s) override {
    limit_ = 512;
    per_client_ = 64;
    RelayLoad::adjust(s);
  }

  // A ping on an open TLS connection: the answer's status line and body,
  // read within 5 s (empty when none came).
  static std::pair<std::string, std::string> ping_on(SSL* ssl) {
    const std::string body = "action=ping&api_key=" + std::string(RELAY_TEST_KEY) + "&test_mode=true";
    const std::string request = "POST /api/spc_api.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) {
      return {};
    }
    std::string in;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = in.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
        if (in.size() >= end + 4 + length) {
          return {in.substr(0, in.find("\r\n")), in.substr(end + 4, length)};
        }
      }
      pollfd p{SSL_get_fd(ssl), POLLIN, 0};
      if (SSL_pending(ssl) == 0 && ::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char buf[4096];
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      in.append(buf, static_cast<std::size_t>(n));
    }
    return {};
  }
};

// 128 stations behind one address (a plant behind NAT) against the cap of
// 64: the first 64 are served and stay; each one over the cap gets an
// answer, 503 with the relay's text, instead of a connection cut at accept,
// and the log says so once, not once per connection.
TEST_P(RelayNat, ConnectionsOverTheCapOfTheirAddressAreAnsweredWith503) {
  const std::string ok = R"({"data":{"change_password":true,"request_ids":true,"save_replacing":true,"update_user":true},"msg":"","ok":true})";
  std::vector<Watched> served;
  for (int i = 0; i < 64; ++i) {
    served.push_back(tls_from("127.0.0.7"));
    ASSERT_EQ(ping_on(served.back().ssl).second, ok) << i;
  }
  const QJsonObject over = refusal(QStringLiteral("이 주소에서 중계 서버에 연결된 수가 너무 많습니다. 잠시 후 다시 시도하세요."));
  // One after the other, each closed once its answer is read, as a client
  // does with an answer that says "Connection: close".
  int answered = 0;
  for (int i = 0; i < 64; ++i) {
    Watched w = tls_from("127.0.0.7");
    const auto [status, body] = ping_on(w.ssl);
    SSL_free(w.ssl);
    ::close(w.fd);
    EXPECT_EQ(status, "HTTP/1.1 503 Service Unavailable") << i;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(), over) << body;
    answered += status.find(" 503 ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(answered, 64);
  // The 64 within the cap were never touched.
  for (size_t i = 0; i < served.size(); ++i) {
    EXPECT_EQ(ping_on(served[i].ssl).second, ok) << i;
  }
  EXPECT_EQ(server_->counters().refused_over_cap.load(), 64);
  EXPECT_EQ(server_->counters().answered_over_cap.load(), 64);
  const QStringList cap_lines = log_lines().filter(QStringLiteral("connections-over-cap"));
  ASSERT_EQ(cap_lines.size(), 1) << cap_lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(cap_lines[0], QStringLiteral("connections-over-cap client=127.0.0.7 max_connections_per_client=64 refused=1"));
  for (Watched& w : served) {
    watched_.push_back(w);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RelayLoad, ::testing::Values(Engine::Sqlite),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });
INSTANTIATE_TEST_SUITE_P(Engines, RelayCaps, ::testing::Values(Engine::Sqlite),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });
INSTANTIATE_TEST_SUITE_P(Engines, RelayCrowd, ::testing::Values(Engine::Sqlite),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

INSTANTIATE_TEST_SUITE_P(Engines, RelayNat, ::testing::Values(Engine::Sqlite),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

}  // namespace
