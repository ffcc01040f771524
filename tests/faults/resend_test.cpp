// A change whose answer was lost is sent again under its request id and
// stored once: through the real relay behind a proxy that swallows the
// first answer or cuts the first request, through two relays that get the
// same request at the same moment, and on the direct route when the
// connection dies during the commit.
#include "fault_fixture.h"

#include "base/spc_error.h"
#include "store/db_manager.h"
#include "store/relay_client.h"
#include "store/relay_store.h"
#include "store/request_ledger.h"
#include "store/sql_store.h"
#include "support/https_test_server.h"
#include "support/relay_child.h"
#include "support/tcp_proxy.h"
#include "support/temp_database.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

namespace {

const QString kKey = QStringLiteral("fault-key");
const QString kDt = QStringLiteral("DT");
const QString kWorker = QStringLiteral("op01");

class Resend : public FaultTest {
 protected:
  // Same key and CA file as direct, but the port is the proxy's, so the store's requests pass
  // through the fault.
  RelayEndpoint through(const TcpProxy& proxy) const {
    return {QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(proxy.port()), kKey,
            HttpsTestServer::ca_file(), true};
  }
  static RelayEndpoint direct(const RelayChild& relay) {
    return {relay.url(), kKey, HttpsTestServer::ca_file(), true};
  }

  // Save requests the relay carried out, by its log.
  static int saves_logged(const RelayChild& relay) {
    // Counts requests answered ok, not samples stored: a resent copy that the relay recognises
    // adds a line here but no row. The pattern allows exactly one field between action and
    // outcome.
    static const QRegularExpression line(QStringLiteral("action=save_measurement \\S+ outcome=ok"));
    return static_cast<int>(relay.log().count(line));
  }
};

// With the answer swallowed, the relay has already done the save and gets it again, so carried_out
// is 2. With the request cut, only the second copy arrives whole, so it is 1. One sample is stored
// either way.
struct Fault {
  const char* name;
  TcpProxy::Mode mode;
  int carried_out;  // how many copies the relay carries out
  int faults = 1;    // requests the proxy faults
};

TEST_P(Resend, AChangeWhoseAnswerWasLostIsStoredOnce) {
  // The third: the save's answer and then the answer of the ping that asks
  // whether the relay keeps request ids are lost (a relay in a restart).
  for (const Fault& f : {Fault{"answer swallowed", TcpProxy::Mode::DropFirstAnswer, 2},
                         Fault{"request cut", TcpProxy::Mode::CutFirstRequest, 1},
                         Fault{"answer and first ping swallowed", TcpProxy::Mode::DropFirstAnswer, 2, 2}}) {
    SCOPED_TRACE(f.name);
    // The rounds share one database, so each compares with its own starting count; the relay is
    // new each round, so its log starts empty.
    const int before = samples();
    RelayChild relay(QStringLiteral(SPC_RELAY_EXE), db_->db(), kKey);
    TcpProxy proxy(QUrl(relay.url()).port(), f.mode, {}, f.faults);
    RelayStore store(through(proxy));
    // The id is drawn once, outside the store, so the copy sent again inside this call carries the
    // same one.
    const auto [rep, lot] = store.save_measurement(8, kDt, kWorker, {1.25}, QString(), QString(), std::nullopt,
                                                   request_ledger::new_id());
    EXPECT_DOUBLE_EQ(rep, 1.25);
    EXPECT_FALSE(lot.isEmpty());
    // Without this check the round would also pass if no fault had happened.
    EXPECT_EQ(proxy.faults(), f.faults) << "the faults struck";
    EXPECT_EQ(samples(), before + 1);
    EXPECT_EQ(saves_logged(relay), f.carried_out) << relay.log().toStdString();
    // Ends the client's connection while this round's proxy still exists, so the next round does
    // not begin on a dead one.
    relay_client::drop_connection();
  }
}

TEST_P(Resend, AChangeWithoutARequestIdIsNeverSentTwice) {
  RelayChild relay(QStringLiteral(SPC_RELAY_EXE), db_->db(), kKey);
  TcpProxy proxy(QUrl(relay.url()).port(), TcpProxy::Mode::DropFirstAnswer);
  RelayStore store(through(proxy));
  // Without an id the relay could not tell a second copy from a new save, so the client reports
  // the lost answer instead of sending again. The caller sees a failure although the sample is
  // stored, as the count below shows.
  EXPECT_THROW(store.save_measurement(8, kDt, kWorker, {1.25}, QString(), QString(), std::nullopt), relay_client::ExchangeError);
  EXPECT_EQ(proxy.faults(), 1);
  EXPECT_EQ(samples(), 1) << "carried out once; its answer was lost";
  EXPECT_EQ(saves_logged(relay), 1);
  relay_client::drop_connection();
}

TEST_P(Resend, WithoutTheRequestTableAChangeIsNeverSentTwice) {
  {
    // The inner scope closes this connection before the relay starts on the altered database.
    DbConnection c = DbConnection::open(db_->db(), 5);
    c.exec(QStringLiteral("DROP TABLE %1").arg(tables_.request));
  }
  RelayChild relay(QStringLiteral(SPC_RELAY_EXE), db_->db(), kKey);
  TcpProxy proxy(QUrl(relay.url()).port(), TcpProxy::Mode::DropFirstAnswer);
  const RelayEndpoint to = through(proxy);
  RelayStore store(to);
  // An id alone is not enough: the relay has nowhere to record it, so the client must give up as
  // if there were none.
  EXPECT_THROW(store.save_measurement(8, kDt, kWorker, {1.25}, QString(), QString(), std::nullopt,
                                      request_ledger::new_id()),
               relay_client::ExchangeError);
  EXPECT_EQ(samples(), 1);
  EXPECT_EQ(proxy.faults(), 1);
  EXPECT_EQ(saves_logged(relay), 1) << "not sent again: the relay could not have recognised it";
  // An empty optional would fail here too: the relay must have answered with a definite no.
  EXPECT_EQ(relay_client::relay_keeps_request_ids(to), std::optional<bool>(false)) << "its ping says so";
  EXPECT_TRUE(relay.log().contains(tables_.request)) << "the relay names the missing table";
  relay_client::drop_connection();
}

TEST_P(Resend, TwoRelaysGivenTheSameRequestAtOnceStoreOneSample) {
  if (GetParam() == Engine::Sqlite) {
    GTEST_SKIP() << "several relays share a database server, not a file";
  }
  RelayChild first(QStringLiteral(SPC_RELAY_EXE), db_->db(), kKey);
  RelayChild second(QStringLiteral(SPC_RELAY_EXE), db_->db(), kKey);
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    // One id per round, shared by both copies; a new one next round, or that save would be taken
    // for a repeat.
    const QString id = request_ledger::new_id();
    std::pair<double, QString> answers[2];
    QString errors[2];
    std::thread copies[2];
    for (int i = 0; i < 2; ++i) {
      copies[i] = std::thread([&, i] {
        try {
          // Each thread has its own store and writes only its own slot of answers and errors, so
          // no lock is needed; the joins below make the results visible.
          RelayStore store(direct(i == 0 ? first : second));
          answers[i] = store.save_measurement(8, kDt, kWorker, {double(round)}, QString(), QString(),
                                              std::nullopt, id);
        } catch (const SpcError& e) {
          // An exception leaving a thread would end the program, so the message is kept and
          // checked after the joins.
          errors[i] = e.message();
        }
        relay_client::drop_connection();
      });
    }
    // Both joins come before the assertion, because returning from the test with a thread still
    // joinable would end the program.
    copies[0].join();
    copies[1].join();
    ASSERT_TRUE(errors[0].isEmpty() && errors[1].isEmpty())
        << errors[0].toStdString() << " / " << errors[1].toStdString();
    // The copy that stored nothing must still get the same mean and lot number as the one that
    // did.
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(samples(), round + 1);
  }
  // Five rounds with two copies each make 10 answers with outcome ok, against 5 samples.
  EXPECT_EQ(saves_logged(first) + saves_logged(second), 2 * kRounds) << "both relays answered every round";
}

TEST_P(Resend, ACommitWhoseAnswerWasLostIsSettledByItsId) {
  if (GetParam() == Engine::Sqlite) {
    GTEST_SKIP() << "an embedded database has no connection to lose";
  }
  // Only this copy is pointed at the proxy; samples() keeps using the real port, so counting is
  // not disturbed by the fault.
  DatabaseConfig via = db_->db();
  for (const bool with_id : {true, false}) {
    SCOPED_TRACE(with_id ? "with a request id" : "without one");
    const int before = samples();
    TcpProxy proxy(db_->db().port.toInt(), TcpProxy::Mode::DropCommitAnswer);
    via.port = QString::number(proxy.port());
    // The store gets a way to open connections, not a connection, so it can connect again after
    // the loss. via is captured by value, which keeps this round's port. Being declared after the
    // proxy, the store is destroyed before it.
    SqlStore store([via](int timeout_s) { return DbConnection::open(via, timeout_s); }, tables_);
    const QString id = with_id ? request_ledger::new_id() : QString();
    if (with_id) {
      // The call returns normally although the commit's answer never came: the id lets the store
      // find out that the save took effect.
      const auto [rep, lot] = store.save_measurement(8, kDt, kWorker, {2.5}, QString(), QString(), std::nullopt, id);
      EXPECT_DOUBLE_EQ(rep, 2.5);
      EXPECT_FALSE(lot.isEmpty());
    } else {
      EXPECT_THROW(store.save_measurement(8, kDt, kWorker, {2.5}, QString(), QString(), std::nullopt), DbError)
          << "without an id the outcome stays unknown";
    }
    EXPECT_EQ(proxy.faults(), 1) << "the commit's answer was lost";
    // Holds for both rounds, 0 to 1 and then 1 to 2: the save that threw was committed as well.
    EXPECT_EQ(samples(), before + 1) << "the server committed once";
  }
}

SPC_FAULT_ENGINES(Resend);

}  // namespace
