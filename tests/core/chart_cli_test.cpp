// spc-client --chart-data: the control chart as JSON through the run's
// route, run as a real process on a SQLite file and against an HTTPS relay.
#include "configuration/app_config.h"
#include "store/data_logic.h"
#include "store/db_manager.h"
#include "store/route.h"
#include "store/sql_store.h"
#include "support/https_test_server.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Standard output stays raw bytes for the JSON parser; standard error is decoded, because the
// checks look for Korean text in it.
struct ProcessResult {
  int code;
  QByteArray out;
  QString err;
};

// Runs the client as a separate process and waits for it at most 30 seconds. A timeout is recorded
// as a failure but does not stop the test, since a function that returns a value cannot use
// ASSERT.
ProcessResult run(const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A directory set in the environment of whoever runs the tests must not compete with the
  // --config-dir given in args.
  env.remove(QStringLiteral("SPC_CONFIG_DIR"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(SPC_CLIENT_BIN), args);
  EXPECT_TRUE(p.waitForFinished(30000));
  return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
}

// The same for the database tool. It inherits the environment unchanged, and its callers name the
// configuration file with --config.
ProcessResult run_db(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(SPC_DB_BIN), args);
  EXPECT_TRUE(p.waitForFinished(30000));
  return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
}

// A failed ASSERT leaves only this function, and the caller carries on. The file is flushed and
// closed when f goes out of scope, before a child process reads it.
void write(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Output that is not JSON is printed with the failure and yields an empty object, so later
// look-ups find nothing instead of crashing.
QJsonObject json_of(const ProcessResult& r) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(r.out, &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << r.out.toStdString();
  return doc.object();
}

// Gives each test its own directory with a configuration, a SQLite file made by the database tool,
// and two characteristics with samples and events.
class ChartCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = dir_.filePath(QStringLiteral("config.ini"));
    // The relative database path puts the file beside config.ini. The window of 3 is smaller than
    // the four samples stored for 101, so the tests can see the oldest one left out.
    write(ini_, "[DATABASE]\nengine = sqlite\npath = spc.sqlite\n[MODE]\ntest_mode = off\n"
                "[CHART]\nsubgroups = 3\ntests = 1, 2\n");
    // The tool creates the tables, so it has to run before the INSERT below.
    const ProcessResult r = run_db({QStringLiteral("--config"), ini_, QStringLiteral("create")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Seed through the services of this process on the same file.
    db_manager::init(app_config::load(ini_));
    DbConnection c = db_manager::get_connection();
    // 101 has samples of five and both limits, which gives an Xbar-R chart with Cp. 102 has single
    // values and no USL, which gives an I-MR chart with a one-sided capability.
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                          "USL, LSL, UNIT, IS_ACTIVE) VALUES "
                          "(101, 'DT', 'PROCESS', '체결 토크', 5, 12, 8, 'Nm', 'Y'), "
                          "(102, 'DT', 'PROCESS', '무게', 1, NULL, 4, 'g', 'Y')")
               .arg(db_manager::tables().master));
    // Means 10.8, 10, 10.4 and 11, with ranges 2, 2, 2 and 0. The first sample falls outside the
    // window of three.
    const QList<QVariantList> five = {{10.0, 11.0, 12.0, 11.0, 10.0},
                                      {9.0, 10.0, 11.0, 10.0, 10.0},
                                      {10.0, 10.0, 10.0, 10.0, 12.0},
                                      {11.0, 11.0, 11.0, 11.0, 11.0}};
    const std::unique_ptr<DataStore> store = route::direct_store(db_manager::config());
    for (const QVariantList& v : five) {
      store->save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), v);
    }
    for (double v : {5.0, 7.0}) {
      store->save_measurement(102, QStringLiteral("DT"), QStringLiteral("op01"), {v});
    }
    // Events of the first sample (outside a window of three) and of the newest.
    const QList<StoredSample> stored = store->load_recent_samples(101, 4);  // oldest first
    store->open_event(stored.front().group_id, 101, QStringLiteral("SPEC"), {});
    store->open_event(stored.back().group_id, 101, QStringLiteral("RULE"), {1});
  }

  QStringList args(const QStringList& more) const {
    return QStringList{QStringLiteral("--config-dir"), dir_.path()} + more;
  }

  // Removed with the fixture. Each test builds a new one, so a test may delete the database
  // without harming the others.
  QTemporaryDir dir_;
  QString ini_;
};

TEST_F(ChartCli, PrintsTheChartOfTheNewestSamples) {
  const ProcessResult r = run(args({QStringLiteral("--chart-data"), QStringLiteral("101")}));
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Figures as stored values are kept (six decimals), not as a double's
  // every digit ("9.934639999999998").
  static const QRegularExpression long_decimal(QStringLiteral("[0-9]\\.[0-9]{7,}"));
  // Searches the printed text, because parsing it to a double would hide how many digits were
  // written.
  EXPECT_FALSE(QString::fromUtf8(r.out).contains(long_decimal)) << r.out.toStdString();
  const QJsonObject o = json_of(r);
  EXPECT_EQ(o[QStringLiteral("char_id")].toInt(), 101);
  EXPECT_EQ(o[QStringLiteral("chart")].toString(), QStringLiteral("Xbar-R"));
  const QJsonArray points = o[QStringLiteral("points")].toArray();
  // Stops the test on a wrong count, since the points are indexed below.
  ASSERT_EQ(points.size(), 3) << "[CHART] subgroups = 3";
  // The newest three samples, oldest first: means 10, 10.4, 11; ranges 2, 2, 0.
  const double x[] = {10.0, 10.4, 11.0};
  const double range[] = {2.0, 2.0, 0.0};
  for (int i = 0; i < 3; ++i) {
    const QJsonObject p = points[i].toObject();
    EXPECT_NEAR(p[QStringLiteral("x")].toDouble(), x[i], 1e-9) << i;
    EXPECT_NEAR(p[QStringLiteral("r")].toDouble(), range[i], 1e-9) << i;
    EXPECT_EQ(p[QStringLiteral("n")].toInt(), 5);
    EXPECT_TRUE(p[QStringLiteral("ucl")].isDouble() && p[QStringLiteral("r_lcl")].isDouble());
    // The ranges 2, 2 and 0 average 4/3, printed as 1.333333.
    EXPECT_NEAR(p[QStringLiteral("r_cl")].toDouble(), 4.0 / 3.0, 5e-6) << "d2(5)·σ̂, R̄ at equal sizes";
    EXPECT_TRUE(p[QStringLiteral("rules")].isArray());
    // Nineteen characters is the length of a date and time down to the second, as in 2026-03-01
    // 08:00:00.
    EXPECT_EQ(p[QStringLiteral("measure_dt")].toString().size(), 19);
  }
  EXPECT_LT(points[0][QStringLiteral("group_id")].toInteger(), points[2][QStringLiteral("group_id")].toInteger());
  // The window's events: the newest sample's, open; the one of a sample
  // before the window is left out.
  const QJsonArray events = o[QStringLiteral("events")].toArray();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0][QStringLiteral("group_id")].toInteger(), points[2][QStringLiteral("group_id")].toInteger());
  EXPECT_EQ(events[0][QStringLiteral("state")].toString(), QStringLiteral("open"));
  EXPECT_EQ(events[0][QStringLiteral("kind")].toString(), QStringLiteral("RULE"));
  EXPECT_EQ(events[0][QStringLiteral("rules")].toArray(), (QJsonArray{1}));
  // Printed to six decimals: within half of the sixth.
  EXPECT_NEAR(o[QStringLiteral("center")].toDouble(), 31.4 / 3.0, 5e-7);
  // 2.326 is d2 for samples of five. Each range is divided by it first and the results are then
  // averaged: (0.859845 + 0.859845 + 0) / 3 = 0.573230. Leaving out the zero range would give
  // 0.859845.
  EXPECT_NEAR(o[QStringLiteral("sigma_within")].toDouble(), (2.0 / 2.326 + 2.0 / 2.326 + 0.0) / 3.0, 5e-7)
      << "the sample with a range of 0 counts too, with n = 5";
  const QJsonObject cap = o[QStringLiteral("capability")].toObject();
  EXPECT_EQ(cap[QStringLiteral("usl")].toDouble(), 12.0);
  EXPECT_EQ(cap[QStringLiteral("lsl")].toDouble(), 8.0);
  EXPECT_TRUE(cap[QStringLiteral("cp")].isDouble() && cap[QStringLiteral("ppk")].isDouble());

  // --last overrides the 3 from [CHART], and asking for more than is stored is no error: the two
  // samples come back as two points.
  const ProcessResult last = run(args({QStringLiteral("--chart-data"), QStringLiteral("102"),
                                       QStringLiteral("--last"), QStringLiteral("5")}));
  ASSERT_EQ(last.code, 0) << last.err.toStdString();
  const QJsonObject imr = json_of(last);
  EXPECT_EQ(imr[QStringLiteral("chart")].toString(), QStringLiteral("I-MR"));
  const QJsonArray ip = imr[QStringLiteral("points")].toArray();
  ASSERT_EQ(ip.size(), 2);
  // Has to be null and not 0, which would read as two equal neighbouring values. The second point
  // has |7 - 5| = 2.
  EXPECT_TRUE(ip[0][QStringLiteral("r")].isNull()) << "the first I-MR point has no moving range";
  EXPECT_EQ(ip[1][QStringLiteral("r")].toDouble(), 2.0);
  const QJsonObject icap = imr[QStringLiteral("capability")].toObject();
  EXPECT_TRUE(icap[QStringLiteral("usl")].isNull());
  EXPECT_TRUE(icap[QStringLiteral("cp")].isNull()) << "one-sided: no Cp";
  // One limit is enough for Cpk, which here comes from the distance to the LSL.
  EXPECT_TRUE(icap[QStringLiteral("cpk")].isDouble());
}

TEST_F(ChartCli, FailuresGoToStandardError) {
  struct Case {
    const char* what;
    QStringList more;
    int code;
    QString err;
  };
  // Exit code 2 stands for an argument that cannot be used, 1 for a well-formed request that
  // fails.
  const Case cases[] = {
      {"unknown characteristic", {QStringLiteral("--chart-data"), QStringLiteral("999")}, 1,
       QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID 999")},
      {"CHAR_ID not a number", {QStringLiteral("--chart-data"), QStringLiteral("abc")}, 2,
       QStringLiteral("--chart-data 값은 정수 CHAR_ID여야 합니다: 'abc'")},
      {"K out of range",
       {QStringLiteral("--chart-data"), QStringLiteral("101"), QStringLiteral("--last"), QStringLiteral("0")},
       2, QStringLiteral("--last 값은 1 이상 1000 이하의 정수여야 합니다: '0'")},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run(args(c.more));
    EXPECT_EQ(r.code, c.code) << c.what;
    // A program that reads the JSON from standard output must not find error text there.
    EXPECT_TRUE(r.out.isEmpty()) << c.what;
    EXPECT_TRUE(r.err.contains(c.err)) << c.what << ": " << r.err.toStdString();
  }
  // No route: the database file is gone and no relay is configured.
  QFile::remove(dir_.filePath(QStringLiteral("spc.sqlite")));
  // SQLite can create a missing file on opening. The expected connection error shows that the
  // client does not go on with a new, empty database.
  const ProcessResult r = run(args({QStringLiteral("--chart-data"), QStringLiteral("101")}));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_TRUE(r.err.contains(QStringLiteral("DB 연결 실패"))) << r.err.toStdString();
}

TEST(ChartCliDemo, TheDemoDatabaseHasAHistoryToChart) {
  QTemporaryDir dir;
  write(dir.filePath(QStringLiteral("config.ini")), "[DATABASE]\nengine = sqlite\npath = demo.sqlite\n");
  const ProcessResult made = run_db({QStringLiteral("--config"), dir.filePath(QStringLiteral("config.ini")),
                                     QStringLiteral("create"), QStringLiteral("--demo")});
  ASSERT_EQ(made.code, 0) << made.err.toStdString();
  // Asks for more than the thirty samples expected, so that the count shows the whole history; the
  // default window of 25 would cut it.
  const ProcessResult r = run({QStringLiteral("--config-dir"), dir.path(), QStringLiteral("--chart-data"),
                               QStringLiteral("101"), QStringLiteral("--last"), QStringLiteral("40")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject o = json_of(r);
  const QJsonArray points = o[QStringLiteral("points")].toArray();
  EXPECT_EQ(points.size(), 30) << "thirty days, none of them today";
  EXPECT_EQ(points[0][QStringLiteral("n")].toInt(), 5);
  // The first ten characters are the date, and ISO dates compare as text in calendar order.
  EXPECT_LT(points[29][QStringLiteral("measure_dt")].toString().left(10),
            QDate::currentDate().toString(Qt::ISODate));
  // Around the target with a tenth of the tolerance as sigma: Cp near 1.67.
  EXPECT_NEAR(o[QStringLiteral("capability")][QStringLiteral("cp")].toDouble(), 1.67, 0.4);
}

TEST(ChartCliRelay, TakesTheRelayRouteWhenTheDatabaseIsAway) {
  // Answers by action with fixed data. Actions without a branch, such as the ping and
  // load_ooc_events, get ok with null data, which the client must take as no events.
  HttpsTestServer server([](const HttpsTestServer::Form& f) {
    const QString action = f.value(QStringLiteral("action"));
    if (action == QLatin1String("load_char_record")) {
      return HttpsTestServer::Reply{
          200, R"({"ok":true,"data":{"char_id":7,"char_type":"PROCESS","char_name":"x","sample_size":1,)"
               R"("collect_type":"MANUAL","usl":20,"lsl":0,"target":null,"unit":"","use_weight_ref":false}})"};
    }
    // Three single values an hour apart: mean 11, moving ranges 2 and 1.
    if (action == QLatin1String("load_recent_samples")) {
      return HttpsTestServer::Reply{
          200, R"({"ok":true,"data":[{"group_id":1,"measure_dt":"2026-03-01 08:00:00","vals":[10],"rep_val":10},)"
               R"({"group_id":2,"measure_dt":"2026-03-01 09:00:00","vals":[12],"rep_val":12},)"
               R"({"group_id":3,"measure_dt":"2026-03-01 10:00:00","vals":[11],"rep_val":11}]})"};
    }
    // The limit set starts at 09:00, exactly when the second sample was taken, and has no end. Its
    // centre 10 and sigma 0.5 differ from the window's own figures, so the checks can tell which
    // of them was used.
    if (action == QLatin1String("load_control_plan")) {
      return HttpsTestServer::Reply{
          200, R"({"ok":true,"data":{"interval_min":30,"sets":[{"set_id":5,"char_id":7,"chart":"I-MR","center":10,)"
               R"("sigma_within":0.5,"r_center":0.564,"effective_from":"2026-03-01 09:00:00","ended_at":null,)"
               R"("baseline":{"from":"2026-02-01 08:00:00","to":"2026-02-28 08:00:00","subgroups":25,"excluded":0},)"
               R"("reason":"기준","by":"qe01"}]}})"};
    }
    return HttpsTestServer::Reply{200, R"({"ok":true,"data":null})"};
  });
  QTemporaryDir dir;
  // The SQLite file does not exist, so the direct route fails and the relay is tried. ca_bundle
  // names the test server's own authority, without which its certificate would not verify.
  write(dir.filePath(QStringLiteral("config.ini")),
        QStringLiteral("[DATABASE]\nengine = sqlite\npath = missing.sqlite\n[API]\nurl = %1\n"
                       "api_key = relay-key\nca_bundle = %2\n")
            .arg(server.url(), HttpsTestServer::ca_file())
            .toUtf8());
  const ProcessResult r = run({QStringLiteral("--config-dir"), dir.path(), QStringLiteral("--chart-data"),
                               QStringLiteral("7")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject o = json_of(r);
  EXPECT_EQ(o[QStringLiteral("chart")].toString(), QStringLiteral("I-MR"));
  EXPECT_EQ(o[QStringLiteral("points")].toArray().size(), 3);
  // The chart's own figures still come from the window, although a fixed set exists: (10 + 12 +
  // 11) / 3 = 11 and (2 + 1) / 2 = 1.5.
  EXPECT_DOUBLE_EQ(o[QStringLiteral("center")].toDouble(), 11.0);
  EXPECT_DOUBLE_EQ(o[QStringLiteral("r_center")].toDouble(), 1.5);
  // The relay's limit set judges the points from its start on.
  const QJsonObject limits = o[QStringLiteral("limits")].toObject();
  EXPECT_EQ(limits[QStringLiteral("kind")].toString(), QStringLiteral("fixed"));
  EXPECT_EQ(limits[QStringLiteral("set_id")].toInt(), 5);
  const QJsonArray points = o[QStringLiteral("points")].toArray();
  // The first sample, at 08:00, is older than the set and so belongs to none.
  EXPECT_TRUE(points[0][QStringLiteral("limit_set")].isNull());
  EXPECT_DOUBLE_EQ(points[0][QStringLiteral("cl")].toDouble(), 11.0) << "the window's own";
  // The start counts as inside, so the sample at 09:00 is judged by the set too. Its upper limit
  // is 10 + 3 × 0.5 = 11.5.
  for (int i : {1, 2}) {
    EXPECT_EQ(points[i][QStringLiteral("limit_set")].toInt(), 5) << i;
    EXPECT_DOUBLE_EQ(points[i][QStringLiteral("cl")].toDouble(), 10.0) << i;
    EXPECT_DOUBLE_EQ(points[i][QStringLiteral("ucl")].toDouble(), 11.5) << i;
  }
  // By the window's own limits 12 would pass: 11 + 3 × 1.5 / 1.128 is about 14.99. The flag
  // therefore comes from the set.
  EXPECT_EQ(points[1][QStringLiteral("rules")].toArray(), (QJsonArray{1})) << "12 beyond the set's UCL 11.5";
  const auto reqs = server.requests();
  // An exact count, so a repeated or extra request fails the test. It also guards the indexing
  // below.
  ASSERT_EQ(reqs.size(), 5u);  // ping, the characteristic, the samples, their limit sets, their events
  EXPECT_EQ(reqs[3].value(QStringLiteral("action")), QStringLiteral("load_control_plan"));
  EXPECT_EQ(reqs[4].value(QStringLiteral("action")), QStringLiteral("load_ooc_events"));
  // The events can be asked for only after the samples, because the oldest sample's group id is
  // what limits them.
  EXPECT_EQ(reqs[4].value(QStringLiteral("from_group_id")), QStringLiteral("1")) << "from the window's oldest sample";
  EXPECT_TRUE(o[QStringLiteral("events")].toArray().isEmpty());
  EXPECT_EQ(reqs[2].value(QStringLiteral("action")), QStringLiteral("load_recent_samples"));
  // Neither --last nor a [CHART] section is given in this run.
  EXPECT_EQ(reqs[2].value(QStringLiteral("limit")), QStringLiteral("25")) << "the default window";
  EXPECT_EQ(reqs[2].value(QStringLiteral("char_id")), QStringLiteral("7"));
}

}  // namespace
