// The station's outbox through the real relay: while connections to the
// relay are refused the window's saves are kept at the station; when the
// relay answers again they are stored in order, once each, with their
// station time, also by a client started again after the first one ended
// with samples in its outbox.
#include "fault_fixture.h"

#include "base/spc_error.h"
#include "store/db_manager.h"
#include "store/outbox.h"
#include "store/relay_client.h"
#include "store/request_ledger.h"
#include "store/route.h"
#include "store/store_client.h"
#include "support/https_test_server.h"
#include "support/relay_child.h"
#include "support/tcp_proxy.h"
#include "support/temp_database.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("outbox-key");

class OutboxRelay : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    relay_ = std::make_unique<RelayChild>(QStringLiteral(SPC_RELAY_EXE), db_->db(), kKey);
    proxy_ = std::make_unique<TcpProxy>(QUrl(relay_->url()).port(), TcpProxy::Mode::Delay);
    ASSERT_TRUE(dir_.isValid());
  }

  std::unique_ptr<StoreClient> new_client() {
    AppConfig cfg = db_->app_config(true);
    cfg.api_url = QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(proxy_->port());
    cfg.api_key = kKey;
    cfg.ca_bundle = HttpsTestServer::ca_file();
    return std::make_unique<StoreClient>(route::worker_store(cfg, true), route::worker_studies(cfg), true,
                                         dir_.filePath(QStringLiteral("outbox_test.sqlite")));
  }

  // Saves value as the window does; true when the sample was kept at the
  // station, false when stored. Fails the test on a failure.
  bool save(StoreClient& client, double value) {
    QObject receiver;
    std::optional<bool> kept;
    client.call(
        &receiver,
        [value](DataStore& s) {
          s.save_measurement(8, QStringLiteral("DT"), QStringLiteral("op01"), {value}, QString(), QString(),
                             std::nullopt, request_ledger::new_id());
          return s.kept_locally();
        },
        [&kept](bool k) { kept = k; }, [](const QString& e) { ADD_FAILURE() << e.toStdString(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return kept.has_value(); }, 30000));
    return kept.value_or(false);
  }

  QList<std::pair<double, QString>> stored() {
    DbConnection c = DbConnection::open(db_->db(), 5);
    QSqlQuery q = c.exec(QStringLiteral("SELECT r.VAL_1, %1 FROM %2 g JOIN %3 r ON g.GROUP_ID = r.GROUP_ID "
                                        "ORDER BY g.GROUP_ID")
                             .arg(c.dialect().datetime_text(QStringLiteral("g.MEASURE_DT")), tables_.group,
                                  tables_.raw));
    QList<std::pair<double, QString>> out;
    while (q.next()) {
      out.append({q.value(0).toDouble(), q.value(1).toString()});
    }
    return out;
  }

  void TearDown() override { relay_client::drop_connection(); }

  std::unique_ptr<RelayChild> relay_;
  std::unique_ptr<TcpProxy> proxy_;
  QTemporaryDir dir_;
};

TEST_P(OutboxRelay, SavesWhileTheRelayRefusesAreStoredInOrderWhenItAnswers) {
  auto client = new_client();
  QSignalSpy counts(client.get(), &StoreClient::outbox_changed);
  proxy_->set_refusing(true);
  const QDateTime measured = QDateTime::currentDateTime();
  EXPECT_TRUE(save(*client, 1.0));
  EXPECT_TRUE(save(*client, 2.0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return client->outbox_queued() == 2; }, 5000));
  EXPECT_TRUE(stored().isEmpty());

  QTest::qWait(2500);  // the outage lasts
  proxy_->set_refusing(false);
  EXPECT_FALSE(save(*client, 3.0)) << "stored, behind the two kept before it";
  ASSERT_TRUE(QTest::qWaitFor([&] { return client->outbox_queued() == 0; }, 5000));
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].first, 1.0);
  EXPECT_EQ(rows[1].first, 2.0);
  EXPECT_EQ(rows[2].first, 3.0);
  const QDateTime first = QDateTime::fromString(rows[0].second, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_LE(first, measured.addSecs(1)) << "the station's time, not the time of forwarding: "
                                        << rows[0].second.toStdString();
  EXPECT_FALSE(counts.isEmpty());
}

TEST_P(OutboxRelay, AClientStartedAgainForwardsWhatTheLastOneKept) {
  {
    auto client = new_client();
    proxy_->set_refusing(true);
    EXPECT_TRUE(save(*client, 1.0));
    EXPECT_TRUE(save(*client, 2.0));
  }  // the program ends with two samples kept
  proxy_->set_refusing(false);
  auto again = new_client();
  // Its first call, whatever it is, starts by forwarding.
  QObject receiver;
  bool loaded = false;
  again->call(
      &receiver, [](DataStore& s) { return s.load_char_master(QStringLiteral("DT")).size(); },
      [&loaded](qsizetype) { loaded = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded && again->outbox_queued() == 0 && stored().size() == 2; },
                              30000));
  EXPECT_EQ(stored()[0].first, 1.0);
  EXPECT_EQ(stored()[1].first, 2.0);
}

SPC_FAULT_ENGINES(OutboxRelay);

}  // namespace
