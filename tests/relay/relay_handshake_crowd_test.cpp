// A crowd of idle TLS connections that reconnect as soon as they are
// closed, from many loopback addresses, each under its address's cap, more
// than the relay takes: legitimate pings are still answered, on new and on
// kept-alive connections, while the relay hands out its places and its
// handshakes at the crowd's cost. And in the same run the handshake rate
// of a relay with its pool of handshake threads against one with a single
// handshake thread (the arrangement before the pool: one thread for every
// handshake), under clients that do nothing but handshakes, turn about.
#include "relay_fixture.h"
#include "tls_crowd.h"

#include "support/https_test_server.h"

#include <httplib.h>

#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kAddresses = 17;
constexpr int kPerAddress = 60;  // under the cap of 64: 1,020 in all, over the 512 places
constexpr int kCrowdRounds = 4;  // the pool, one thread, the pool, one thread
constexpr int kRateRounds = 6;   // one thread, the pool, ...
constexpr auto kSettle = 500ms;  // a crowd moves over before a round is measured
constexpr auto kMeasured = 2s;
constexpr auto kRateMeasured = 1s;

struct Pings {
  std::vector<qint64> answered_ms;
  int failed = 0;
  int sent() const { return static_cast<int>(answered_ms.size()) + failed; }
  qint64 p99() const {
    if (answered_ms.empty()) {
      return -1;
    }
    std::vector<qint64> v = answered_ms;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
  }
  double share() const { return sent() == 0 ? 0.0 : double(answered_ms.size()) / sent(); }
};

const std::string kPing = "action=ping&api_key=" + std::string(RELAY_TEST_KEY) + "&test_mode=true";
const std::string kPingAnswer = R"({"data":{"change_password":true,"request_ids":true,"save_replacing":true,"update_user":true},"msg":"","ok":true})";

std::unique_ptr<httplib::SSLClient> ping_client(int port) {
  auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  cli->set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
  cli->enable_server_certificate_verification(true);
  cli->set_connection_timeout(5, 0);
  cli->set_read_timeout(5, 0);
  cli->set_tcp_nodelay(true);
  return cli;
}

void ping(httplib::SSLClient& cli, Pings& into) {
  QElapsedTimer t;
  t.start();
  const auto res = cli.Post(relay_routes::API_PATH, kPing, "application/x-www-form-urlencoded");
  if (res && res->status == 200 && res->body == kPingAnswer) {
    into.answered_ms.push_back(t.elapsed());
  } else {
    ++into.failed;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

class RelayHandshakeCrowd : public RelayInProcess {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    // The crowd's ends and the relays' in one process.
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, 16384);
    setrlimit(RLIMIT_NOFILE, &r);
    RelayInProcess::SetUp();
  }
  // The relay of the fixture: the defaults (512 places, 64 per address),
  // handshakes on the pool.
  void adjust(RelayServer::Settings& s) override {
    s.threads = 8;
    settings_ = s;
  }
  RelayServer::Settings settings_;
};

TEST_P(RelayHandshakeCrowd, ReconnectingIdleTlsConnectionsNeverShutOutAPing) {
  ASSERT_EQ(settings_.max_connections, 512);
  ASSERT_EQ(settings_.max_connections_per_client, 64);
  // The same relay, handshakes on one thread.
  RelayServer::Settings one = settings_;
  one.handshake_threads = 1;
  RelayServer single(
      one, relay_routes::api([this](const RelayRequest& r, KeptConnection* worker) { return service_->handle(r, worker); }),
      [this] { return service_->worker_scope(); });
  single.start();
  RelayServer& pooled = *server_;
  ASSERT_EQ(single.handshake_threads(), 1);
  RelayServer* relays[2] = {&single, &pooled};
  // The clients' own threads: enough to keep more than one handshake
  // thread busy.
  const int client_threads = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 2);

  // The handshake rate: clients from four addresses (never near a cap)
  // that close each connection once its handshake is done and open the
  // next, against each relay in turn.
  std::vector<double> rate[2];
  {
    TlsCrowd leavers(TlsCrowd::Mode::Leave, single.port(),
                     {"127.0.0.60", "127.0.0.61", "127.0.0.62", "127.0.0.63"}, 8, client_threads);
    for (int round = 0; round < kRateRounds; ++round) {
      const int side = round % 2;
      RelayServer& relay = *relays[side];
      leavers.retarget(relay.port());
      std::this_thread::sleep_for(kSettle);
      const long before = relay.counters().handshakes;
      QElapsedTimer window;
      window.start();
      std::this_thread::sleep_for(kRateMeasured);
      rate[side].push_back((relay.counters().handshakes - before) * 1000.0 / window.elapsed());
    }
  }

  // The crowd: 1,020 idle connections that come back at once.
  std::vector<std::string> sources;
  for (int a = 0; a < kAddresses; ++a) {
    sources.push_back("127.0.0." + std::to_string(20 + a));
  }
  TlsCrowd crowd(TlsCrowd::Mode::Idle, pooled.port(), sources, kPerAddress, client_threads);
  Pings fresh[2], kept[2];
  long kept_sockets[2] = {0, 0};  // connections the kept-alive pinger opened
  long room_made[2] = {0, 0};
  long crowd_handshakes[2] = {0, 0};
  for (int round = 0; round < kCrowdRounds; ++round) {
    const int side = 1 - round % 2;
    RelayServer& relay = *relays[side];
    crowd.retarget(relay.port());
    std::this_thread::sleep_for(kSettle);
    const long room_before = relay.counters().closed_to_make_room;
    const long handshakes_before = relay.counters().handshakes;
    QElapsedTimer window;
    window.start();
    const qint64 window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kMeasured).count();
    // A station that keeps its connection: one client, pinging every 100 ms.
    std::atomic<long> sockets{0};
    std::thread keeper([&] {
      auto cli = ping_client(relay.port());
      cli->set_keep_alive(true);
      cli->set_socket_options([&sockets](int) { ++sockets; });
      while (window.elapsed() < window_ms) {
        ping(*cli, kept[side]);
        std::this_thread::sleep_for(100ms);
      }
    });
    // Stations that connect for each request.
    while (window.elapsed() < window_ms) {
      ping(*ping_client(relay.port()), fresh[side]);
      std::this_thread::sleep_for(50ms);
    }
    keeper.join();
    room_made[side] += relay.counters().closed_to_make_room - room_before;
    crowd_handshakes[side] += relay.counters().handshakes - handshakes_before;
    kept_sockets[side] += sockets;
  }
  const long crowd_connects = crowd.connects();
  crowd.stop();

  std::printf("[figures] handshakes/s, clients that only shake hands (%d rounds of %lld ms, medians): one "
              "handshake thread %.0f, pool of %d threads %.0f (x%.2f)\n",
              kRateRounds, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(kRateMeasured).count()),
              median(rate[0]), pooled.handshake_threads(), median(rate[1]),
              median(rate[0]) > 0 ? median(rate[1]) / median(rate[0]) : 0.0);
  for (int side : {1, 0}) {
    std::printf("[figures] %d idle TLS connections from %d addresses reconnecting at once (512 places, 64 per "
                "address), %s, %d rounds of %lld ms: pings on new connections %zu of %d answered (%.1f %%), p99 %lld "
                "ms; on a kept-alive connection %zu of %d (%.1f %%), p99 %lld ms, on %ld connections; %ld closed to "
                "make room, %ld handshakes, %ld connections made by the crowd in all\n",
                kAddresses * kPerAddress, kAddresses, side == 1 ? "handshake pool" : "one handshake thread",
                kCrowdRounds / 2, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(kMeasured).count()),
                fresh[side].answered_ms.size(), fresh[side].sent(), 100 * fresh[side].share(),
                static_cast<long long>(fresh[side].p99()), kept[side].answered_ms.size(), kept[side].sent(),
                100 * kept[side].share(), static_cast<long long>(kept[side].p99()), kept_sockets[side],
                room_made[side], crowd_handshakes[side], crowd_connects);
  }

  // The crowd was a crowd: the relay was full and made room over and over.
  EXPECT_GE(crowd_connects, 2 * kAddresses * kPerAddress);
  EXPECT_GE(room_made[1], kAddresses * kPerAddress / 2);
  // With the pool: pings answered on new connections and on the kept one,
  // which stayed one connection a round.
  EXPECT_GE(fresh[1].sent(), 20);
  EXPECT_GE(fresh[1].share(), 0.95);
  EXPECT_LT(fresh[1].p99(), 1000);
  EXPECT_GE(kept[1].sent(), 10);
  EXPECT_GE(kept[1].share(), 0.95);
  EXPECT_LT(kept[1].p99(), 1000);
  EXPECT_LE(kept_sockets[1], kCrowdRounds / 2 + 1) << "the kept-alive connection was closed under the station";
  // The pool shakes hands at least as fast as one thread does.
  EXPECT_GE(median(rate[1]), 0.8 * median(rate[0]));
}

INSTANTIATE_TEST_SUITE_P(Engines, RelayHandshakeCrowd, ::testing::Values(Engine::Sqlite),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

}  // namespace
