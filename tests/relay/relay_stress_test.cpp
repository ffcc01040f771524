// Many clients at once and many malformed requests, through the client's
// own HTTPS code (libcurl): every save stored exactly once, every answer a
// JSON object, nothing stored for a refused request, the relay still
// answering afterwards. Each prints its figures.
#include "relay_fixture.h"

#include "support/https_test_server.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/kept_connection.h"
#include "store/relay_client.h"
#include "store/request_ledger.h"
#include "relay/form_body.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

class RelayStress : public RelayInProcess {
 protected:
  void adjust(RelayServer::Settings& s) override {
    // Fewer than the 32 clients of the first test, so requests have to queue for a worker.
    s.threads = 8;  // the default
  }

  void SetUp() override {
    RelayInProcess::SetUp();
    const auto t = db_manager::table_set(db_->db(), true);
    DbConnection c = DbConnection::open(db_->db(), 5);
    // Two ids let the saves alternate, so the load covers both writers on the same characteristic
    // and writers on different ones.
    for (int id : {101, 102}) {
      c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                            "COLLECT_TYPE, USL, LSL, UNIT, IS_ACTIVE) "
                            "VALUES (?, 'DT', 'PROCESS', '체결 토크', 5, 'MANUAL', 12, 8, 'Nm', 'Y')")
                 .arg(t.master),
             {id});
    }
  }

  relay_client::HttpResponse send(const relay_client::Fields& form) {
    return relay_client::post_form(relay_routes::api_url(*server_), form, 30, HttpsTestServer::ca_file());
  }

  // A complete save: five values to match the SAMPLE_SIZE of 5, all between the limits of 8 and
  // 12. The values are a list here and are turned into text by whichever test sends them.
  static relay_client::Fields save_form(int char_id) {
    return {{QStringLiteral("action"), QStringLiteral("save_measurement")},
            {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
            {QStringLiteral("test_mode"), QStringLiteral("true")},
            {QStringLiteral("char_id"), char_id},
            {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
            {QStringLiteral("worker_id"), QStringLiteral("load")},
            {QStringLiteral("lot_no"), QString()},
            {QStringLiteral("memo"), QString()},
            {QStringLiteral("prod"), QString()},
            {QStringLiteral("values"), QVariantList{10.0, 10.2, 9.8, 10.4, 10.1}}};
  }

  // The table name is placed in the text because SQL cannot bind an identifier as a parameter. The
  // names passed in come from table_set().
  int rows(const QString& table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)); }
};

TEST_P(RelayStress, ConcurrentClientsStoreEverySaveExactlyOnce) {
  const auto t = db_manager::table_set(db_->db(), true);
  // One save before the load shows how many raw rows a save creates, so the totals below do not
  // depend on how the values are laid out.
  ASSERT_TRUE(send(save_form(101)).body.contains("\"ok\":true"));
  const int raw_per_save = rows(t.raw);
  // With zero rows per save the later check on the raw table would compare 0 with 0 and pass
  // without values.
  ASSERT_GT(raw_per_save, 0);

  // 32 clients × 10 saves are 320, and the one made above brings the expected number of samples to
  // 321.
  constexpr int kClients = 32;
  constexpr int kSaves = 10;
  // Guards the vector of latencies, which the threads append to. The failure count is atomic and
  // needs no lock.
  std::mutex m;
  std::vector<qint64> latencies;
  std::atomic<int> failed{0};
  QElapsedTimer wall;
  wall.start();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value because the loop changes it while the threads run.
    // The rest is captured by reference and stays alive until the joins below.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kSaves; ++i) {
        QElapsedTimer one;
        one.start();
        bool ok = false;
        // An exception leaving a thread function ends the whole process through std::terminate, so
        // a failed request is caught here and counted instead.
        try {
          // Even clients save to 101 and odd ones to 102.
          ok = send(save_form(101 + c % 2)).body.contains("\"ok\":true");
        } catch (const SpcError&) {
        }
        // Read before the lock is taken, so that waiting for the other threads' bookkeeping is not
        // counted as latency.
        const qint64 ms = one.elapsed();
        failed += ok ? 0 : 1;
        std::lock_guard<std::mutex> lock(m);
        latencies.push_back(ms);
      }
    });
  }
  // Joined before anything is read: from here on the vector has no other user and every save has
  // been answered.
  for (std::thread& th : clients) {
    th.join();
  }
  const qint64 wall_ms = wall.elapsed();
  // Sorted so that a percentile can be taken by position.
  std::sort(latencies.begin(), latencies.end());
  EXPECT_EQ(failed.load(), 0);
  // Equality catches both errors: a lost save makes the count too low, and one stored twice makes
  // it too high.
  EXPECT_EQ(rows(t.group), 1 + kClients * kSaves);
  EXPECT_EQ(rows(t.raw), (1 + kClients * kSaves) * raw_per_save);
  // No sample without its values and no values without their sample.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 g WHERE NOT EXISTS "
                                  "(SELECT 1 FROM %2 r WHERE r.GROUP_ID = g.GROUP_ID)")
                       .arg(t.group, t.raw)),
            0);
  // A failed save records its latency too, so there are 320 entries: p50 is at index 160 and p99
  // at 320 × 99 / 100 = 316 in whole numbers. The wall time is raised to at least 1 ms to avoid
  // dividing by zero.
  std::printf("[ figures ] %s: %d clients x %d saves: %d failed, %.0f saves/s, latency p50 %lld ms, p99 %lld ms\n",
              engine_name(GetParam()).toUtf8().constData(), kClients, kSaves, failed.load(),
              kClients * kSaves * 1000.0 / static_cast<double>(std::max<qint64>(wall_ms, 1)),
              static_cast<long long>(latencies[latencies.size() / 2]),
              static_cast<long long>(latencies[latencies.size() * 99 / 100]));
}

// 32 workers saving at once, each on its own kept connection, as the
// relay's pool runs them, with no HTTPS between to spread them out: on
// SQLite the writers take turns instead of competing for the file's lock
// until some give up with "database is locked".
TEST_P(RelayStress, WorkersSavingAtOnceAllGetTheirTurn) {
  const auto t = db_manager::table_set(db_->db(), true);
  // 32 workers × 40 saves are 1280 samples. No save is made beforehand, so this is the exact count
  // expected at the end.
  constexpr int kWorkers = 32;
  constexpr int kSaves = 40;
  std::atomic<int> failed{0};
  // Guards the failure text, since a QString may not be assigned from two threads at once.
  std::mutex m;
  QString first_failure;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      // Taken inside the thread, so each worker has its own connection and keeps it for all its
      // saves. The shared pointer must outlive the loop, which passes on just the raw pointer.
      const std::shared_ptr<KeptConnection> kept = service_->worker_scope();
      FormFields form;
      // The service is called without HTTP, so the form has to hold what would arrive after
      // decoding: plain strings, with the list of values written out as JSON text.
      for (const auto& [key, value] : save_form(101 + w % 2)) {
        form.insert(key, value.typeId() == QMetaType::QVariantList
                             ? QStringLiteral("[10.0,10.2,9.8,10.4,10.1]")
                             : value.toString());
      }
      for (int i = 0; i < kSaves; ++i) {
        // A new id each time makes each pass a request of its own. With one id for all passes they
        // could be taken for repeats of a single save, and the count below would fall short.
        form.insert(QStringLiteral("request_id"), request_ledger::new_id());
        const QJsonObject answer = service_->answer(form, QStringLiteral("127.0.0.1"), nullptr, kept.get());
        // A refusal is an ordinary answer with ok set to false, so its message is kept to explain
        // a failing count.
        if (!answer.value(QStringLiteral("ok")).toBool()) {
          ++failed;
          std::lock_guard<std::mutex> lock(m);
          first_failure = answer.value(QStringLiteral("msg")).toString();
        }
      }
    });
  }
  for (std::thread& th : workers) {
    th.join();
  }
  EXPECT_EQ(failed.load(), 0) << first_failure.toStdString();
  EXPECT_EQ(rows(t.group), kWorkers * kSaves);
}

// Requests built from valid ones by a seeded generator: fields dropped,
// doubled or replaced by hostile values, bodies cut or padded with random
// bytes. None of these actions changes anything except a save, so the
// stored samples must be exactly the saves that were answered ok.
TEST_P(RelayStress, MalformedRequestsGetAJsonAnswerAndStoreNothing) {
  // Twelve actions drawn evenly, so about 1000 / 12 ≈ 83 requests ask for a save. The rest check
  // that nothing else leaves a sample behind.
  const QStringList actions = {
      QStringLiteral("ping"),           QStringLiteral("authenticate"),
      QStringLiteral("load_char_master"), QStringLiteral("load_today_records"),
      QStringLiteral("save_measurement"), QStringLiteral("fetch_reference"),
      QStringLiteral("find_all_char_ids_by_name"), QStringLiteral("grr_get_study_operators"),
      QStringLiteral("grr_authenticate_operator"), QStringLiteral("grr_post_measurement"),
      QStringLiteral("grr_get_progress"), QStringLiteral("drop_tables")};
  // Every field any of these actions reads, with a value that would pass.
  const relay_client::Fields valid = {
      {QStringLiteral("char_id"), QStringLiteral("101")},   {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
      {QStringLiteral("worker_id"), QStringLiteral("op01")}, {QStringLiteral("values"), QStringLiteral("[10.0,10.2]")},
      {QStringLiteral("user_id"), QStringLiteral("op01")},  {QStringLiteral("password"), QString(64, QLatin1Char('a'))},
      {QStringLiteral("study_code"), QStringLiteral("GRR-1")}, {QStringLiteral("study_id"), QStringLiteral("1")},
      {QStringLiteral("operator_id"), QStringLiteral("op01")}, {QStringLiteral("pin"), QStringLiteral("123456")},
      {QStringLiteral("part_no"), QStringLiteral("1")},     {QStringLiteral("trial_no"), QStringLiteral("1")},
      {QStringLiteral("measured_value"), QStringLiteral("5")}, {QStringLiteral("prod"), QStringLiteral("P-1")},
      {QStringLiteral("char_name"), QStringLiteral("체결 토크")}, {QStringLiteral("memo"), QString()},
      {QStringLiteral("lot_no"), QString()}};
  // The values aim at different limits: quoting, an embedded NUL, a number beyond the range of a
  // double (1e309), one beyond 64 bits, JSON of the wrong shape, and 600 characters for columns
  // that may hold fewer. "102" is an existing characteristic, so a request altered with it can
  // still be a valid save.
  const QStringList hostile = {QString(),
                               QStringLiteral("'"),
                               QStringLiteral("' OR '1'='1"),
                               QStringLiteral("101") + QChar(0),
                               QStringLiteral("NaN"),
                               QStringLiteral("1e309"),
                               QStringLiteral("-1"),
                               QStringLiteral("99999999999999999999"),
                               QStringLiteral("[1,2,3,4,5,6,7,8,9,10,11]"),
                               QStringLiteral("[\"inf\", null]"),
                               QStringLiteral("{\"a\":1}"),
                               QStringLiteral("102"),
                               QStringLiteral("false"),
                               QString(600, QChar(0xD55C)),
                               QString::fromUtf8("\xe2\x80\xae\xef\xbf\xbf")};
  // The fixed seed gives the same requests on each run, so the index printed by a failed check
  // leads back to the same request. Adding or removing a draw changes all those after it.
  QRandomGenerator rng(20261215);
  const auto pick = [&rng](const QStringList& l) { return l.at(static_cast<int>(rng.bounded(l.size()))); };
  // Returns a position in the form, from 0 to size - 1, so the form must not be empty. It never
  // is: the fields are added before the first draw.
  const auto any = [&rng](const relay_client::Fields& f) {
    return static_cast<size_t>(rng.bounded(static_cast<int>(f.size())));
  };

  constexpr int kRequests = 1000;
  int ok_saves = 0;
  int answered_ok = 0;
  int status_413 = 0;
  int database_errors = 0;
  int server_errors = 0;
  for (int i = 0; i < kRequests; ++i) {
    // These three fields can be hit by the changes below like the others. The key may be lost, and
    // test_mode may become "false", which sends a save to the live tables.
    relay_client::Fields form{{QStringLiteral("action"), pick(actions)},
                              {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                              {QStringLiteral("test_mode"), QStringLiteral("true")}};
    form.insert(form.end(), valid.begin(), valid.end());
    // Up to two hostile values, then at most one change of form.
    for (int n = static_cast<int>(rng.bounded(3)); n > 0; --n) {
      // Two draws may land on the same field, and the later value then replaces the earlier one.
      form[any(form)].value = pick(hostile);
    }
    // Eight outcomes, of which 0, 1, 3 and 4 always act, 2 acts one time in four, and 5 to 7 leave
    // the form as it is. Many requests therefore differ from a valid one in their values alone.
    const int mutation = static_cast<int>(rng.bounded(8));
    if (mutation == 0) {
      form.push_back(form[any(form)]);  // a field twice
    } else if (mutation == 1) {
      form.erase(form.begin() + static_cast<std::ptrdiff_t>(any(form)));  // one left out
    } else if (mutation == 2 && rng.bounded(4) == 0) {
      // Each Hangul character takes three UTF-8 bytes, and percent-encoding makes nine of them:
      // 25000 × 9 = 225,000 bytes. Sent rarely, as it is by far the largest body.
      form.push_back({QStringLiteral("pad"), QString(25000, QChar(0xD55C))});  // over max_body
    }
    // The changes above act on fields and those below on bytes, so the form is encoded between
    // them. That way the cut or the junk can fall inside a percent escape.
    QByteArray body = relay_client::encode_form(form);
    if (mutation == 3) {
      // The + 1 makes both ends possible, from an empty body to one not cut at all.
      body.truncate(static_cast<int>(rng.bounded(body.size() + 1)));
    } else if (mutation == 4) {
      // 0 to 63 bytes of any value, put in without encoding, so the parser also meets bytes no
      // encoder would produce.
      QByteArray junk(static_cast<int>(rng.bounded(64)), '\0');
      for (char& c : junk) {
        c = static_cast<char>(rng.bounded(256));
      }
      body.insert(static_cast<int>(rng.bounded(body.size() + 1)), junk);
    }
    const RelayAnswer a = post_raw(body);
    // A refusal by the service still has status 200 and says so in the JSON; 413 is left to the
    // body bound. The check is fatal, so the run stops at the first bad request and prints its
    // index.
    ASSERT_TRUE(a.status == 200 || a.status == 413) << i << ": HTTP " << a.status;
    status_413 += a.status == 413 ? 1 : 0;
    // The type is checked as well as the presence, because a missing ok would read as false and
    // pass for a refusal.
    ASSERT_TRUE(a.body.value(QStringLiteral("ok")).isBool()) << i;
    ASSERT_TRUE(a.body.value(QStringLiteral("msg")).isString()) << i;
    server_errors += a.msg().contains(QStringLiteral("내부 오류")) ? 1 : 0;
    database_errors += a.msg().contains(QStringLiteral("데이터베이스 오류")) ? 1 : 0;
    if (a.ok()) {
      ++answered_ok;
      const QJsonObject data = a.data().toObject();
      // The answer does not name its action, so a save is recognised by having both rep_val and
      // lot_no in its data.
      ok_saves += data.contains(QStringLiteral("rep_val")) && data.contains(QStringLiteral("lot_no")) ? 1 : 0;
    }
  }
  const auto live = db_manager::table_set(db_->db(), false);
  const auto test = db_manager::table_set(db_->db(), true);
  // Both table sets are counted because a changed test_mode can direct a save to the live one.
  // More rows than ok answers would mean that a refused request was stored.
  EXPECT_EQ(rows(live.group) + rows(test.group), ok_saves);
  EXPECT_EQ(rows(live.user) + rows(test.user), 0);
  // Internal errors must not occur, whereas database errors are just reported in the figures.
  EXPECT_EQ(server_errors, 0);
  // The same server must still answer a plain request after all of this.
  EXPECT_TRUE(call(QStringLiteral("ping"), {}).ok());
  // The refused number is whatever was not answered ok, so it includes the 413 answers.
  std::printf("[ figures ] %s: %d malformed requests: %d answered ok (%d of them saves, all stored), %d refused "
              "(%d with 413, %d database errors), %d internal errors\n",
              engine_name(GetParam()).toUtf8().constData(), kRequests, answered_ok, ok_saves,
              kRequests - answered_ok, status_413, database_errors, server_errors);
}

SPC_RELAY_ENGINES(RelayStress);

}  // namespace
