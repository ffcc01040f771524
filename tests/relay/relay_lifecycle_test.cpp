// The relay over its life: database connections kept per worker, lost and
// found again without a restart, closed at the end; spc-relay stopping on
// SIGTERM with the request in progress answered.
#include "relay_fixture.h"

#include "store/kept_connection.h"
#include "support/https_test_server.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/relay_actions.h"
#include "store/relay_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

class RelayConnections : public RelayInProcess {
 protected:
  // Connections of this process carry an application name of their own
  // (libpq takes it from the environment), so that the backends of this
  // test can be told from those of tests running beside it.
  void SetUp() override {
    app_name_ = QStringLiteral("spc-relay-test-%1").arg(QCoreApplication::applicationPid());
    qputenv("PGAPPNAME", app_name_.toUtf8());
    RelayInProcess::SetUp();
  }
  void TearDown() override {
    RelayInProcess::TearDown();
    qunsetenv("PGAPPNAME");
  }

  // The relay's backends (the test's own connection is left out).
  int relay_backends() {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                                 "AND application_name = ?"),
                  {app_name_});
  }

  int terminate_relay_backends() {
    return scalar(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                 "WHERE pid <> pg_backend_pid() AND application_name = ?"),
                  {app_name_});
  }

  QString app_name_;

  bool load() {
    return call(QStringLiteral("load_char_master"), {{QStringLiteral("prd_grp_1"), QStringLiteral("DT")}}).ok();
  }
};

TEST_P(RelayConnections, WorkersKeepOneConnectionEachAndFindItAgainAfterALoss) {
  const long opened_before = KeptConnection::opened_total();
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(load()) << i;
  }
  // Four workers: at most four connections for forty requests, and they
  // stay open between requests.
  const long opened = KeptConnection::opened_total() - opened_before;
  EXPECT_GE(opened, 1);
  EXPECT_LE(opened, 4);
  const int kept = relay_backends();
  EXPECT_GE(kept, 1);
  EXPECT_LE(kept, 4);

  // The database ends every connection (as a restart does). After a pause
  // the workers check their connection before use and open a new one: no
  // request fails.
  EXPECT_EQ(terminate_relay_backends(), kept);
  std::this_thread::sleep_for(std::chrono::milliseconds(KeptConnection::IDLE_CHECK_MS + 200));
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(load()) << i;
    EXPECT_TRUE(call(QStringLiteral("ping"), {}).ok()) << i;
  }
  // Without the pause a request can meet its worker's lost connection
  // before the database's answer says so: that request fails with a
  // reference, its worker drops the connection, and the next ones succeed.
  EXPECT_GE(terminate_relay_backends(), 1);
  int failed = 0;
  for (int i = 0; i < 20; ++i) {
    failed += load() ? 0 : 1;
  }
  EXPECT_LE(failed, 4);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(load()) << i;
  }

  // Stopping the server closes them.
  server_.reset();
  int left = relay_backends();
  for (int i = 0; i < 50 && left > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = relay_backends();
  }
  EXPECT_EQ(left, 0);
}

// A worker's connection lost under it (the database restarted, the link
// cut) is an outage, whatever the driver calls it: the answer is the
// relay's outage text, on which a station keeps its sample, never a
// database error with a reference. Reads, a save's transaction and the
// account actions alike.
TEST_P(RelayConnections, ALostConnectionIsAnOutageAnswerNeverADatabaseError) {
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    const auto t = db_manager::table_set(db_->db(), true);
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, COLLECT_TYPE, "
                          "USL, LSL, UNIT, IS_ACTIVE) VALUES (101, 'DT', 'PROCESS', '체결 토크', 5, 'MANUAL', 12, 8, "
                          "'Nm', 'Y')")
               .arg(t.master));
    c.exec(QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, IS_ACTIVE) "
                          "VALUES ('op01', '김', 'x', 'DT', 'N', 'Y')")
               .arg(t.user));
  }
  struct Case {
    const char* action;
    FieldList fields;
  };
  const std::vector<Case> cases = {
      {"load_char_master", {{QStringLiteral("prd_grp_1"), QStringLiteral("DT")}}},
      {"save_measurement",
       {{QStringLiteral("char_id"), QStringLiteral("101")},
        {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
        {QStringLiteral("worker_id"), QStringLiteral("op01")},
        {QStringLiteral("values"), QStringLiteral("[10.0, 10.2]")}}},
      {"update_user_status", {{QStringLiteral("user_id"), QStringLiteral("op01")}, {QStringLiteral("is_active"), QStringLiteral("N")}}},
      {"get_all_users", {}},
  };
  const QString outage = QString::fromUtf8(relay_actions::DB_UNREACHABLE_TEXT);
  int met_the_loss = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    for (int round = 0; round < 3; ++round) {
      // Every worker holds a connection (those that met the last loss open
      // a new one once their pause is over), then the database ends them
      // all; the next requests come before a worker would check its
      // connection.
      int oks = 0;
      for (int i = 0; i < 200 && oks < 8; ++i) {
        const RelayAnswer ping = call(QStringLiteral("ping"), {});
        oks = ping.ok() ? oks + 1 : 0;
        if (!ping.ok()) {
          EXPECT_EQ(ping.msg().toStdString(), outage.toStdString());
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      ASSERT_EQ(oks, 8);
      ASSERT_GE(terminate_relay_backends(), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (int i = 0; i < 8; ++i) {
        const RelayAnswer a = call(QLatin1String(c.action), c.fields);
        if (!a.ok()) {
          EXPECT_EQ(a.msg().toStdString(), outage.toStdString());
          met_the_loss += a.msg() == outage ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GE(met_the_loss, 4) << "requests met the lost connections";
  for (const QString& line : log_lines()) {
    EXPECT_FALSE(line.startsWith(QStringLiteral("database-error"))) << line.toStdString();
    if (line.startsWith(QStringLiteral("database-unreachable"))) {
      std::printf("%s\n", line.toStdString().c_str());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RelayConnections, ::testing::Values(Engine::PostgreSql),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

// SIGTERM while a save waits for the database: the save is carried out and
// answered, new connections are no longer taken, the program ends with 0.
TEST(RelayProgram, StopsCleanlyOnSigtermAnsweringTheRequestInProgress) {
  const auto db = TempDatabase::create(Engine::Sqlite);
  {
    DbConnection c = DbConnection::open(db->db(), 5);
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                          "COLLECT_TYPE, USL, LSL, UNIT, IS_ACTIVE) "
                          "VALUES (101, 'DT', 'PROCESS', '체결 토크', 5, 'MANUAL', 12, 8, 'Nm', 'Y')")
               .arg(db_manager::table_set(db->db(), true).master));
  }
  RelayProcess relay(db->db());
  const relay_client::Fields save{{QStringLiteral("action"), QStringLiteral("save_measurement")},
                                  {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                                  {QStringLiteral("test_mode"), QStringLiteral("true")},
                                  {QStringLiteral("char_id"), 101},
                                  {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                                  {QStringLiteral("worker_id"), QStringLiteral("op01")},
                                  {QStringLiteral("values"), QVariantList{10.0, 10.2}}};

  // The test holds the database's write lock, so the save waits inside a
  // worker.
  DbConnection lock = DbConnection::open(db->db(), 5);
  lock.exec(QStringLiteral("BEGIN IMMEDIATE"));
  std::atomic<bool> answered{false};
  QByteArray answer;
  std::thread client([&] {
    try {
      answer = relay_client::post_form(relay.url(), save, 20, relay.ca_file()).body;
    } catch (const SpcError& e) {
      answer = e.message().toUtf8();
    }
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_FALSE(answered);
  ASSERT_EQ(::kill(static_cast<pid_t>(relay.pid()), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(relay.running()) << "the request in progress is not cut off";
  EXPECT_FALSE(answered);
  // No new connections meanwhile.
  EXPECT_THROW(relay_client::post_form(relay.url(), save, 3, relay.ca_file()), SpcError);

  lock.exec(QStringLiteral("ROLLBACK"));
  client.join();
  EXPECT_TRUE(answer.contains("\"ok\":true")) << answer.constData();
  EXPECT_EQ(relay.terminate(10000), 0);
  {
    QSqlQuery q = lock.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db_manager::table_set(db->db(), true).group));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
  }
  const QString log = relay.log();
  EXPECT_TRUE(log.contains(QStringLiteral(" stopping signal=15\n"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral(" request client=127.0.0.1 action=save_measurement test_mode=true "
                                          "outcome=ok duration_ms=")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral(" stopped requests=1 "))) << log.toStdString();
}

// A request that outlasts the drain time (the database does not answer)
// does not keep the relay from ending: it ends with 0 after drain_timeout.
TEST(RelayProgram, SigtermEndsWithinTheDrainTimeWhateverARequestWaitsFor) {
  const auto db = TempDatabase::create(Engine::Sqlite);
  RelayProcess relay(db->db(), {QStringLiteral("drain_timeout = 1")});
  const relay_client::Fields save{{QStringLiteral("action"), QStringLiteral("register_user")},
                                  {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                                  {QStringLiteral("test_mode"), QStringLiteral("true")},
                                  {QStringLiteral("user_id"), QStringLiteral("op09")},
                                  {QStringLiteral("user_name"), QStringLiteral("김")},
                                  {QStringLiteral("password"), QString(64, QLatin1Char('a'))},
                                  {QStringLiteral("is_admin"), QStringLiteral("N")}};
  DbConnection lock = DbConnection::open(db->db(), 5);
  lock.exec(QStringLiteral("BEGIN IMMEDIATE"));  // the registration waits inside a worker
  std::thread client([&] {
    try {
      relay_client::post_form(relay.url(), save, 20, relay.ca_file());
    } catch (const SpcError&) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(relay.terminate(10000), 0);
  const qint64 took = t.elapsed();
  lock.exec(QStringLiteral("ROLLBACK"));
  client.join();
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 4000) << "ended after the drain time, not after the request";
  EXPECT_TRUE(relay.log().contains(QStringLiteral("requests_unfinished=yes"))) << relay.log().toStdString();
}

// psqlODBC, as Debian configures it (CommLog=1 in its odbcinst.ini entry),
// writes a line into psqlodbc_<program>_<user><pid>.log in the temporary
// folder each time a process's last open connection closes. A relay that
// opened a connection per request grew that file by a line per request;
// with its workers' connections kept open it stays put.
TEST(RelayProgram, DriverLogGetsNoLinePerRequest) {
  const auto db = TempDatabase::create(Engine::PostgreSql);
  RelayProcess relay(db->db());
  const qint64 pid = relay.pid();
  const auto driver_log_lines = [pid] {
    const QString suffix = QString::number(pid) + QStringLiteral(".log");
    int lines = 0;
    for (const QFileInfo& f : QDir(QDir::tempPath()).entryInfoList({QStringLiteral("psqlodbc_*.log")}, QDir::Files)) {
      const QString name = f.fileName();
      if (name.endsWith(suffix) && !name.at(name.size() - suffix.size() - 1).isDigit()) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly)) {
          lines += file.readAll().count('\n');
        }
      }
    }
    return lines;
  };
  const int at_start = driver_log_lines();
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    const relay_client::Fields form{{QStringLiteral("action"), i % 2 == 0 ? QStringLiteral("ping")
                                                                          : QStringLiteral("load_char_master")},
                                    {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                                    {QStringLiteral("test_mode"), QStringLiteral("true")},
                                    {QStringLiteral("prd_grp_1"), QStringLiteral("DT")}};
    ASSERT_TRUE(relay_client::post_form(relay.url(), form, 10, relay.ca_file()).body.contains("\"ok\":true")) << i;
  }
  const int after_requests = driver_log_lines();
  EXPECT_EQ(relay.terminate(10000), 0);
  std::printf("[ figures ] driver log lines of spc-relay: %d at start, %d after %d requests, %d after stop\n",
              at_start, after_requests, kRequests, driver_log_lines());
  EXPECT_EQ(after_requests, at_start);
  EXPECT_LE(driver_log_lines(), at_start + 1);
}

}  // namespace

