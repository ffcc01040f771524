// The relay's cost: a save_measurement round trip through the relay
// against a bare POST to the same server answering a fixed reply (both over
// a fresh HTTPS connection per request, as the client sends them), and the
// throughput of save_measurement with 8 concurrent clients. Runs on the
// PostgreSQL cluster of scripts/bench, or on SQLite when there is none.
#include "relay/grr_store.h"
#include "relay/relay_server.h"
#include "relay/relay_service.h"
#include "support/https_test_server.h"
#include "support/temp_database.h"

#include "core/db_connection.h"
#include "core/db_manager.h"
#include "core/relay_client.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

const char* const kKey = "bench-key";

struct Setup {
  std::unique_ptr<TempDatabase> db;
  std::unique_ptr<RelayService> service;
  std::unique_ptr<RelayServer> relay;
  std::unique_ptr<RelayServer> fixed;
};
Setup* g = nullptr;

RelayServer::Settings settings(int threads) {
  const QString certs = test_certificate_dir();
  RelayServer::Settings s;
  s.cert = certs + QStringLiteral("/server.pem");
  s.key = certs + QStringLiteral("/server.key");
  s.threads = threads;
  return s;
}

relay_client::Fields save_form(int char_id) {
  return {{QStringLiteral("action"), QStringLiteral("save_measurement")},
          {QStringLiteral("api_key"), QString::fromLatin1(kKey)},
          {QStringLiteral("test_mode"), QStringLiteral("true")},
          {QStringLiteral("char_id"), char_id},
          {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
          {QStringLiteral("worker_id"), QStringLiteral("bench")},
          {QStringLiteral("lot_no"), QString()},
          {QStringLiteral("memo"), QString()},
          {QStringLiteral("prod"), QString()},
          {QStringLiteral("values"), QVariantList{10.0, 10.2, 9.8, 10.4, 10.1}}};
}

void post(const RelayServer& server, const relay_client::Fields& form, benchmark::State& state) {
  const relay_client::HttpResponse r =
      relay_client::post_form(server.url(), form, 10, HttpsTestServer::ca_file());
  if (r.status != 200 || !r.body.contains("\"ok\":true")) {
    state.SkipWithError(r.body.constData());
  }
}

void BM_FixedReply(benchmark::State& state) {
  const auto form = save_form(101);
  for (auto _ : state) {
    post(*g->fixed, form, state);
  }
}

void BM_SaveMeasurement(benchmark::State& state) {
  // Each client thread its own characteristic, as on a line.
  const auto form = save_form(101 + state.thread_index());
  for (auto _ : state) {
    post(*g->relay, form, state);
  }
  state.SetItemsProcessed(state.iterations());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      times[r.run_name.function_name] = r.GetAdjustedRealTime();
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) {
        rates[r.run_name.function_name] = it->second;
      }
    }
  }
  std::map<std::string, double> times;
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Engine engine =
      qEnvironmentVariableIsEmpty("SPC_TEST_PG_PORT") ? Engine::Sqlite : Engine::PostgreSql;
  std::printf("relay benchmark on %s\n", engine_name(engine).toStdString().c_str());
  Setup setup;
  g = &setup;
  setup.db = TempDatabase::create(engine);
  {
    DbConnection c = DbConnection::open(setup.db->db(), 5);
    grr_store::create_schema(c, setup.db->db());
    const auto t = db_manager::table_set(setup.db->db(), true);
    for (int id = 101; id < 101 + 16; ++id) {
      c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, USL, LSL, "
                            "IS_ACTIVE) VALUES (?, 'DT', 'PROCESS', ?, 5, 12, 8, 'Y')")
                 .arg(t.master),
             {id, QStringLiteral("특성 %1").arg(id)});
    }
  }
  setup.service = std::make_unique<RelayService>(setup.db->db(), QString::fromLatin1(kKey));
  setup.relay = std::make_unique<RelayServer>(
      settings(8), [](const RelayRequest& r) { return g->service->handle(r); });
  setup.relay->start();
  const QByteArray fixed_reply(R"({"ok":true,"msg":"","data":{"rep_val":10.1,"lot_no":"DT-20260101-01"}})");
  setup.fixed = std::make_unique<RelayServer>(settings(8), [&](const RelayRequest&) { return fixed_reply; });
  setup.fixed->start();

  benchmark::RegisterBenchmark("fixed_reply", BM_FixedReply)->Unit(benchmark::kMillisecond)->MinTime(2.0);
  benchmark::RegisterBenchmark("save_measurement", BM_SaveMeasurement)
      ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
  benchmark::RegisterBenchmark("save_measurement_8_clients", BM_SaveMeasurement)
      ->Unit(benchmark::kMillisecond)->MinTime(3.0)->Threads(8)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto t = [&](const char* n) { return reporter.times.count(n) ? reporter.times[n] : 0.0; };
  std::printf("\nrelay figures (%s)\n", engine_name(engine).toStdString().c_str());
  if (t("fixed_reply") > 0 && t("save_measurement") > 0) {
    std::printf("%-58s %6.2f\n", "save_measurement round trip / fixed-reply round trip",
                t("save_measurement") / t("fixed_reply"));
  }
  const auto r = reporter.rates.find("save_measurement_8_clients");
  if (r != reporter.rates.end()) {
    std::printf("%-58s %6.0f saves/s\n", "throughput, 8 concurrent clients", r->second);
  }
  setup.fixed.reset();
  setup.relay.reset();
  setup.service.reset();
  setup.db.reset();
  return 0;
}
