// The login window, the account list and start-up's connection test against
// a relay that answers late or not at all: the UI thread keeps running its
// events while a request is out, the control that started it is disabled
// and says so, and a refused connection ends with the texts the screens
// have always shown.
#include "base/spc_error.h"
#include "store/db_manager.h"
#include "store/route.h"
#include "store/store_client.h"
#include "support/https_test_server.h"
#include "support/modal_answerer.h"
#include "support/tick_gaps.h"
#include "support/ui_fixture.h"
#include "ui/admin_window.h"
#include "ui/connecting_window.h"
#include "ui/login_window.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

using Reply = HttpsTestServer::Reply;

const char kLogin[] =
    R"({"ok":true,"data":{"user_name":"김작업","prd_grp_1":"DT","is_admin":"N"}})";
// The adjacent literals join into one JSON text. u1 comes first and is active, and the account
// test relies on both: it selects row 0 and switches that account off.
const char kUsers[] =
    R"({"ok":true,"data":[{"user_id":"u1","user_name":"이름u1","prd_grp_1":"DT","is_admin":"N",)"
    R"("is_active":"Y","reg_dt":"2024-01-02 08:00:00","last_login":""},)"
    R"({"user_id":"u2","user_name":"이름u2","prd_grp_1":"AIO","is_admin":"N","is_active":"N",)"
    R"("reg_dt":"2024-01-01 08:00:00","last_login":""}]})";

// Runs an HTTPS server inside the test and points real store clients at it. Each answer is held
// back by delay_ms_, which gives a test time to look at a window while its request is out.
// TickGaps records the longest pause between events on the UI thread; a call that waited for the
// relay there would stretch it to about the delay, far beyond the 50 ms allowed.
class SlowRelayTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    server_ = std::make_unique<HttpsTestServer>([this](const HttpsTestServer::Form& f) {
      const QString action = f.value(QStringLiteral("action"));
      const int delay = delay_ms_;
      if (action == QLatin1String("authenticate")) {
        return Reply{200, kLogin, delay};
      }
      if (action == QLatin1String("get_all_users")) {
        return Reply{200, kUsers, delay};
      }
      if (action == QLatin1String("ping")) {
        return Reply{200, R"({"ok":true})", delay};
      }
      // Any other action, update_user_status among them, succeeds without data.
      return Reply{200, R"({"ok":true,"data":null})", delay};
    });
  }

  // The run's configuration with the relay at url (and a database file
  // that does not exist).
  AppConfig relay_config(const QString& url) const {
    AppConfig cfg = db_manager::config();
    cfg.db.engine = Engine::Sqlite;
    // With no database file the direct route cannot succeed, so the relay alone decides the
    // outcome.
    cfg.db.path = config_dir_.filePath(QStringLiteral("missing.sqlite"));
    cfg.api_url = url;
    cfg.api_key = QStringLiteral("relay-key");
    // The client has to trust the test server's own certificate authority, or the TLS handshake
    // would fail.
    cfg.ca_bundle = HttpsTestServer::ca_file();
    return cfg;
  }

  // A client whose data store is the relay at url.
  std::unique_ptr<StoreClient> relay_client(const QString& url) const {
    const AppConfig cfg = relay_config(url);
    // worker_store() returns something to call that makes the store, not the store itself; the
    // refused-relay test calls it directly.
    return std::make_unique<StoreClient>(route::worker_store(cfg, true), route::worker_studies(cfg), true);
  }

  // A relay address nobody listens at any more: connecting is refused at once.
  static QString closed_url() {
    // The address is copied into the return value before the server is destroyed at the end of
    // this function, so the caller gets a port that has just been closed.
    const HttpsTestServer gone([](const auto&) { return Reply{}; });
    return gone.url();
  }

  // Counts since the server started, so a test that repeats an action has to compare against an
  // earlier count.
  int requests(const char* action) const {
    const auto all = server_->requests();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [action](const HttpsTestServer::Form& f) {
      return f.value(QStringLiteral("action")) == QLatin1String(action);
    }));
  }

  template <typename T>
  static T* child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  // Long enough to stand clear of the 50 and 100 ms bounds in the tests. Atomic, so the server's
  // handler may read it from another thread.
  std::atomic<int> delay_ms_{300};
  std::unique_ptr<HttpsTestServer> server_;
};

TEST_F(SlowRelayTest, LoginWaitsForTheRelayWithoutBlockingTheWindow) {
  const auto client = relay_client(server_->url());
  auto* window = new LoginWindow(run_on(*client));  // deletes itself when closed
  // The window deletes itself after a successful login; this pointer turning null is how the test
  // notices.
  const QPointer<LoginWindow> alive(window);
  bool announced = false;
  QObject::connect(window, &LoginWindow::logged_in, [&announced] { announced = true; });
  window->show();
  EXPECT_TRUE(child<QLabel>(*window, "lbl_footer")->text().endsWith(QStringLiteral("외부망 API 중계")));
  auto* id = child<QLineEdit>(*window, "inp_id");
  auto* pw = child<QLineEdit>(*window, "inp_pw");
  auto* button = child<QPushButton>(*window, "btn_login");
  id->setText(QStringLiteral("op01"));
  pw->setText(QStringLiteral("pw"));

  // Started before the click, so a click that blocked would count as a gap.
  const TickGaps gaps;
  QElapsedTimer t;
  t.start();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_LT(t.elapsed(), 100) << "the click returns before the relay answers";
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), QStringLiteral("확인 중..."));
  EXPECT_TRUE(id->isReadOnly());
  EXPECT_TRUE(pw->isReadOnly());
  // Enter in the password field starts no second login while one is out.
  QTest::keyClick(pw, Qt::Key_Return);
  // After about 100 ms of the relay's 300 the answer is still out, so the window must be open and
  // unchanged.
  QTest::qWait(100);
  ASSERT_FALSE(alive.isNull());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), QStringLiteral("확인 중..."));
  EXPECT_FALSE(session().logged_in);

  // From here on the window and its children id, pw and button are gone and must not be touched.
  ASSERT_TRUE(QTest::qWaitFor([&alive] { return alive.isNull(); }, 10000)) << "closes after the answer";
  // Shows that the login really waited for the delayed answer.
  EXPECT_GE(t.elapsed(), 300);
  EXPECT_TRUE(announced);
  EXPECT_TRUE(session().logged_in);
  EXPECT_EQ(session().user_name, QStringLiteral("김작업"));
  // One request in all, although Enter was pressed as well as the button.
  EXPECT_EQ(requests("authenticate"), 1);
  EXPECT_LT(gaps.longest(), 50) << "the UI thread never waited on the relay";
}

TEST_F(SlowRelayTest, AccountListAndChangesWaitWithoutBlockingTheWindow) {
  const auto client = relay_client(server_->url());
  TickGaps gaps;
  QElapsedTimer t;
  // Started before the window is built, since the list may be requested while it is being
  // constructed; the lower bound of 300 ms counts from there.
  t.start();
  AdminWindow dialog(run_on(*client));
  dialog.show();
  gaps.restart();  // from here on the window only waits for the relay
  auto* loading = child<QLabel>(dialog, "lbl_list_loading");
  auto* refresh = child<QPushButton>(dialog, "btn_refresh");
  auto* toggle = child<QPushButton>(dialog, "btn_toggle");
  auto* table = child<QTableWidget>(dialog, "tbl_users");
  EXPECT_TRUE(loading->isVisible());
  EXPECT_EQ(loading->text(), QStringLiteral("불러오는 중…"));
  EXPECT_FALSE(refresh->isEnabled());
  refresh->click();  // disabled: no second request

  ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, 10000));
  EXPECT_GE(t.elapsed(), 300);
  EXPECT_FALSE(loading->isVisible());
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_EQ(requests("get_all_users"), 1);

  // A switch: its button is disabled until the change and the list it
  // reloads have come back.
  table->selectRow(0);
  // Makes sure the selected row is the active account, as the confirmation and the result text
  // below depend on it.
  ASSERT_EQ(table->item(0, 0)->text(), QStringLiteral("u1"));
  ModalAnswerer answerer({QMessageBox::Yes});  // switching off is confirmed first
  // The confirmation box opens and is answered within this call, so on return the change is
  // already on its way and the buttons are disabled.
  toggle->click();
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_FALSE(child<QPushButton>(dialog, "btn_register")->isEnabled());
  toggle->click();  // disabled: no second change
  // The server counts a request when it arrives, before its delayed answer is back. The second
  // condition therefore waits until the client has received the reloaded list too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests("get_all_users") == 2 && client->pending() == 0; }, 10000));
  EXPECT_EQ(requests("update_user_status"), 1);
  // The first box is the confirmation, the second reports the result.
  ASSERT_EQ(answerer.seen().size(), 2);
  EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("u1 → 비활성 처리되었습니다."));
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_LT(gaps.longest(), 50) << "the UI thread never waited on the relay";
}

// A relay that refuses the connection: the screens show the texts the
// store's failures have always given them.
TEST_F(SlowRelayTest, RefusedRelayEndsWithTheStoresOwnTexts) {
  const QString url = closed_url();
  // The second pair of parentheses makes the store, which is then used on this thread without
  // client or window. What it reports is the text the screens must show.
  const auto direct = route::worker_store(relay_config(url), true)();
  // A failed login comes back as a message in the result, while a failed list throws; hence the
  // two ways of collecting the texts.
  const QString login_text = direct->authenticate(QStringLiteral("op01"), QStringLiteral("pw")).message;
  QString list_text;
  try {
    direct->get_all_users();
  } catch (const std::exception& e) {
    list_text = error_text(e);
  }
  // Without these two checks, the comparisons below could pass on empty texts.
  ASSERT_TRUE(login_text.startsWith(QStringLiteral("API 오류: "))) << login_text.toStdString();
  ASSERT_FALSE(list_text.isEmpty());

  const auto client = relay_client(url);
  {
    SCOPED_TRACE("login");
    LoginWindow window(run_on(*client));
    // The window is a local variable here, so closing it must not delete it.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    child<QLineEdit>(window, "inp_id")->setText(QStringLiteral("op01"));
    child<QLineEdit>(window, "inp_pw")->setText(QStringLiteral("pw"));
    auto* button = child<QPushButton>(window, "btn_login");
    button->click();
    // The click leaves the button disabled, so its being enabled again means the failure has been
    // handled.
    ASSERT_TRUE(QTest::qWaitFor([button] { return button->isEnabled(); }, 10000));
    EXPECT_EQ(child<QLabel>(window, "lbl_error")->text(), login_text);
    EXPECT_EQ(button->text(), QStringLiteral("로그인"));
    EXPECT_TRUE(child<QLineEdit>(window, "inp_pw")->text().isEmpty());
    EXPECT_FALSE(session().logged_in);
  }
  {
    SCOPED_TRACE("account list");
    AdminWindow dialog(run_on(*client));
    dialog.show();
    auto* error = child<QLabel>(dialog, "lbl_list_error");
    ASSERT_TRUE(QTest::qWaitFor([error] { return error->isVisible(); }, 10000));
    // The first line is the window's own, the second the store's error.
    EXPECT_EQ(error->text(), QStringLiteral("사용자 목록을 불러오지 못했습니다.\n%1").arg(list_text));
    EXPECT_EQ(child<QTableWidget>(dialog, "tbl_users")->rowCount(), 0);
    EXPECT_FALSE(child<QLabel>(dialog, "lbl_list_loading")->isVisible());
    EXPECT_TRUE(child<QPushButton>(dialog, "btn_refresh")->isEnabled());
  }
}

// Start-up's connection test runs on its own thread behind a small window
// that names the routes it tries; its outcome is route::decide's.
TEST_F(SlowRelayTest, ConnectionTestRunsBehindAWindow) {
  struct Case {
    const char* name;
    bool answering;
    bool found;
  };
  // The last field says whether the decision must carry a store: the database file is missing in
  // both cases, so only an answering relay provides one.
  const Case cases[] = {{"relay answers late", true, true}, {"relay refuses", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppConfig cfg = relay_config(c.answering ? server_->url() : closed_url());
    QString shown_title;
    QString shown_text;
    QString shown_route;
    // decide() returns only with the outcome, so the window has to be observed from a timer that
    // fires while it runs. At 100 ms the late relay has not answered yet; the texts are copied
    // because the window is gone afterwards.
    QTimer::singleShot(100, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* cw = qobject_cast<ConnectingWindow*>(w); cw != nullptr && cw->isVisible()) {
          shown_title = cw->windowTitle();
          shown_text = cw->findChild<QLabel*>(QStringLiteral("lbl_connecting"))->text();
          shown_route = cw->findChild<QLabel*>(QStringLiteral("lbl_route"))->text();
        }
      }
    });
    // Earlier requests are subtracted below, leaving those of this round.
    const int pings = requests("ping");
    const TickGaps gaps;
    QElapsedTimer t;
    t.start();
    const route::Decision decision = ConnectingWindow::decide(cfg);
    // Read before the direct call below, which waits for the relay a second time and would hide a
    // first answer that came too early.
    const qint64 took = t.elapsed();
    EXPECT_EQ(visible_window<ConnectingWindow>(), nullptr) << "the window is gone";
    EXPECT_EQ(decision.store != nullptr, c.found);
    // The same decision without the window: both must end with the same message.
    const route::Decision direct = route::decide(cfg);
    EXPECT_EQ(decision.message, direct.message);
    if (c.answering) {
      EXPECT_EQ(decision.message, QStringLiteral("외부망 API 중계 연결 [TEST 모드]"));
      ASSERT_NE(decision.store, nullptr);
      EXPECT_TRUE(decision.store->via_relay());
      // One ping from the test behind the window and one from the direct call.
      EXPECT_EQ(requests("ping") - pings, 2);
      EXPECT_GE(took, 300);
      EXPECT_EQ(shown_title, QStringLiteral("Veltra SPC 작업자 입력 v%1").arg(QLatin1String(db_manager::APP_VERSION)));
      EXPECT_EQ(shown_text, QStringLiteral("서버에 연결하는 중…"));
      // One line per route: the database by its file name only, the relay by its full address.
      EXPECT_EQ(shown_route, QStringLiteral("내부망 DB 직접 연결: missing.sqlite\n외부망 API 중계: %1").arg(cfg.api_url));
      EXPECT_LT(gaps.longest(), 50) << "the UI thread never waited on the probe";
    } else {
      // Only the fixed first line is checked here; the whole message has already been compared
      // with that of the direct call.
      EXPECT_TRUE(decision.message.startsWith(QStringLiteral("내부망 직접 연결 및 API 연결 모두 실패\n")))
          << decision.message.toStdString();
    }
  }
}

}  // namespace
