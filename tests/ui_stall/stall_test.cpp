// How long the UI thread waits on a slow or silent link to the relay: the
// real spc-relay over the test's database, a TCP proxy between it and the
// client that delays every answer by 300 ms (a link outside the plant) or
// takes the connection and never answers. Each test measures the same
// request twice: once as a store call on the UI thread (how the windows
// worked before), once through the windows and their store client; a
// [figures] line reports both.
#include "base/spc_error.h"
#include "store/db_manager.h"
#include "store/relay_store.h"
#include "store/route.h"
#include "store/store_client.h"
#include "support/https_test_server.h"
#include "support/modal_answerer.h"
#include "support/relay_child.h"
#include "support/tcp_proxy.h"
#include "support/tick_gaps.h"
#include "support/ui_fixture.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTableWidget>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <cstdio>

namespace {

constexpr auto kLinkDelay = std::chrono::milliseconds(300);
const QString kKey = QStringLiteral("stall-key");

class StallTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    add_user(QStringLiteral("op01"), QStringLiteral("pw"), QStringLiteral("DT"));
    add_char(11, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("길이"), 1);
    relay_ = std::make_unique<RelayChild>(QStringLiteral(SPC_RELAY_EXE), db_->db(), kKey);
  }

  // The client's configuration with the relay behind a proxy in mode.
  AppConfig behind_proxy(TcpProxy::Mode mode) {
    proxy_ = std::make_unique<TcpProxy>(QUrl(relay_->url()).port(), mode, kLinkDelay);
    AppConfig cfg = db_manager::config();
    cfg.api_url = QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(proxy_->port());
    cfg.api_key = kKey;
    cfg.ca_bundle = HttpsTestServer::ca_file();
    return cfg;
  }

  // Logs op01 in through a login window on client; returns the window's
  // error text when the login fails, or null when the window closed.
  static std::optional<QString> login_through_window(StoreClient& client, auth_manager::Session& session,
                                                     qint64* longest_gap) {
    auto* window = new LoginWindow(RunContext{db_manager::config(), client, session});  // deletes itself when closed
    const QPointer<LoginWindow> alive(window);
    window->show();
    window->findChild<QLineEdit*>(QStringLiteral("inp_id"))->setText(QStringLiteral("op01"));
    window->findChild<QLineEdit*>(QStringLiteral("inp_pw"))->setText(QStringLiteral("pw"));
    auto* button = window->findChild<QPushButton*>(QStringLiteral("btn_login"));
    auto* error = window->findChild<QLabel*>(QStringLiteral("lbl_error"));
    TickGaps gaps;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isEnabled()) << "no second login while one is out";
    EXPECT_EQ(button->text(), QStringLiteral("확인 중..."));
    const bool ended = QTest::qWaitFor(
        [&] { return alive.isNull() || (!error->text().isEmpty() && button->isEnabled()); }, 20000);
    *longest_gap = gaps.longest();
    EXPECT_TRUE(ended);
    if (alive.isNull()) {
      return std::nullopt;
    }
    const QString text = error->text();
    window->close();
    return text;
  }

  std::unique_ptr<RelayChild> relay_;
  std::unique_ptr<TcpProxy> proxy_;
};

// Logs op01 in with a store call on the UI thread, as the login window did
// before; *gap is the longest pause of the UI thread meanwhile.
DataStore::Login blocking_login(const AppConfig& cfg, qint64* gap) {
  RelayStore blocking(RelayEndpoint::from(cfg));
  TickGaps ticks;
  const DataStore::Login login = blocking.authenticate(QStringLiteral("op01"), QStringLiteral("pw"));
  QCoreApplication::processEvents();
  *gap = ticks.longest();
  return login;
}

// Digits differ from one time-out to the next ("after 8001 milliseconds").
QString without_digits(QString text) { return text.remove(QRegularExpression(QStringLiteral("[0-9]+"))); }

TEST_F(StallTest, LoginOverASlowLinkKeepsTheWindowRunning) {
  const AppConfig cfg = behind_proxy(TcpProxy::Mode::Delay);

  qint64 gap_before = 0;
  const DataStore::Login direct = blocking_login(cfg, &gap_before);
  ASSERT_TRUE(direct.ok) << direct.message.toStdString();

  StoreClient client(route::worker_store(cfg, true), route::worker_studies(cfg), true);
  qint64 gap_after = 0;
  EXPECT_EQ(login_through_window(client, session(), &gap_after), std::nullopt) << "logged in";
  EXPECT_TRUE(session().logged_in);
  std::printf("[figures] login over a 300 ms link: longest UI gap %lld ms on the UI thread, %lld ms "
              "through the store client\n",
              static_cast<long long>(gap_before), static_cast<long long>(gap_after));
  EXPECT_GE(gap_before, 300) << "the blocking call waited for the link";
  EXPECT_LT(gap_after, 50);
}

TEST_F(StallTest, LoginToASilentRelayEndsWithTheTimeOutText) {
  const AppConfig cfg = behind_proxy(TcpProxy::Mode::Hold);

  qint64 gap_before = 0;
  const DataStore::Login direct = blocking_login(cfg, &gap_before);
  ASSERT_FALSE(direct.ok);

  StoreClient client(route::worker_store(cfg, true), route::worker_studies(cfg), true);
  qint64 gap_after = 0;
  const std::optional<QString> error = login_through_window(client, session(), &gap_after);
  ASSERT_TRUE(error.has_value()) << "the login failed";
  EXPECT_EQ(without_digits(*error), without_digits(direct.message)) << error->toStdString();
  EXPECT_TRUE(error->startsWith(QStringLiteral("API 오류: "))) << error->toStdString();
  EXPECT_FALSE(session().logged_in);
  std::printf("[figures] login to a relay that never answers: longest UI gap %lld ms on the UI "
              "thread, %lld ms through the store client (%s)\n",
              static_cast<long long>(gap_before), static_cast<long long>(gap_after),
              error->toUtf8().constData());
  EXPECT_GE(gap_before, 7000) << "the blocking call waited for the time-out";
  EXPECT_LT(gap_after, 50);
}

// A characteristic change and a single save in the main window over the slow
// link: the window keeps running, the save button is disabled and says the
// sample is being saved, and the sample is stored once.
TEST_F(StallTest, CharacteristicChangeAndSaveOverASlowLinkKeepTheWindowRunning) {
  const AppConfig cfg = behind_proxy(TcpProxy::Mode::Delay);
  login(QStringLiteral("op01"), QStringLiteral("pw"));

  // Before: the same loads and the save as store calls on the UI thread.
  RelayStore relay(RelayEndpoint::from(cfg));
  DataStore& blocking = relay;
  TickGaps before;
  ASSERT_EQ(blocking.load_char_master(QStringLiteral("DT")).size(), 1);
  blocking.load_today_records(11);
  blocking.load_recent_samples(11, 25);
  QCoreApplication::processEvents();
  const qint64 change_before = before.longest();
  before.restart();
  blocking.save_measurement(11, QStringLiteral("DT"), QStringLiteral("op01"), {5.0});
  blocking.load_recent_samples(11, 25);
  blocking.load_today_records(11);
  QCoreApplication::processEvents();
  const qint64 save_before = before.longest();

  StoreClient client(route::worker_store(cfg, true), route::worker_studies(cfg), true);
  client.set_actor(QStringLiteral("op01"));
  ModalAnswerer boxes;  // answers any box, so that the test sees it instead of hanging
  auto* window = new MainWindow(run_on(client));  // deletes itself when closed
  window->show();
  const auto settle = [&client] { return QTest::qWaitFor([&client] { return client.pending() == 0; }, 20000); };
  const auto pick = [&](const char* name, const QVariant& data) {
    auto* combo = window->findChild<QComboBox*>(QString::fromLatin1(name));
    ASSERT_NE(combo, nullptr) << name;
    const int i = combo->findData(data);
    ASSERT_GE(i, 0) << name;
    combo->setCurrentIndex(i);
  };

  TickGaps gaps;
  pick("cmb_prd", QStringLiteral("DT"));
  ASSERT_TRUE(settle());
  pick("cmb_type", QStringLiteral("PROCESS"));
  pick("cmb_char", 11);
  EXPECT_GT(client.pending(), 0) << "the history and chart load after the change";
  ASSERT_TRUE(settle());
  const qint64 change_after = gaps.longest();
  EXPECT_EQ(window->findChild<QTableWidget*>(QStringLiteral("hist_table"))->rowCount(), 1);

  pick("cmb_inst", QStringLiteral("INST_MANUAL"));
  window->findChild<QRadioButton*>(QStringLiteral("rb_manual"))->click();
  ASSERT_TRUE(settle());
  process_events();
  auto* value = window->findChild<QLineEdit*>(QStringLiteral("inp_val1"));
  auto* save = window->findChild<QPushButton*>(QStringLiteral("btn_save_n1"));
  auto* alert = window->findChild<QLabel*>(QStringLiteral("lbl_alert"));
  ASSERT_TRUE(value != nullptr && save != nullptr && alert != nullptr);
  value->setText(QStringLiteral("5.5"));
  gaps.restart();
  save->click();
  EXPECT_FALSE(save->isEnabled());
  EXPECT_EQ(alert->text(), QStringLiteral("저장 중…"));
  save->click();  // disabled: no second save
  const QPointer<QPushButton> save_alive(save);
  ASSERT_TRUE(settle());
  const qint64 save_after = gaps.longest();
  ASSERT_FALSE(save_alive.isNull()) << "the layout stays";
  EXPECT_TRUE(save->isEnabled());
  EXPECT_TRUE(alert->text().startsWith(QStringLiteral("✅"))) << alert->text().toStdString();
  EXPECT_EQ(text_of(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = 11").arg(db_manager::tables().raw)),
            QStringLiteral("2"))
      << "the blocking save and the window's one save";
  window->close();
  for (const auto& box : boxes.seen()) {
    ADD_FAILURE() << "unexpected box: " << box.text.toStdString();
  }

  std::printf("[figures] characteristic change over a 300 ms link: longest UI gap %lld ms on the UI "
              "thread, %lld ms through the store client; single save: %lld ms, %lld ms\n",
              static_cast<long long>(change_before), static_cast<long long>(change_after),
              static_cast<long long>(save_before), static_cast<long long>(save_after));
  EXPECT_GE(change_before, 300);
  EXPECT_GE(save_before, 300);
  EXPECT_LT(change_after, 50);
  EXPECT_LT(save_after, 50);
}

// The verdict of a save over the slow link comes one round trip after
// Enter: the save's answer carries it, nothing else is asked for before it
// shows (the chart and the history follow).
TEST_F(StallTest, TheVerdictOfASaveFollowsOneRoundTripAfterEnter) {
  const AppConfig cfg = behind_proxy(TcpProxy::Mode::Delay);
  login(QStringLiteral("op01"), QStringLiteral("pw"));
  StoreClient client(route::worker_store(cfg, true), route::worker_studies(cfg), true);
  client.set_actor(QStringLiteral("op01"));
  ModalAnswerer boxes;
  auto* window = new MainWindow(run_on(client));  // deletes itself when closed
  window->show();
  const auto settle = [&client] { return QTest::qWaitFor([&client] { return client.pending() == 0; }, 20000); };
  for (const auto& [name, data] : {std::pair<const char*, QVariant>{"cmb_prd", QStringLiteral("DT")},
                                   {"cmb_type", QStringLiteral("PROCESS")},
                                   {"cmb_char", 11},
                                   {"cmb_inst", QStringLiteral("INST_MANUAL")}}) {
    auto* combo = window->findChild<QComboBox*>(QString::fromLatin1(name));
    ASSERT_NE(combo, nullptr) << name;
    combo->setCurrentIndex(combo->findData(data));
    ASSERT_TRUE(settle());
  }
  window->findChild<QRadioButton*>(QStringLiteral("rb_manual"))->click();
  ASSERT_TRUE(settle());
  process_events();
  auto* value = window->findChild<QLineEdit*>(QStringLiteral("inp_val1"));
  auto* alert = window->findChild<QLabel*>(QStringLiteral("lbl_alert"));
  ASSERT_TRUE(value != nullptr && alert != nullptr);

  // Requests the relay logged, by action.
  const auto requests = [this] {
    return static_cast<int>(relay_->log().count(QStringLiteral(" action=")));
  };
  const auto saves = [this] {
    return static_cast<int>(relay_->log().count(QStringLiteral(" action=save_measurement")));
  };
  value->setText(QStringLiteral("5.5"));
  value->setFocus();
  const int before = requests();
  QElapsedTimer clock;
  clock.start();
  QTest::keyClick(value, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alert->text().startsWith(QStringLiteral("✅")); }, 10000))
      << alert->text().toStdString();
  const qint64 shown_after = clock.elapsed();
  const int asked = requests() - before;
  ASSERT_TRUE(settle());
  const int asked_in_all = requests() - before;
  window->close();
  for (const auto& box : boxes.seen()) {
    ADD_FAILURE() << "unexpected box: " << box.text.toStdString();
  }
  std::printf("[figures] save over a 300 ms link: verdict after %lld ms, %d relay request(s) before it, %d in "
              "all with the chart and history\n",
              static_cast<long long>(shown_after), asked, asked_in_all);
  EXPECT_EQ(saves(), 1);
  EXPECT_EQ(asked, 1) << "the save alone before the verdict";
  EXPECT_GE(shown_after, kLinkDelay.count());
  EXPECT_LT(shown_after, 2 * kLinkDelay.count()) << "one round trip, not one per request";
}

}  // namespace
