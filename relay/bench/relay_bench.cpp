// The relay's cost, measured on the spc-relay program as built (started as
// a child process over a fresh database: PostgreSQL on the cluster of
// scripts/bench, SQLite when there is none), reached through the client's
// own services:
//  - a save through the relay against the same save done directly;
//  - a save and a ping through the relay against a bare HTTPS POST (the same
//    server library, cpp-httplib with OpenSSL, answering a fixed reply in this
//    process), every request over the client's kept connection;
//  - throughput with 8 and 32 concurrent clients: saves per second and the
//    50th/99th percentile latency.
// Pairs run interleaved (bench/pair_bench.h); the samples stored by a timed
// save are removed again, untimed, so today's rows stay as many.
// Usage: spc_relay_bench [--relay PATH]
#include "bench/pair_bench.h"
#include "support/https_test_server.h"
#include "support/relay_child.h"
#include "support/temp_database.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/relay_client.h"
#include "store/relay_store.h"
#include "store/route.h"
#include "store/sql_store.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

const char* const kKey = "bench-key";
const QVariantList kValues{10.0, 10.2, 9.8, 10.4, 10.1};
constexpr int kFirstChar = 101;
constexpr int kChars = 33;  // one per concurrent client, and one more

// The bare minimum on the server side: cpp-httplib over TLS answering a
// fixed reply, with the library's defaults but Nagle's algorithm off (as
// any server answering small requests must: otherwise the reply waits for
// the client's delayed acknowledgement, 40 ms on Linux).
class BareServer {
 public:
  BareServer() {
    const QString d = test_certificate_dir();
    server_ = std::make_unique<httplib::SSLServer>((d + QStringLiteral("/server.pem")).toStdString().c_str(),
                                                   (d + QStringLiteral("/server.key")).toStdString().c_str());
    server_->set_tcp_nodelay(true);
    server_->Post("/api/spc_api.php", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true,"msg":"","data":{"rep_val":10.1,"lot_no":"DT-20260101-01"}})",
                      "application/json; charset=utf-8");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~BareServer() {
    relay_client::drop_connection();
    server_->stop();
    thread_.join();
  }
  QString url() const { return QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(port_); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

qint64 last_group_id() {
  DbConnection c = db_manager::get_connection();
  QSqlQuery q = c.exec(QStringLiteral("SELECT MAX(GROUP_ID) FROM %1").arg(db_manager::tables().group));
  return q.next() ? q.value(0).toLongLong() : 0;
}

void remove_after(qint64 last) {
  DbConnection c = db_manager::get_connection();
  c.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID > ?").arg(db_manager::tables().raw), {last});
  c.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID > ?").arg(db_manager::tables().group), {last});
}

void save(DataStore& store, int char_id) {
  store.save_measurement(char_id, QStringLiteral("DT"), QStringLiteral("bench"), kValues);
}

// A fixed-reply POST of the same size as a save, over the kept connection.
void bare_post(const QString& url, const QString& ca = HttpsTestServer::ca_file()) {
  static const relay_client::Fields form =
      relay_client::envelope(RelayEndpoint::from(db_manager::config()), QStringLiteral("save_measurement"),
                             {{QStringLiteral("char_id"), kFirstChar},
                              {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                              {QStringLiteral("worker_id"), QStringLiteral("bench")},
                              {QStringLiteral("values"), kValues}});
  const relay_client::HttpResponse r = relay_client::post_form(url, form, 10, ca);
  if (r.status != 200) {
    throw std::runtime_error("bare POST failed");
  }
}

// The system's CA bundle with the test CA added: a CA file of the size a
// workstation has.
QString system_bundle_with_test_ca(const QTemporaryDir& dir) {
  const QString path = dir.filePath(QStringLiteral("ca-bundle.pem"));
  QFile out(path);
  QFile system(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  QFile test(HttpsTestServer::ca_file());
  if (!out.open(QIODevice::WriteOnly) || !test.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot write the CA bundle");
  }
  if (system.open(QIODevice::ReadOnly)) {
    out.write(system.readAll());
  }
  out.write(test.readAll());
  return path;
}

void ping() {
  const RelayEndpoint to = RelayEndpoint::from(db_manager::config());
  const relay_client::HttpResponse r =
      relay_client::post_form(to.url, relay_client::envelope(to, QStringLiteral("ping"), {}), 5, to.ca_bundle);
  if (r.status != 200 || !r.body.contains("\"ok\":true")) {
    throw std::runtime_error("ping failed: " + r.body.toStdString());
  }
}

// `clients` threads, each saving through the relay for its own
// characteristic: at most `per_client` saves or until `seconds` went by.
void throughput_row(const std::string& engine, int clients, int per_client, double seconds) {
  const RelayEndpoint relay = RelayEndpoint::from(db_manager::config());
  const qint64 last = last_group_id();
  std::mutex m;
  std::vector<double> latencies;
  std::atomic<int> failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      RelayStore store(relay);  // one store per client thread
      std::vector<double> mine;
      for (int i = 0; i < per_client; ++i) {
        try {
          mine.push_back(pair_bench::time_ms([&store, t] { save(store, kFirstChar + t); }));
        } catch (const SpcError&) {
          ++failures;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
          break;
        }
      }
      relay_client::drop_connection();
      std::lock_guard<std::mutex> lock(m);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  remove_after(last);
  char rate[64];
  char lat[96];
  std::snprintf(rate, sizeof rate, "%.0f saves/s", static_cast<double>(latencies.size()) / wall);
  std::snprintf(lat, sizeof lat, "p50 %s, p99 %s", pair_bench::ms_text(pair_bench::quantile(latencies, 0.5)).c_str(),
                pair_bench::ms_text(pair_bench::quantile(latencies, 0.99)).c_str());
  std::string note = std::to_string(latencies.size()) + " saves";
  if (failures > 0) {
    note += ", " + std::to_string(failures.load()) + " failed";
  }
  pair_bench::print_row("throughput/" + std::to_string(clients),
                        "relay saves, " + std::to_string(clients) + " concurrent clients, " + engine, rate, lat,
                        note, "");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString relay_program = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin/spc-relay"));
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--relay") == 0) {
      relay_program = QString::fromLocal8Bit(argv[i + 1]);
    }
  }
  const Engine engine = qEnvironmentVariableIsEmpty("SPC_TEST_PG_PORT") ? Engine::Sqlite : Engine::PostgreSql;
  const std::string name = engine_name(engine).toStdString();
  try {
    const auto db = TempDatabase::create(engine);
    AppConfig cfg = db->app_config(true);
    db_manager::init(cfg);
    {
      DbConnection c = db_manager::get_connection();
      for (int id = kFirstChar; id < kFirstChar + kChars; ++id) {
        c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, USL, LSL, "
                              "IS_ACTIVE) VALUES (?, 'DT', 'PROCESS', ?, 5, 12, 8, 'Y')")
                   .arg(db_manager::tables().master),
               {id, QStringLiteral("특성 %1").arg(id)});
      }
    }
    const std::unique_ptr<SqlStore> direct = route::direct_store(cfg);
    for (int i = 0; i < 20; ++i) {
      save(*direct, kFirstChar);
    }
    const RelayChild relay(relay_program, db->db(), QString::fromLatin1(kKey));
    const BareServer bare;
    cfg.api_url = relay.url();
    cfg.api_key = QString::fromLatin1(kKey);
    cfg.ca_bundle = HttpsTestServer::ca_file();
    db_manager::init(cfg);
    RelayStore relay_store(RelayEndpoint::from(cfg));
    const qint64 last = last_group_id();

    // Relay save, then direct save: each reset removes the stored sample.
    pair_bench::Result r =
        pair_bench::run({[&] { save(relay_store, kFirstChar); }, [&] { remove_after(last); }},
                        {[&] { save(*direct, kFirstChar); }, [&] { remove_after(last); }});
    pair_bench::print_pair("relay_save/direct", "save through the relay / direct save, " + name, r, "<= 0.6");

    const QString bare_url = bare.url();
    r = pair_bench::run({[&] { save(relay_store, kFirstChar); }, [&] { remove_after(last); }},
                        {[&] { bare_post(bare_url); }, {}});
    pair_bench::print_pair("relay_save/bare", "save through the relay / bare HTTPS POST, " + name, r, "<= 3");

    r = pair_bench::run({ping, {}}, {[&] { bare_post(bare_url); }, {}});
    pair_bench::print_pair("relay_ping/bare", "relay ping / bare HTTPS POST, " + name, r, "");

    // The client's connection handling: a new connection, TLS handshake and
    // CA file load for every request (as each request once did) against
    // the kept connection, with a CA file of a workstation's size.
    const QTemporaryDir ca_dir;
    const QString bundle = system_bundle_with_test_ca(ca_dir);
    r = pair_bench::run({[&] {
                           relay_client::drop_connection();  // a new handle, as each request once made
                           bare_post(bare_url, bundle);
                         },
                         {}},
                        {[&] { bare_post(bare_url, bundle); }, {}});
    pair_bench::print_pair("client/new_vs_kept",
                           "HTTPS POST, new connection each / kept connection (system CA bundle)", r, "");

    throughput_row(name, 8, 200, 6.0);
    throughput_row(name, 32, 60, 8.0);
  } catch (const SpcError& e) {
    std::fprintf(stderr, "relay benchmark: %s\n", e.message().toUtf8().constData());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay benchmark: %s\n", e.what());
    return 1;
  }
  return 0;
}
