/*
 * Runs a relay server inside the test process that holds back each API request for a fixed time,
 * together with a store client connected to it over HTTPS. The handler notes the action named in
 * the request, sleeps, then passes the request to the real service. Tests can read the noted
 * actions while answers are still outstanding.
 */
#include "slow_relay.h"

#include "relay/relay_routes.h"
#include "relay/relay_server.h"
#include "relay/relay_service.h"
#include "store/route.h"
#include "support/https_test_server.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const QString kApiKey = QStringLiteral("slow-relay-test-key");

}  // namespace

SlowRelay::SlowRelay(const AppConfig& cfg, int delay_ms) {
  service_ = std::make_unique<RelayService>(cfg.db, kApiKey);
  const QString certs = test_certificate_dir();
  RelayServer::Settings s;
  s.cert = certs + QStringLiteral("/server.pem");
  s.key = certs + QStringLiteral("/server.key");
  s.threads = 2;
  RelayService* service = service_.get();
  server_ = std::make_unique<RelayServer>(
      s,
      relay_routes::api([this, service, delay_ms](const RelayRequest& r, KeptConnection* worker) {
        {
          // The lock ends before the sleep, so actions() and a request on the other server thread
          // are not held up by the delay.
          const std::lock_guard<std::mutex> lock(actions_mutex_);
          actions_.append(QUrlQuery(QString::fromUtf8(r.body)).queryItemValue(QStringLiteral("action")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        return service->handle(r, worker);
      }),
      [service] { return service->worker_scope(); });
  server_->start();
  AppConfig relay_cfg = cfg;
  relay_cfg.api_url = relay_routes::api_url(*server_);
  relay_cfg.api_key = kApiKey;
  relay_cfg.ca_bundle = HttpsTestServer::ca_file();
  client_ = std::make_unique<StoreClient>(route::worker_store(relay_cfg, true),
                                          route::worker_studies(relay_cfg), true);
}

SlowRelay::~SlowRelay() {
  // The server goes before the service because its handlers hold a plain pointer to it.
  client_.reset();  // its worker's kept connection goes with it
  server_.reset();
  service_.reset();
}

QStringList SlowRelay::actions() const {
  const std::lock_guard<std::mutex> lock(actions_mutex_);
  return actions_;
}

bool SlowRelay::settle(int timeout_ms) {
  // Returns false if requests are still pending at the timeout; queued events run either way.
  const bool idle = QTest::qWaitFor([this] { return client_->pending() == 0; }, timeout_ms);
  QCoreApplication::processEvents();
  return idle;
}

