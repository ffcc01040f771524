// The study dialog against a relay stand-in on real HTTPS, with real
// widgets on the offscreen platform.
#include "base/app_paths.h"
#include "store/auth_manager.h"
#include "store/route.h"
#include "store/store_client.h"
#include "drivers/driver_manager.h"
#include "support/pty_pair.h"
#include "support/https_test_server.h"
#include "support/modal_answerer.h"
#include "support/qt_printers.h"
#include "ui/gage_rr_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

namespace {

using Reply = HttpsTestServer::Reply;
using Form = HttpsTestServer::Form;

// The design is 2 operators × 3 parts × 2 trials, or 12 values. The user the fixture logs in,
// op02, is second in the list, so tests choose index 1 and a fall back to the first entry shows
// up.
const char kOperators[] =
    R"({"ok":true,"data":{"study_code":"GRR-1","study_name":"토크 스터디","num_operators":2,)"
    R"("num_parts":3,"num_trials":2,"is_guard_band":"Y","operators":[)"
    R"({"operator_id":"op01","operator_name":"김작업"},{"operator_id":"op02","operator_name":"이작업"}]}})";
const char kAuthOk[] =
    R"({"ok":true,"data":{"study_id":7,"study_code":"GRR-1","study_name":"토크 스터디",)"
    R"("operator_id":"op02","operator_name":"이작업"}})";
// The limits sort the typed values used below: 10.5 is beyond the customer limit 10.0, 9.9 lies
// between the guard limit 9.8 and 10.0, 5 is well inside, and 1.2 is exactly the lower guard
// limit. One operator has 3 × 2 = 6 cells of the 12.
const char kMeta[] =
    R"({"ok":true,"data":{"num_parts":3,"num_trials":2,"usl":10.0,"lsl":1.0,"usl_guard":9.8,)"
    R"("lsl_guard":1.2,"is_guard_band":"Y","completed_count":5,"total_measurements":12,"unit":"N·m",)"
    R"("dev_id":"TQ-01","dev_name":"토크미터"}})";

const char kAdminStudies[] =
    R"({"ok":true,"data":{"studies":[{"study_code":"GRR-1","study_name":"토크","dev_id":"TQ-01",)"
    R"("dev_name":"토크미터","num_operators":2,"num_parts":2,"num_trials":1,"completed":0,"total":4,)"
    R"("is_guard_band":"N","operator_names":"김작업, 이작업"}]}})";
// The study_id is text here, while the operator's answer has a number. The proxy test checks that
// it goes out again unchanged.
const char kAdminEntry[] =
    R"({"ok":true,"data":{"study_id":"S-9","study_code":"GRR-1","study_name":"토크",)"
    R"("proxy_candidates":[{"operator_id":"op01","operator_name":"김작업"},)"
    R"({"operator_id":"op02","operator_name":"이작업"}]}})";

// The longest wait between the ticks of a 10 ms timer on this thread since
// it was made: how long the dialog could not paint or take input.
class TickGaps {
 public:
  TickGaps() {
    timer_.setInterval(10);
    // restart() returns the milliseconds since the last tick and starts counting anew. A blocked
    // stretch is therefore recorded by the first tick after it, and one still going on is not yet
    // in longest_.
    QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, since_.restart()); });
    // Started before the timer, because restart() on an elapsed timer that was never started is
    // undefined.
    since_.start();
    timer_.start();
  }
  qint64 longest() const { return longest_; }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  qint64 longest_ = 0;
};

// The dialog talks to a local server whose answers are queued per action. Tests queue the answers,
// drive the real widgets by object name or button text, let idle() deliver what comes back, and
// then compare the screen and the requests the server recorded.
class GageRRTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpsTestServer>([this](const Form& f) {
      std::lock_guard<std::mutex> lock(mutex_);
      const QString action = f.value(QStringLiteral("action"));
      auto it = replies_.find(action);
      if (it == replies_.end()) {
        return Reply{200, R"({"ok":false,"msg":"unexpected action"})"};
      }
      // The last reply stays in the queue and repeats: with A and B queued, the requests get A, B,
      // B and so on. The queue must hold at least one reply, so reply() needs at least one body.
      Reply r = it->second.front();
      if (it->second.size() > 1) {
        it->second.pop_front();
      }
      return r;
    });
    client_ = make_client(true);
    // Tests that never connect the torque meter need only an entry for it. Those that do connect
    // it call write_instruments() again with the pseudo-terminal's path before they make the
    // window.
    write_instruments(QStringLiteral("/dev/null"));
    app_paths::set_config_dir_override(config_dir_.path());
    user_.login(QStringLiteral("op02"), QStringLiteral("이작업"), QStringLiteral("DT"), QStringLiteral("N"));
  }

  void TearDown() override { app_paths::set_config_dir_override(QString()); }

  // A store client whose study requests go to the stand-in.
  std::unique_ptr<StoreClient> make_client(bool via_relay) const {
    // The server must already be running, since its address goes into the settings. The via_relay
    // flag goes only to the client, and the study route is the same for both values, so a window
    // can be shown for either route against this one server.
    AppConfig cfg;
    cfg.api_url = server_->url();
    cfg.api_key = QStringLiteral("k");
    cfg.ca_bundle = HttpsTestServer::ca_file();
    cfg.test_mode = true;
    return std::make_unique<StoreClient>(route::worker_store(cfg, true), route::worker_studies(cfg), via_relay);
  }

  // Waits until every request asked for is answered (a chain included:
  // its next request is asked for before the previous one counts as done).
  void idle() {
    // Answers, and the message boxes they bring up, are handled inside this wait, so a
    // ModalAnswerer must exist before it is called. With nothing pending it returns at once. A
    // timeout ends only this helper, not the test.
    ASSERT_TRUE(QTest::qWaitFor([this] { return client_->pending() == 0; }, 10000));
  }

  void write_instruments(const QString& port) {
    QFile f(config_dir_.filePath(QStringLiteral("instruments.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The raw string needs its own delimiter: the manual entry's name ends in a bracket followed
    // by a quote, which would close a plain raw string in the middle of the JSON.
    static const char kJson[] = R"J({"instruments":[
      {"instrument_id":"INST_MANUAL","name":"수동입력 (계측장비 없음)","driver":"manual_driver"},
      {"instrument_id":"TQ","name":"토크미터","driver":"serial_ascii",
       "serial_config":{"port":"%1","baudrate":9600,"timeout":0.5}}]})J";
    f.write(QString::fromUtf8(kJson).arg(port).toUtf8());
  }

  // Replies for an action, in order; the last one repeats.
  void reply(const char* action, std::initializer_list<const char*> bodies, int status = 200) {
    // Held from clearing to the last push, so that a request arriving meanwhile cannot find the
    // queue empty or half filled. Replies left over from an earlier call are dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    auto& q = replies_[QString::fromUtf8(action)];
    q.clear();
    for (const char* b : bodies) {
      q.push_back(Reply{status, QByteArray(b)});
    }
  }

  // One reply for an action, sent delay_ms after the request came.
  void reply_late(const char* action, const char* body, int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole queue with this one reply, so each later request for the action waits
    // just as long.
    replies_[QString::fromUtf8(action)] = {Reply{200, QByteArray(body), delay_ms}};
  }

  // Copies the matching requests in the order the server lists them, so back() is the latest one.
  // The server keeps them for the whole test, so tests that make several windows compare counts
  // before and after.
  std::vector<Form> sent(const char* action) const {
    std::vector<Form> out;
    for (const Form& f : server_->requests()) {
      if (f.value(QStringLiteral("action")) == QLatin1String(action)) {
        out.push_back(f);
      }
    }
    return out;
  }

  template <typename T>
  static T* child(QWidget& w, const char* name) {
    // A missing widget is recorded as a failure under its name and null is returned. Where absence
    // is allowed or expected, the tests call findChild directly so that it does not count as a
    // failure.
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  static QPushButton* button(QWidget& w, const QString& text) {
    // The match is on the exact label, symbols and spaces included, and the first one wins. A
    // changed caption in the dialog therefore fails here by name.
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
      if (b->text() == text) {
        return b;
      }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
  }

  static QString status(QWidget& w) { return child<QLabel>(w, "status")->text(); }

  // Lookup and PIN authentication as op02, ending on the measuring screen.
  void enter_step2(GageRRWindow& w) {
    // Only the lookup and the authentication are answered here. The caller must have queued the
    // study's meta and progress replies before, because the dialog asks for both right after the
    // PIN is accepted.
    reply("grr_get_study_operators", {kOperators});
    reply("grr_authenticate_operator", {kAuthOk});
    child<QLineEdit>(w, "inp_code")->setText(QStringLiteral("  GRR-1 "));
    button(w, QStringLiteral("▶ 측정자 목록 불러오기"))->click();
    idle();
    // Possible only after the wait above, since the list of operators is filled from the lookup's
    // answer.
    child<QComboBox>(w, "cmb_operator")->setCurrentIndex(1);
    child<QLineEdit>(w, "inp_pin")->setText(QStringLiteral("123456"));
    button(w, QStringLiteral("▶ 인증 후 측정 시작"))->click();
    idle();
  }

  // The administrator's first study and its first operator, ending on the
  // measuring screen.
  void enter_proxy_step2(GageRRWindow& w) {
    w.findChildren<QRadioButton*>().at(0)->click();
    button(w, QStringLiteral("▶ 다음 (대리측정 측정자 선택)"))->click();
    idle();
    // The radio buttons are looked up afresh, because the answer has replaced the study list with
    // the list of operators. The first one is now op01.
    w.findChildren<QRadioButton*>().at(0)->click();
    button(w, QStringLiteral("▶ 측정 시작"))->click();
    idle();
  }

  QTemporaryDir config_dir_;
  std::unique_ptr<HttpsTestServer> server_;
  std::unique_ptr<StoreClient> client_;  // after server_: gone before it
  auth_manager::Session user_;
  std::mutex mutex_;
  // One queue per action, read from the front by the server's handler and refilled by the tests,
  // both under mutex_.
  std::map<QString, std::deque<Reply>> replies_;
};

TEST_F(GageRRTest, AdministratorModeFollowsTheUserId) {
  struct Case {
    const char* user;
    const char* admin_flag;
    bool admin_form;
  };
  reply("grr_list_my_studies", {R"({"ok":true,"data":{"studies":[]}})"});
  // The two users have their flags the wrong way round on purpose. The id alone decides, with
  // spaces and case ignored: " ADMIN " without the flag gets the administrator's form, and "boss"
  // with it does not.
  for (const Case& c : {Case{" ADMIN ", "N", true}, Case{"boss", "Y", false}}) {
    user_.login(QString::fromUtf8(c.user), QStringLiteral("x"), QString(), QString::fromUtf8(c.admin_flag));
    // Requests of the earlier round stay in the server's list, so each round looks only at the
    // increase.
    const size_t before = sent("grr_list_my_studies").size();
    GageRRWindow w(*client_, user_);
    idle();
    EXPECT_EQ(sent("grr_list_my_studies").size() - before, c.admin_form ? 1u : 0u) << c.user;
    EXPECT_EQ(w.findChild<QLineEdit*>(QStringLiteral("inp_code")) == nullptr, c.admin_form) << c.user;
  }
}

TEST_F(GageRRTest, FooterNamesTheRoute) {
  for (const auto& [via_relay, text] :
       {std::pair{true, "📡 외부망 API"}, std::pair{false, "📡 내부망 직접"}}) {
    // Declared before the window, so it is destroyed after it and the window's reference to it
    // stays valid.
    const std::unique_ptr<StoreClient> client = make_client(via_relay);
    GageRRWindow w(*client, user_);
    QStringList shown;
    for (QLabel* l : w.findChildren<QLabel*>()) {
      shown << l->text();
    }
    EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
  }
}

TEST_F(GageRRTest, LookupAndPinRules) {
  GageRRWindow w(*client_, user_);
  w.show();
  auto* code = child<QLineEdit>(w, "inp_code");
  {
    // Each step has an answerer in its own scope, so seen() holds only the boxes of that step.
    ModalAnswerer answers;
    code->setText(QStringLiteral("   "));
    button(w, QStringLiteral("▶ 측정자 목록 불러오기"))->click();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].text, QStringLiteral("스터디 코드를 입력하세요."));
  }
  // The code of blanks was refused in the dialog itself, before any request was made.
  EXPECT_TRUE(server_->requests().empty());

  reply("grr_get_study_operators",
        {kOperators, R"({"ok":false,"msg":"없는 스터디"})"});
  code->setText(QStringLiteral("  GRR-1 "));
  button(w, QStringLiteral("▶ 측정자 목록 불러오기"))->click();
  idle();
  EXPECT_EQ(sent("grr_get_study_operators").back().value(QStringLiteral("study_code")), QStringLiteral("GRR-1"));
  auto* ops = child<QComboBox>(w, "cmb_operator");
  ASSERT_EQ(ops->count(), 2);
  EXPECT_EQ(ops->itemText(1), QStringLiteral("이작업 (op02)"));
  EXPECT_EQ(child<QLabel>(w, "lbl_study_info")->text(),
            QStringLiteral("📋 토크 스터디  ·  2 × 3 × 2  ·  가드밴드: ⚠️ 적용"));
  EXPECT_EQ(status(w), QStringLiteral("2명의 측정자 — PIN 입력 대기"));

  // A failing second lookup keeps the first one in force.
  {
    ModalAnswerer answers;
    code->setText(QStringLiteral("OTHER"));
    button(w, QStringLiteral("▶ 측정자 목록 불러오기"))->click();
    idle();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].title, QStringLiteral("조회 실패"));
    EXPECT_EQ(answers.seen()[0].text, QStringLiteral("없는 스터디"));
  }
  EXPECT_EQ(status(w), QStringLiteral("실패: 없는 스터디"));
  // The failed lookup must leave the combo box as it was, not rebuild or empty it. The pointer
  // taken after the first lookup is still used further down.
  EXPECT_EQ(ops->count(), 2);

  auto* pin = child<QLineEdit>(w, "inp_pin");
  EXPECT_EQ(pin->maxLength(), 6);
  const size_t auth_calls = sent("grr_authenticate_operator").size();
  // One value for each half of the rule: five digits fail on the length, and six characters with a
  // letter fail on the digits.
  for (const char* bad : {"12345", "12a456"}) {
    ModalAnswerer answers;
    pin->setText(QString::fromUtf8(bad));
    button(w, QStringLiteral("▶ 인증 후 측정 시작"))->click();
    ASSERT_EQ(answers.seen().size(), 1) << bad;
    EXPECT_EQ(answers.seen()[0].text, QStringLiteral("PIN은 6자리 숫자여야 합니다.")) << bad;
  }
  EXPECT_EQ(sent("grr_authenticate_operator").size(), auth_calls);

  reply("grr_authenticate_operator", {R"({"ok":false,"msg":"PIN이 올바르지 않습니다."})"});
  ops->setCurrentIndex(1);
  {
    ModalAnswerer answers;
    pin->clear();
    QTest::keyClicks(pin, QStringLiteral("6543219"));  // a seventh character is refused
    EXPECT_EQ(pin->text(), QStringLiteral("654321"));
    button(w, QStringLiteral("▶ 인증 후 측정 시작"))->click();
    idle();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].text, QStringLiteral("PIN이 올바르지 않습니다."));
  }
  // The code field still shows OTHER at this point. The request must carry the code whose
  // operators are listed, since the operator and PIN belong to that study.
  const Form auth = sent("grr_authenticate_operator").back();
  EXPECT_EQ(auth.value(QStringLiteral("study_code")), QStringLiteral("GRR-1")) << "the first lookup's code";
  EXPECT_EQ(auth.value(QStringLiteral("operator_id")), QStringLiteral("op02"));
  EXPECT_EQ(auth.value(QStringLiteral("pin")), QStringLiteral("654321"));
  // After a refusal the PIN has to be typed again, but the chosen operator stays.
  EXPECT_TRUE(pin->text().isEmpty());
  EXPECT_EQ(ops->currentIndex(), 1);
  EXPECT_EQ(status(w), QStringLiteral("인증 실패: PIN이 올바르지 않습니다."));
}

// Return acts through the field that has it and nothing else: a code looks
// up once, a PIN authenticates once for the chosen operator, and the dialog
// never closes on it.
TEST_F(GageRRTest, ReturnInTheEntryFieldsRunsTheirStepOnce) {
  GageRRWindow w(*client_, user_);
  w.show();
  QApplication::setActiveWindow(&w);  // focus moves as on a desktop
  // Key events and focus behave as for a user only in the active window, so the test does not go
  // on without it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  reply("grr_get_study_operators", {kOperators});
  auto* code = child<QLineEdit>(w, "inp_code");
  code->setText(QStringLiteral("GRR-1"));
  QTest::keyClick(code, Qt::Key_Return);
  idle();
  EXPECT_EQ(sent("grr_get_study_operators").size(), 1u);
  EXPECT_TRUE(w.isVisible());

  auto* ops = child<QComboBox>(w, "cmb_operator");
  // Not the default entry, so a Return that also ran the lookup again and reset the list would
  // show up as a wrong operator id below.
  ops->setCurrentIndex(1);
  auto* pin = child<QLineEdit>(w, "inp_pin");
  reply("grr_authenticate_operator", {R"({"ok":false,"msg":"PIN이 올바르지 않습니다."})"});
  // The second round shows that a refused PIN leaves the field ready for another try. The PIN is
  // typed anew because the refusal cleared it, and the request count must go up by exactly one per
  // Return.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ModalAnswerer answers;
    QTest::keyClicks(pin, QStringLiteral("654321"));
    QTest::keyClick(pin, Qt::Key_Return);
    idle();
    EXPECT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(sent("grr_authenticate_operator").size(), static_cast<size_t>(attempt));
    EXPECT_EQ(sent("grr_authenticate_operator").back().value(QStringLiteral("operator_id")), QStringLiteral("op02"))
        << "the chosen operator, not the first of a new lookup";
    EXPECT_EQ(sent("grr_get_study_operators").size(), 1u);
    EXPECT_EQ(ops->currentIndex(), 1);
    EXPECT_TRUE(w.isVisible());
  }
}

TEST_F(GageRRTest, ReturnOnTheMeasuringScreenNeverClosesTheDialog) {
  reply("grr_get_study_meta", {kMeta});
  reply("grr_get_progress", {R"({"ok":true,"data":{"my_completed":[]}})"});
  GageRRWindow w(*client_, user_);
  w.show();
  QApplication::setActiveWindow(&w);  // focus moves as on a desktop
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  enter_step2(w);
  // Looked up directly so that a failure to reach the measuring screen is reported with the status
  // text, which tells where the entry stopped.
  auto* value = w.findChild<QLineEdit*>(QStringLiteral("inp_value"));
  ASSERT_NE(value, nullptr) << status(w).toStdString();
  struct Case {
    const char* typed;
    QString box_title;
  };
  // One value for each way of being refused: nothing typed, not a number, above the customer limit
  // 10.0, and between the guard limit 9.8 and the customer limit. Each must bring up exactly one
  // box and send nothing.
  const Case refused[] = {
      {"", QStringLiteral("입력 오류")},
      {"abc", QStringLiteral("입력 오류")},
      {"10.5", QStringLiteral("⛔ 고객 규격 이탈")},
      {"9.9", QStringLiteral("⚠ 가드밴드 이탈 (불확도 오차 영역)")},  // answered 🔄 재측정
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.typed);
    ModalAnswerer answers(ModalAnswerer::ButtonTexts{{QStringLiteral("🔄 재측정")}});
    value->setText(QString::fromUtf8(c.typed));
    QTest::keyClick(value, Qt::Key_Return);
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].title, c.box_title);
    EXPECT_TRUE(w.isVisible());
  }
  EXPECT_TRUE(sent("grr_post_measurement").empty());

  // A failed post keeps the value for another Return, which registers it.
  reply("grr_post_measurement", {R"({"ok":false,"msg":"relay down"})", R"({"ok":true,"data":{"my_done":1,"my_total":6}})"});
  {
    ModalAnswerer answers;
    value->setText(QStringLiteral("5"));
    QTest::keyClick(value, Qt::Key_Return);
    idle();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].title, QStringLiteral("등록 실패"));
  }
  EXPECT_TRUE(w.isVisible());
  // The same widget, not merely one of the same name: a failed post must not rebuild the screen.
  // This also means that the pointer is still good for the second Return.
  ASSERT_EQ(w.findChild<QLineEdit*>(QStringLiteral("inp_value")), value);
  EXPECT_EQ(value->text(), QStringLiteral("5"));
  QTest::keyClick(value, Qt::Key_Return);
  idle();
  EXPECT_EQ(sent("grr_post_measurement").size(), 2u);
  EXPECT_TRUE(status(w).startsWith(QStringLiteral("✅ 등록 완료"))) << status(w).toStdString();
  EXPECT_TRUE(w.isVisible());
}

// Done are (1,1), (2,2), (3,1) and (3,2) of six cells, which gives 4 / 6 = 66.7 % and leaves (1,2)
// and (2,1). The test accepts either order of these two and works out from the screen which one
// came first.
TEST_F(GageRRTest, BlindMeasurementWithVerdicts) {
  reply("grr_get_study_meta", {kMeta});
  reply("grr_get_progress",
        {R"({"ok":true,"data":{"my_completed":[{"part_no":1,"trial_no":1},{"part_no":2,"trial_no":2},)"
         R"({"part_no":3,"trial_no":1},{"part_no":3,"trial_no":2}]}})"});
  GageRRWindow w(*client_, user_);
  w.show();
  enter_step2(w);
  ASSERT_NE(w.findChild<QLineEdit*>(QStringLiteral("inp_value")), nullptr) << status(w).toStdString();
  EXPECT_EQ(sent("grr_get_study_meta").back().value(QStringLiteral("worker_id")), QStringLiteral("op02"));
  EXPECT_EQ(sent("grr_get_progress").back().value(QStringLiteral("study_id")), QStringLiteral("7"));
  EXPECT_TRUE(child<QLabel>(w, "lbl_progress")->text().contains(QStringLiteral("<b>4 / 6</b> (66.7%)  ·  전체: 5 / 12")));
  EXPECT_EQ(status(w), QStringLiteral("측정 대기"));
  const QString target = child<QLabel>(w, "lbl_target")->text();
  // The label shows part, then trial. The second pattern decides, because it wants the 2 directly
  // before the word for trial; the first could also match the 1 of trial 1 when the cell is (2,1).
  const bool first_is_12 = target.contains(QStringLiteral("<b>1</b></span> <span")) &&
                           target.contains(QStringLiteral("<b>2</b></span> <span style='color:#bbdefb;'>회차"));
  const Cell first = first_is_12 ? Cell{1, 2} : Cell{2, 1};

  // Out of the customer limits: refused, nothing sent.
  {
    ModalAnswerer answers;
    child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("10.5"));
    QTest::keyClick(child<QLineEdit>(w, "inp_value"), Qt::Key_Return);
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].title, QStringLiteral("⛔ 고객 규격 이탈"));
    EXPECT_TRUE(answers.seen()[0].text.contains(QStringLiteral("  • 입력값:    10.5\n  • 고객 규격: [ 1.0  ~  10.0 ]")));
  }
  EXPECT_EQ(status(w), QStringLiteral("재측정 강제 (OOS)"));
  // A value outside the customer limits is thrown away, so the operator has to measure again. A
  // value whose post failed is kept instead, as checked further down.
  EXPECT_TRUE(child<QLineEdit>(w, "inp_value")->text().isEmpty());

  // Borderline: re-measure sends nothing; the engineer's approval posts.
  {
    ModalAnswerer answers(ModalAnswerer::ButtonTexts{{QStringLiteral("🔄 재측정")}});
    child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("9.9"));
    button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].title, QStringLiteral("⚠ 가드밴드 이탈 (불확도 오차 영역)"));
  }
  EXPECT_EQ(status(w), QStringLiteral("재측정 대기 (가드밴드 이탈)"));
  EXPECT_TRUE(sent("grr_post_measurement").empty());

  reply("grr_post_measurement", {R"({"ok":false,"msg":"이미 등록된 셀"})",
                                 R"({"ok":true,"data":{"my_done":5,"my_total":6}})"});
  {
    // Two boxes follow each other here, so two answers are given in order: the approval for the
    // guard band question, then one for the message about the failed post.
    ModalAnswerer answers(ModalAnswerer::ButtonTexts{{QStringLiteral("✓ 엔지니어 승인 후 등록"), QString()}});
    child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("9.9"));
    button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
    idle();
    ASSERT_EQ(answers.seen().size(), 2);
    EXPECT_EQ(answers.seen()[1].title, QStringLiteral("등록 실패"));
    EXPECT_EQ(answers.seen()[1].text, QStringLiteral("서버 등록 실패:\n이미 등록된 셀"));
  }
  EXPECT_EQ(child<QLineEdit>(w, "inp_value")->text(), QStringLiteral("9.9")) << "kept after a failure";
  EXPECT_TRUE(child<QPushButton>(w, "btn_register")->isEnabled());

  // Registered: the next cell is the other remaining one.
  child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("5"));
  button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
  idle();
  const Form post = sent("grr_post_measurement").back();
  // The value is sent as a decimal number, so a typed 5 arrives as 5.0.
  EXPECT_EQ(post.value(QStringLiteral("measured_value")), QStringLiteral("5.0"));
  // Still the cell shown at the start: neither the refused values nor the failed post may move the
  // dialog on to the next one.
  EXPECT_EQ(post.value(QStringLiteral("part_no")).toInt(), first.first);
  EXPECT_EQ(post.value(QStringLiteral("trial_no")).toInt(), first.second);
  EXPECT_EQ(post.value(QStringLiteral("worker_id")), QStringLiteral("op02"));
  EXPECT_EQ(post.value(QStringLiteral("pin")), QStringLiteral("123456"));
  // An operator measuring under their own name sends a PIN and no proxy id. For the administrator
  // it is the other way round.
  EXPECT_FALSE(post.contains(QStringLiteral("proxy_operator_id")));
  EXPECT_EQ(status(w), QStringLiteral("✅ 등록 완료 (Part %1 · Trial %2) — 진행률 5/6").arg(first.first).arg(first.second));

  // An answer without counts must also do: the dialog then knows by itself that the last cell is
  // filled.
  reply("grr_post_measurement", {R"({"ok":true,"data":{}})"});
  // Exactly the lower guard limit, which counts as inside. No answerer is present, because no
  // question is expected before the post.
  child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("1.2"));
  button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
  idle();
  const Form last = sent("grr_post_measurement").back();
  EXPECT_EQ(Cell(last.value(QStringLiteral("part_no")).toInt(), last.value(QStringLiteral("trial_no")).toInt()),
            first_is_12 ? (Cell{2, 1}) : (Cell{1, 2}));
  // The operator's count includes what was registered before this visit: 4 earlier cells and 2
  // entered now.
  EXPECT_EQ(status(w), QStringLiteral("완료 (6 건)"));
  EXPECT_TRUE(child<QLabel>(w, "lbl_summary")->text().contains(QStringLiteral("측정 완료: <b>6</b> 건")));
}

TEST_F(GageRRTest, EverythingDoneOnEntryGoesStraightToCompletion) {
  reply("grr_get_study_meta", {R"({"ok":true,"data":{"num_parts":1,"num_trials":2}})"});
  // Three entries but only two cells, since (1,1) comes twice. Cells are counted once each, so 1
  // part × 2 trials is complete with 2, not 3, and no value is asked for.
  reply("grr_get_progress", {R"({"ok":true,"data":{"my_completed":[{"part_no":1,"trial_no":2},)"
                             R"({"part_no":1,"trial_no":1},{"part_no":1,"trial_no":1}]}})"});
  GageRRWindow w(*client_, user_);
  enter_step2(w);
  EXPECT_EQ(status(w), QStringLiteral("완료 (2 건)"));
}

TEST_F(GageRRTest, AdministratorProxy) {
  user_.login(QStringLiteral("admin"), QStringLiteral("관리자"), QString(), QStringLiteral("Y"));
  reply("grr_list_my_studies", {kAdminStudies});
  reply("grr_authenticate_operator", {kAdminEntry});
  reply("grr_get_study_meta", {R"({"ok":true,"data":{"num_parts":2,"num_trials":1}})"});
  // This answer covers both operators, unlike the progress answer an operator gets. The dialog has
  // to pick out the cells of the operator it measures for.
  reply("grr_get_guard_verdict",
        {R"({"ok":true,"data":{"measurements":[{"operator_id":"op01","part_no":1,"trial_no":1},)"
         R"({"operator_id":"op02","part_no":2,"trial_no":1}]}})"});
  reply("grr_post_measurement", {R"({"ok":true,"data":{"my_done":2,"my_total":2}})"});

  GageRRWindow w(*client_, user_);
  w.show();
  idle();
  EXPECT_EQ(status(w), QStringLiteral("1 건 — 스터디 선택"));
  // Return on the study list does not close the dialog.
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // The Return must also leave the study unselected, as the next step relies on: going on without
  // a choice brings up the message.
  QTest::keyClick(w.findChildren<QRadioButton*>().at(0), Qt::Key_Return);
  EXPECT_TRUE(w.isVisible());
  {
    ModalAnswerer answers;
    button(w, QStringLiteral("▶ 다음 (대리측정 측정자 선택)"))->click();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].text, QStringLiteral("스터디를 선택하세요."));
  }
  w.findChildren<QRadioButton*>().at(0)->click();
  button(w, QStringLiteral("▶ 다음 (대리측정 측정자 선택)"))->click();
  idle();
  const Form auth = sent("grr_authenticate_operator").back();
  // The administrator is authenticated under the administrator's own id and without a PIN. The
  // operator whose name is used is chosen only afterwards.
  EXPECT_EQ(auth.value(QStringLiteral("operator_id")), QStringLiteral("admin"));
  EXPECT_FALSE(auth.contains(QStringLiteral("pin")));
  EXPECT_EQ(status(w), QStringLiteral("대리측정 명의 선택"));

  w.findChildren<QRadioButton*>().at(0)->click();  // 김작업 (op01)
  button(w, QStringLiteral("▶ 측정 시작"))->click();
  idle();
  EXPECT_EQ(sent("grr_get_study_meta").back().value(QStringLiteral("worker_id")), QStringLiteral("admin"));
  EXPECT_EQ(sent("grr_get_study_meta").back().value(QStringLiteral("study_id")), QStringLiteral("S-9"));
  // op02's cell (2,1) is not op01's: only (1,1) counts as done.
  EXPECT_TRUE(child<QLabel>(w, "lbl_progress")->text().contains(QStringLiteral("<b>1 / 2</b> (50.0%)")));
  child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("3.25"));
  button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
  idle();
  const Form post = sent("grr_post_measurement").back();
  // Both identities go out: who measured, and in whose name. The part is 2 because (1,1) is
  // already done for op01 and one cell is left.
  EXPECT_EQ(post.value(QStringLiteral("worker_id")), QStringLiteral("admin"));
  EXPECT_EQ(post.value(QStringLiteral("proxy_operator_id")), QStringLiteral("op01"));
  EXPECT_EQ(post.value(QStringLiteral("part_no")), QStringLiteral("2"));
  EXPECT_FALSE(post.contains(QStringLiteral("pin")));
  EXPECT_TRUE(child<QLabel>(w, "lbl_summary")->text().contains(QStringLiteral("(admin이 [김작업] 명의로 대리 측정)")));
}

// The whole study's figure counts each value the operator registers here,
// beside the operator's own count.
TEST_F(GageRRTest, WholeStudyFigureFollowsTheRegistrations) {
  reply("grr_get_study_meta", {kMeta});  // 5 of 12 registered, 3 parts × 2 trials
  reply("grr_get_progress", {R"({"ok":true,"data":{"my_completed":[]}})"});
  // Without counts in the answer the dialog has to add up by itself. Each registration must raise
  // both figures, from 0 / 6 and 5 / 12 to 3 / 6 and 8 / 12 at the last check.
  reply("grr_post_measurement", {R"({"ok":true,"data":{}})"});
  GageRRWindow w(*client_, user_);
  w.show();
  enter_step2(w);
  // The fourth value, sent after the last check, still leaves two of the six cells open, so the
  // measuring screen is there in every round.
  for (int registered = 0; registered <= 3; ++registered) {
    SCOPED_TRACE(registered);
    const QString progress = child<QLabel>(w, "lbl_progress")->text();
    EXPECT_TRUE(progress.contains(QStringLiteral("<b>%1 / 6</b>").arg(registered))) << progress.toStdString();
    EXPECT_TRUE(progress.endsWith(QStringLiteral("전체: %1 / 12").arg(5 + registered))) << progress.toStdString();
    child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("5"));
    button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
    idle();
  }
}

// Once the administrator's lists are answered, the status line says what
// came, whatever came.
TEST_F(GageRRTest, StudyListStatusOnceTheListsAreIn) {
  // Must come before the windows are made, since the user decides which form a window builds and
  // whether it asks for the lists.
  user_.login(QStringLiteral("admin"), QStringLiteral("관리자"), QString(), QStringLiteral("Y"));
  struct Case {
    const char* answer;
    QString status;
  };
  // The third case has a finished study but none to measure: the status line still says there is
  // nothing to measure, because finished studies do not count there. A refused request is worded
  // differently from an empty list.
  const Case cases[] = {
      {kAdminStudies, QStringLiteral("1 건 — 스터디 선택")},
      {R"({"ok":true,"data":{"studies":[]}})", QStringLiteral("측정 가능한 스터디 없음")},
      {R"({"ok":true,"data":{"studies":[],"finished_studies":[{"study_id":3,"study_code":"GRR-9",)"
       R"("study_name":"끝","dev_id":"G","dev_name":"게이지","num_operators":1,"num_parts":1,"num_trials":1,)"
       R"("completed":1,"total":1}]}})",
       QStringLiteral("측정 가능한 스터디 없음")},
      {R"({"ok":false,"msg":"relay down"})", QStringLiteral("스터디 목록 조회 실패: relay down")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    reply("grr_list_my_studies", {c.answer});
    GageRRWindow w(*client_, user_);
    idle();
    EXPECT_EQ(status(w), c.status);
  }
}

// The administrator's completion counts the values entered in this stay,
// not the operator's cells registered before.
TEST_F(GageRRTest, AdministratorCompletionCountsWhatWasEntered) {
  user_.login(QStringLiteral("admin"), QStringLiteral("관리자"), QString(), QStringLiteral("Y"));
  reply("grr_list_my_studies", {kAdminStudies});
  reply("grr_authenticate_operator", {kAdminEntry});
  reply("grr_get_study_meta", {R"({"ok":true,"data":{"num_parts":3,"num_trials":1}})"});
  reply("grr_get_guard_verdict",
        {R"({"ok":true,"data":{"measurements":[{"operator_id":"op01","part_no":1,"trial_no":1}]}})"});
  reply("grr_post_measurement", {R"({"ok":true,"data":{}})"});
  GageRRWindow w(*client_, user_);
  w.show();
  idle();
  enter_proxy_step2(w);  // 김작업 (op01), one cell of three done
  // One of three cells was done before, so two values complete the operator's set. The summary
  // must then say 2, where counting the operator's cells would give 3.
  for (int i = 0; i < 2; ++i) {
    child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("3.5"));
    button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
    idle();
  }
  EXPECT_EQ(sent("grr_post_measurement").size(), 2u);
  const QString summary = child<QLabel>(w, "lbl_summary")->text();
  EXPECT_TRUE(summary.contains(QStringLiteral("측정 완료: <b>2</b> 건"))) << summary.toStdString();
  EXPECT_EQ(status(w), QStringLiteral("완료 (2 건)"));
}

// The dialog's colours come from its style sheet: the header, the register
// button and the value field as drawn, and the status line in the colour of
// what it says.
TEST_F(GageRRTest, LooksComeFromTheStyleSheet) {
  reply("grr_get_study_meta", {kMeta});
  reply("grr_get_progress", {R"({"ok":true,"data":{"my_completed":[]}})"});
  GageRRWindow w(*client_, user_);
  w.resize(1100, 760);
  w.show();
  enter_step2(w);
  // Draws the widget into an image and reads one pixel, so the check covers what is really painted
  // and not just the text of the sheet.
  const auto drawn = [](QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); };
  QWidget* header = child<QWidget>(w, "header");
  QPushButton* reg = child<QPushButton>(w, "btn_register");
  EXPECT_EQ(drawn(header, {0, header->height() / 2}).name(), QStringLiteral("#1a237e"));
  EXPECT_EQ(drawn(reg, {8, reg->height() / 2}).name(), QStringLiteral("#2e7d32"));
  EXPECT_EQ(child<QLineEdit>(w, "inp_value")->palette().color(QPalette::Text).name(), QStringLiteral("#1a237e"));
  // From here on the name means the label and hides the fixture's status() helper, so the text is
  // read from the label itself.
  auto* status = child<QLabel>(w, "status");
  EXPECT_EQ(status->palette().color(QPalette::WindowText).name(), QStringLiteral("#0277bd")) << "측정 대기";
  {
    ModalAnswerer answers;
    child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("10.5"));
    // The refused value changes the status line from its waiting colour to the warning colour. The
    // answerer closes the box the click brings up, without which the click would not return.
    reg->click();
  }
  ASSERT_EQ(status->text(), QStringLiteral("재측정 강제 (OOS)"));
  EXPECT_EQ(status->palette().color(QPalette::WindowText).name(), QStringLiteral("#c62828"));
}

TEST_F(GageRRTest, AdministratorWithNothingToListCanOnlyClose) {
  user_.login(QStringLiteral("admin"), QStringLiteral("관리자"), QString(), QStringLiteral("Y"));
  reply("grr_list_my_studies", {R"({"ok":false,"msg":"relay down"})"});
  GageRRWindow w(*client_, user_);
  w.show();
  idle();
  // A failed request leaves the same empty box as an empty list, so the administrator is not left
  // with a blank screen. Its label is found by its text among all labels of the window.
  bool empty_box = false;
  for (QLabel* l : w.findChildren<QLabel*>()) {
    empty_box = empty_box || l->text() == QStringLiteral("📭 측정 가능한 스터디가 없습니다.");
  }
  EXPECT_TRUE(empty_box);
  // Attached before the click, since a signal spy records only what is emitted after it was made.
  QSignalSpy rejected(&w, &QDialog::rejected);
  button(w, QStringLiteral("닫기"))->click();
  EXPECT_EQ(rejected.count(), 1);
}

TEST_F(GageRRTest, InstrumentValueFillsTheField) {
  PtyPair pty;
  // Rewrites the list with the pseudo-terminal as the meter's port. This has to happen before the
  // window reads its instruments.
  write_instruments(pty.path());
  reply("grr_get_study_meta", {R"({"ok":true,"data":{"num_parts":2,"num_trials":2}})"});
  reply("grr_get_progress", {R"({"ok":true,"data":{"my_completed":[]}})"});
  reply("grr_post_measurement", {R"({"ok":true,"data":{}})"});
  GageRRWindow w(*client_, user_);
  w.show();
  enter_step2(w);
  {
    ModalAnswerer answers;
    // The manual entry is first in the file and selected at the start. Testing its connection only
    // explains the mode, as there is nothing to connect to.
    button(w, QStringLiteral("연결 테스트"))->click();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen()[0].title, QStringLiteral("수동입력 모드"));
  }
  auto* combo = child<QComboBox>(w, "cmb_instrument");
  combo->setCurrentIndex(1);
  EXPECT_EQ(child<QLabel>(w, "lbl_connection")->text(), QStringLiteral("(연결 안 됨)"));
  button(w, QStringLiteral("연결 테스트"))->click();
  button(w, QStringLiteral("연결 테스트"))->click();  // reconnects, no second open
  EXPECT_EQ(child<QLabel>(w, "lbl_connection")->text(), QStringLiteral("✅ 연결됨 (AUTO 모드)"));
  pty.send("1234.5678\r\n");
  // The received 1234.5678 is shown rounded as 1234.57, while 7.5 further down stays as it is. The
  // field is looked up again on each try, until the reading has arrived through the event loop.
  QTRY_COMPARE_WITH_TIMEOUT(child<QLineEdit>(w, "inp_value")->text(), QStringLiteral("1234.57"), 5000);
  EXPECT_EQ(status(w), QStringLiteral("📥 AUTO 수신: 1234.57"));

  button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
  idle();
  // What is registered is the value as shown, not the longer reading the instrument sent.
  EXPECT_EQ(sent("grr_post_measurement").back().value(QStringLiteral("measured_value")), QStringLiteral("1234.57"));
  // The new screen keeps the instrument connected and reads again.
  EXPECT_EQ(child<QComboBox>(w, "cmb_instrument")->currentIndex(), 1);
  EXPECT_EQ(child<QLabel>(w, "lbl_connection")->text(), QStringLiteral("✅ 연결됨 (AUTO 모드)"));
  pty.send("7.5\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(child<QLineEdit>(w, "inp_value")->text(), QStringLiteral("7.5"), 5000);

  // Closing releases the port: it can be opened again at once.
  w.reject();
  // A driver of its own, made from the same instrument list. Its connect() succeeds only if the
  // dialog has let go of the port.
  auto again = driver_manager::get_driver(QStringLiteral("TQ"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->connect());
  again->disconnect();
}

// A relay that answers late freezes nothing: each step's button stays
// disabled and the status line says what the dialog waits for until the
// answer is in, a second click or Return asks nothing more, and a value
// from the instrument still reaches the value field meanwhile.
TEST_F(GageRRTest, SlowRelayKeepsTheDialogResponsive) {
  PtyPair pty;
  write_instruments(pty.path());
  reply_late("grr_get_study_operators", kOperators, 300);
  reply_late("grr_authenticate_operator", kAuthOk, 300);
  reply_late("grr_get_study_meta", kMeta, 300);
  reply_late("grr_get_progress", R"({"ok":true,"data":{"my_completed":[]}})", 300);
  // Long enough for the instrument's value to come while it is out.
  reply_late("grr_post_measurement", R"({"ok":true,"data":{"my_done":1,"my_total":6}})", 800);
  GageRRWindow w(*client_, user_);
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Checks one waiting step: the button that asked is disabled, the status line names the step,
  // and exactly one request is out. An ASSERT failing in here leaves only the lambda.
  const auto waiting = [&](const QString& asked_by, const QString& text) {
    QPushButton* b = button(w, asked_by);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isEnabled()) << asked_by.toStdString();
    EXPECT_EQ(status(w), text);
    EXPECT_EQ(client_->pending(), 1);
  };
  // Started once the window is up and active, so the time needed to build and show it does not
  // count.
  TickGaps gaps;

  auto* code = child<QLineEdit>(w, "inp_code");
  code->setText(QStringLiteral("GRR-1"));
  button(w, QStringLiteral("▶ 측정자 목록 불러오기"))->click();
  waiting(QStringLiteral("▶ 측정자 목록 불러오기"), QStringLiteral("측정자 목록 조회 중…"));
  // Return while the lookup is out must ask nothing more. That is proved at the end, where every
  // action was sent exactly once.
  QTest::keyClick(code, Qt::Key_Return);
  idle();
  EXPECT_EQ(status(w), QStringLiteral("2명의 측정자 — PIN 입력 대기"));
  EXPECT_TRUE(button(w, QStringLiteral("▶ 측정자 목록 불러오기"))->isEnabled());

  // Entry, the study's design and the cells done: one chain, one button.
  child<QComboBox>(w, "cmb_operator")->setCurrentIndex(1);
  auto* pin = child<QLineEdit>(w, "inp_pin");
  pin->setText(QStringLiteral("123456"));
  button(w, QStringLiteral("▶ 인증 후 측정 시작"))->click();
  waiting(QStringLiteral("▶ 인증 후 측정 시작"), QStringLiteral("PIN 인증 중…"));
  QTest::keyClick(pin, Qt::Key_Return);
  // The status text is the only outside sign that the chain has gone on from the PIN to the
  // study's data. The same button must still be disabled then, not enabled between two requests.
  ASSERT_TRUE(QTest::qWaitFor([&] { return status(w) == QStringLiteral("스터디 메타 로딩…"); }, 5000));
  waiting(QStringLiteral("▶ 인증 후 측정 시작"), QStringLiteral("스터디 메타 로딩…"));
  idle();
  EXPECT_EQ(status(w), QStringLiteral("측정 대기"));

  child<QComboBox>(w, "cmb_instrument")->setCurrentIndex(1);
  button(w, QStringLiteral("연결 테스트"))->click();
  ASSERT_EQ(child<QLabel>(w, "lbl_connection")->text(), QStringLiteral("✅ 연결됨 (AUTO 모드)"));
  // A successful post replaces the measuring screen and deletes this field. The guarded pointer
  // then turns null instead of dangling.
  QPointer<QLineEdit> value = child<QLineEdit>(w, "inp_value");
  value->setText(QStringLiteral("5"));
  button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
  waiting(QStringLiteral("✓ 등록 (Enter)"), QStringLiteral("서버 등록 중…"));
  QTest::keyClick(value, Qt::Key_Return);
  pty.send("6.5\r\n");
  // Also ends when the field is gone, so that an answer arriving before the reading gives the
  // clear message below and not a timeout.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !value || value->text() == QStringLiteral("6.5"); }, 5000));
  ASSERT_TRUE(value) << "the post was answered before the instrument's value came";
  EXPECT_EQ(client_->pending(), 1) << "the value came while the post was out";
  EXPECT_EQ(status(w), QStringLiteral("서버 등록 중…"));
  idle();
  EXPECT_TRUE(status(w).endsWith(QStringLiteral(") — 진행률 1/6"))) << status(w).toStdString();
  EXPECT_NE(w.findChild<QLineEdit*>(QStringLiteral("inp_value")), value.data()) << "the next cell's screen";

  for (const char* action : {"grr_get_study_operators", "grr_authenticate_operator", "grr_get_study_meta",
                             "grr_get_progress", "grr_post_measurement"}) {
    EXPECT_EQ(sent(action).size(), 1u) << action;
  }
  // The post carries the 5 that stood in the field at the click, not the 6.5 that came in while it
  // was out.
  EXPECT_EQ(sent("grr_post_measurement")[0].value(QStringLiteral("measured_value")), QStringLiteral("5.0"));
  // The answers are held back for 300 and 800 ms, so waiting for one on this thread would show as
  // a gap of that size. The bound of 50 ms leaves room for ordinary work between 10 ms ticks.
  EXPECT_LT(gaps.longest(), 50);
}

// The answer for a screen the operator has left changes nothing: neither
// the screen nor the status line, and no request follows from it.
TEST_F(GageRRTest, AnswerForAScreenLeftIsDropped) {
  struct Case {
    const char* name;
    bool admin;  // otherwise op02 posting a value
    std::function<void(GageRRWindow&)> leave;
    std::function<void(GageRRWindow&)> check;
  };
  // Each case leaves in a different way while one request is unanswered: back to the entry form,
  // closing the dialog, and back to the study list in the middle of a chain. The check then looks
  // at what the late answer must not have touched.
  const Case cases[] = {
      {"back to step 1 while a value is posted", false,
       [&](GageRRWindow& w) { button(w, QStringLiteral("← 인증 화면으로"))->click(); },
       [&](GageRRWindow& w) {
         EXPECT_NE(w.findChild<QLineEdit*>(QStringLiteral("inp_code")), nullptr);
         EXPECT_EQ(status(w), QStringLiteral("STUDY_CODE 입력 대기"));
       }},
      {"dialog closed while a value is posted", false, [&](GageRRWindow& w) { w.reject(); },
       [&](GageRRWindow& w) {
         EXPECT_FALSE(w.isVisible());
         // Closing does not reset the status line, so the text from the moment of leaving must
         // still stand. A handled answer would have changed it.
         EXPECT_EQ(status(w), QStringLiteral("서버 등록 중…"));
       }},
      {"back to the study list while the study is loaded", true,
       [&](GageRRWindow& w) { button(w, QStringLiteral("← 스터디 선택으로"))->click(); },
       [&](GageRRWindow& w) {
         EXPECT_EQ(status(w), QStringLiteral("1 건 — 스터디 선택"));
         EXPECT_EQ(w.findChild<QLineEdit*>(QStringLiteral("inp_value")), nullptr);
         EXPECT_TRUE(sent("grr_get_guard_verdict").empty()) << "the chain went on";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's list runs on through all cases, so each round measures only its own increase.
    const size_t posts = sent("grr_post_measurement").size();
    const size_t metas = sent("grr_get_study_meta").size();
    if (c.admin) {
      user_.login(QStringLiteral("admin"), QStringLiteral("관리자"), QString(), QStringLiteral("Y"));
      reply("grr_list_my_studies", {kAdminStudies});
      reply("grr_authenticate_operator", {kAdminEntry});
      // Only the request to be left behind is slow; the others are answered at once. For the
      // administrator that is the study's data, for the operator below it is the post.
      reply_late("grr_get_study_meta", R"({"ok":true,"data":{"num_parts":2,"num_trials":1}})", 300);
      reply("grr_get_guard_verdict", {R"({"ok":true,"data":{"measurements":[]}})"});
    } else {
      user_.login(QStringLiteral("op02"), QStringLiteral("이작업"), QStringLiteral("DT"), QStringLiteral("N"));
      reply("grr_get_study_meta", {kMeta});
      reply("grr_get_progress", {R"({"ok":true,"data":{"my_completed":[]}})"});
      reply_late("grr_post_measurement", R"({"ok":true,"data":{"my_done":1,"my_total":6}})", 300);
    }
    GageRRWindow w(*client_, user_);
    w.show();
    idle();
    if (c.admin) {
      w.findChildren<QRadioButton*>().at(0)->click();
      button(w, QStringLiteral("▶ 다음 (대리측정 측정자 선택)"))->click();
      idle();
      w.findChildren<QRadioButton*>().at(0)->click();
      button(w, QStringLiteral("▶ 측정 시작"))->click();
      // Proves that the request is out and unanswered at the moment of leaving. Without that the
      // case would pass with nothing to drop.
      ASSERT_EQ(status(w), QStringLiteral("스터디 메타 로딩…"));
    } else {
      enter_step2(w);
      child<QLineEdit>(w, "inp_value")->setText(QStringLiteral("5"));
      button(w, QStringLiteral("✓ 등록 (Enter)"))->click();
      ASSERT_EQ(status(w), QStringLiteral("서버 등록 중…"));
    }
    c.leave(w);
    // The window is still alive here, so the late answer really is delivered to it before check
    // runs.
    idle();
    // The request did go out and was answered.
    EXPECT_EQ(sent("grr_post_measurement").size() - posts, c.admin ? 0u : 1u);
    // Each case loads the study's data exactly once: the operator on the way to the measuring
    // screen, the administrator in the request that was left behind.
    EXPECT_EQ(sent("grr_get_study_meta").size() - metas, 1u);
    c.check(w);
  }
}

}  // namespace
