#include "n1_fixture.h"
#include "support/modal_answerer.h"
#include "ui/n1_auto_layout.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>

namespace {

// One minute of the interval spin box lasts this long in these tests; the
// meter's read time-out is 200 ms.
constexpr int kMinuteMs = 400;

class N1AutoTest : public N1Test {
 protected:
  void SetUp() override {
    N1Test::SetUp();
    N1AutoLayout::ms_per_minute = kMinuteMs;
  }

  // The automatic layout of `char_id` reading the torque meter.
  void open_auto(int char_id, const QString& type = QStringLiteral("PROCESS")) {
    open();
    choose_char(QStringLiteral("DT"), type, char_id);
    choose_instrument(QStringLiteral("TORQUE"));
    connection_test();
    click_mode(true);
    ASSERT_EQ(window_->input_layout()->kind(), InputLayoutKind::N1Auto);
  }

  QPushButton* start() { return in_layout<QPushButton>("btn_auto_start"); }
  QPushButton* stop() { return in_layout<QPushButton>("btn_auto_stop"); }
  QString count() { return in_layout<QLabel>("lbl_auto_count")->text(); }
  QString next_save() { return in_layout<QLabel>("lbl_next_save")->text(); }
  QString alert() { return in_layout<QLabel>("lbl_alert")->text(); }
  void immediate() { in_layout<QRadioButton>("rb_immediate")->click(); }

  // The meter sends a reading while a read of the run waits for one (what
  // it sent while no read was active belongs to no run).
  void send_while_reading(const QByteArray& line, int timeout_ms = 3000) {
    ASSERT_TRUE(wait_for([&] { return window_->read_thread() != nullptr; }, timeout_ms));
    meter_.send(line);
  }

  // The count shows text and the save's verdict and history are in.
  bool wait_count(const QString& text, int timeout_ms = 3000) {
    return wait_for([&] { return count() == text && client().pending() == 0; }, timeout_ms);
  }
};

TEST_F(N1AutoTest, IntervalRunReadsAtOnceThenOncePerInterval) {
  open_auto(kPlain);
  auto* spin = in_layout<QSpinBox>("spn_interval");
  EXPECT_TRUE(spin->isEnabled());
  EXPECT_EQ(count(), QStringLiteral("저장 횟수: 0"));
  spin->setValue(1);
  meter_.send("0.5\r\n");  // sent before the run: not its reading
  QElapsedTimer clock;
  clock.start();
  start()->click();
  EXPECT_FALSE(start()->isEnabled());
  EXPECT_TRUE(stop()->isEnabled());
  send_while_reading("1.5\r\n");
  ASSERT_TRUE(wait_count(QStringLiteral("저장 횟수: 1")));
  EXPECT_LT(clock.elapsed(), kMinuteMs);  // the first read comes at once
  EXPECT_EQ(saved_count(kPlain), 1);
  EXPECT_EQ(alert(), QStringLiteral("✅ 정상 저장  REP_VAL = 1.5"));
  EXPECT_EQ(in_window<QTableWidget>("hist_table")->rowCount(), 1);

  send_while_reading("2.5\r\n");
  ASSERT_TRUE(wait_count(QStringLiteral("저장 횟수: 2")));
  EXPECT_EQ(alert(), QStringLiteral("✅ 정상 저장  REP_VAL = 2.5"));
  EXPECT_GE(clock.elapsed(), kMinuteMs - 50);  // the next one at the interval
  EXPECT_EQ(saved_count(kPlain), 2);

  // Nothing on the line: the timed read fails and the run goes on (how long
  // the failure stays in view: FailedTimedReadStaysVisibleUntilTheNextRead).
  ASSERT_TRUE(wait_for([&] {
    return next_save() == QStringLiteral("수신 실패: 장비에서 값을 수신하지 못했습니다.");
  }));
  QTest::qWait(2 * kMinuteMs);
  EXPECT_EQ(saved_count(kPlain), 2);

  stop()->click();
  EXPECT_TRUE(start()->isEnabled());
  EXPECT_FALSE(stop()->isEnabled());
  EXPECT_TRUE(next_save().isEmpty());
  EXPECT_EQ(window_->read_thread(), nullptr);
  QTest::qWait(kMinuteMs + 300);
  EXPECT_TRUE(next_save().isEmpty());  // no timer of the run is left

  // A new Start: the old count stays until the first new save shows 1.
  start()->click();
  EXPECT_EQ(count(), QStringLiteral("저장 횟수: 2"));
  send_while_reading("4\r\n");
  ASSERT_TRUE(wait_count(QStringLiteral("저장 횟수: 1")));
  EXPECT_EQ(saved_count(kPlain), 3);
  stop()->click();
}

// A failed timed read stays in view until the next read, also across the
// countdown's ticks; after a good read the countdown shows again.
TEST_F(N1AutoTest, FailedTimedReadStaysVisibleUntilTheNextRead) {
  N1AutoLayout::ms_per_minute = 3000;  // one interval of a minute lasts 3 s here
  open_auto(kPlain);
  in_layout<QSpinBox>("spn_interval")->setValue(1);
  start()->click();  // the first read at once: nothing on the line
  const QString failure = QStringLiteral("수신 실패: 장비에서 값을 수신하지 못했습니다.");
  ASSERT_TRUE(wait_for([&] { return next_save() == failure; }, 1500));
  QTest::qWait(1300);  // at least one tick of the countdown
  EXPECT_EQ(next_save(), failure);
  send_while_reading("2.5\r\n", 4000);  // read at the next interval
  ASSERT_TRUE(wait_count(QStringLiteral("저장 횟수: 1"), 4000));
  ASSERT_TRUE(wait_for([&] { return next_save().startsWith(QStringLiteral("다음 저장까지")); }, 1500));
  EXPECT_EQ(next_save(), QStringLiteral("다음 저장까지: 00:59"));
  stop()->click();
}

TEST_F(N1AutoTest, SpinChangeDuringRunKeepsTheRunningInterval) {
  open_auto(kPlain);
  auto* spin = in_layout<QSpinBox>("spn_interval");
  spin->setValue(120);
  start()->click();
  send_while_reading("3\r\n");
  ASSERT_TRUE(wait_count(QStringLiteral("저장 횟수: 1")));
  spin->setValue(1);  // would read every 400 ms if it applied now
  meter_.send("4\r\n");
  ASSERT_TRUE(wait_for([&] { return !next_save().isEmpty(); }, 1500));
  EXPECT_EQ(next_save(), QStringLiteral("다음 저장까지: 119:59"));
  QTest::qWait(3 * kMinuteMs);
  EXPECT_EQ(saved_count(kPlain), 1);
  EXPECT_EQ(count(), QStringLiteral("저장 횟수: 1"));
  // Switching to immediate during the run changes nothing until Start.
  immediate();
  EXPECT_FALSE(spin->isEnabled());
  QTest::qWait(300);
  EXPECT_EQ(saved_count(kPlain), 1);
  stop()->click();
}

TEST_F(N1AutoTest, ImmediateRunSavesEveryValueAndEndsOnReaderError) {
  open_auto(kPlain);
  immediate();
  start()->click();
  EXPECT_EQ(next_save(), QStringLiteral("측정마다 즉시 저장 중..."));
  {
    ModalAnswerer answerer;
    meter_.send("1.0\r\n12.0\r\n3.0\r\n");  // the middle one is over the USL of 10
    ASSERT_TRUE(wait_count(QStringLiteral("저장 횟수: 3")));
    EXPECT_EQ(saved_count(kPlain), 3);
    EXPECT_EQ(answerer.seen().size(), 1);
  }
  EXPECT_EQ(next_save(), QStringLiteral("측정마다 즉시 저장 중..."));
  stop()->click();
  EXPECT_TRUE(next_save().isEmpty());
  EXPECT_TRUE(start()->isEnabled());
  meter_.send("5.0\r\n");
  QTest::qWait(400);
  EXPECT_EQ(saved_count(kPlain), 3);

  // An instrument whose every read raises: the run ends and says why.
  choose_instrument(QStringLiteral("BROKEN_PATTERN"));
  connection_test();
  click_mode(true);
  immediate();
  ModalAnswerer answerer;
  start()->click();
  ASSERT_TRUE(wait_for([&] { return answerer.seen().size() == 1; }));
  EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("장비 오류"));
  EXPECT_TRUE(answerer.seen()[0].text.startsWith(QStringLiteral("value_regex '([0-9]' 패턴 오류")))
      << answerer.seen()[0].text.toStdString();
  EXPECT_TRUE(start()->isEnabled());
  EXPECT_FALSE(stop()->isEnabled());
  EXPECT_TRUE(next_save().isEmpty());
}

// Out-of-specification values back to back in immediate mode: at most one
// warning box is open at a time, and the alert line shows the verdict of the
// latest value.
TEST_F(N1AutoTest, BackToBackOutOfSpecValuesOpenOneBox) {
  open_auto(kPlain);
  immediate();
  start()->click();
  // Watches the boxes from inside their own event loops; the operator
  // closes them only once the third value is saved.
  int most_boxes = 0;
  int boxes_opened = 0;
  bool box_was_open = false;
  QString alert_at_third;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    int open_boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      open_boxes += (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible()) ? 1 : 0;
    }
    most_boxes = std::max(most_boxes, open_boxes);
    boxes_opened += (open_boxes > 0 && !box_was_open) ? 1 : 0;
    box_was_open = open_boxes > 0;
    // The third value's verdict follows its count once the chart is in
    // (the only value inside the limits).
    if (alert_at_third.isEmpty() && in_layout<QLabel>("lbl_auto_count")->text() >= QStringLiteral("저장 횟수: 3") &&
        alert().startsWith(QStringLiteral("✅"))) {
      alert_at_third = alert();
    }
    if (!alert_at_third.isEmpty()) {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->done(QMessageBox::Ok);
      }
    }
  });
  watch.start(20);
  meter_.send("12.0\r\n13.0\r\n3.0\r\n");  // two over the USL of 10, then one inside
  ASSERT_TRUE(wait_for(
      [&] { return count() == QStringLiteral("저장 횟수: 3") && !box_was_open && client().pending() == 0; }, 5000));
  EXPECT_EQ(most_boxes, 1);
  EXPECT_EQ(boxes_opened, 1);
  EXPECT_EQ(saved_count(kPlain), 3);
  EXPECT_EQ(alert_at_third, QStringLiteral("✅ 정상 저장  REP_VAL = 3.0"));
  EXPECT_EQ(alert(), QStringLiteral("✅ 정상 저장  REP_VAL = 3.0"));

  // With no box open, the next value out of specification opens one again.
  meter_.send("14.0\r\n");
  ASSERT_TRUE(wait_for(
      [&] {
        return count() == QStringLiteral("저장 횟수: 4") && boxes_opened == 2 && !box_was_open &&
               client().pending() == 0;
      },
      5000));
  EXPECT_EQ(alert(), QStringLiteral("⚠ 규격 이탈!  REP_VAL=14.0  USL(10.0) 초과"));
  watch.stop();
  stop()->click();
}

TEST_F(N1AutoTest, StartWithoutDriverAsksForConnectionTest) {
  open_auto(kPlain);
  // Another instrument that supports AUTO: the layout stays, the driver goes.
  choose_instrument(QStringLiteral("BROKEN_PATTERN"));
  ASSERT_EQ(window_->driver(), nullptr);
  ASSERT_EQ(window_->input_layout()->kind(), InputLayoutKind::N1Auto);
  ModalAnswerer answerer;
  start()->click();
  ASSERT_EQ(answerer.seen().size(), 1);
  EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("연결 필요"));
  EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("먼저 연결 테스트를 실행하세요."));
  EXPECT_TRUE(start()->isEnabled());
  EXPECT_FALSE(stop()->isEnabled());
}

TEST_F(N1AutoTest, WeightReferenceFromAutomaticLayoutSavesNothing) {
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("QUALITY"), kReference);
  choose_instrument(QStringLiteral("TORQUE"));  // the forced manual instrument given up
  connection_test();
  click_mode(true);
  ASSERT_EQ(window_->input_layout()->kind(), InputLayoutKind::N1Auto);
  immediate();
  start()->click();
  meter_.send("12.0\r\n13.0\r\n");
  ASSERT_TRUE(wait_for([&] { return alert() == QStringLiteral("저장 오류: 제품품번(PROD)을 입력하세요."); }));
  QTest::qWait(300);
  EXPECT_EQ(saved_count(kReference), 0);
  EXPECT_EQ(count(), QStringLiteral("저장 횟수: 0"));
  EXPECT_FALSE(start()->isEnabled());  // the run goes on
  stop()->click();
}

TEST_F(N1AutoTest, RunEndsWhenItsLayoutIsReplacedOrTheDriverGoes) {
  enum class Action { ModeChange, CharChange, InstrumentChange, Logout, Close };
  struct Case {
    const char* name;
    bool immediate;
    Action action;
  };
  const Case cases[] = {
      {"immediate, MANUAL clicked", true, Action::ModeChange},
      {"interval, MANUAL clicked", false, Action::ModeChange},
      {"immediate, other characteristic", true, Action::CharChange},
      {"interval, other instrument", false, Action::InstrumentChange},
      {"immediate, other instrument", true, Action::InstrumentChange},
      {"immediate, logout", true, Action::Logout},
      {"interval, window closed", false, Action::Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_auto(kPlain);
    if (c.immediate) {
      immediate();
    } else {
      in_layout<QSpinBox>("spn_interval")->setValue(1);
    }
    const int before = saved_count(kPlain);
    start()->click();
    send_while_reading("1.0\r\n");
    ASSERT_TRUE(wait_count(QStringLiteral("저장 횟수: 1")));
    QPointer<InputLayout> old_layout = window_->input_layout();
    switch (c.action) {
      case Action::ModeChange:
        click_mode(false);
        break;
      case Action::CharChange:
        choose(in_window<QComboBox>("cmb_char"), kNoUnit);
        process_events();
        break;
      case Action::InstrumentChange:
        choose_instrument(QStringLiteral("BROKEN_PATTERN"));
        break;
      case Action::Logout: {
        ModalAnswerer answerer({QMessageBox::Yes});
        for (QPushButton* b : window_->findChildren<QPushButton*>()) {
          if (b->text() == QStringLiteral("로그아웃")) {
            b->click();
            break;
          }
        }
        process_events();
        break;
      }
      case Action::Close:
        window_->close();
        process_events();
        break;
    }
    if (c.action == Action::InstrumentChange) {
      // The layout stays without a driver; its run has ended.
      ASSERT_EQ(window_->input_layout(), old_layout.data());
      EXPECT_TRUE(start()->isEnabled());
      EXPECT_FALSE(stop()->isEnabled());
      EXPECT_EQ(next_save(), QStringLiteral("수신 실패: 먼저 연결 테스트를 실행하세요."));
    } else {
      process_events();
      EXPECT_TRUE(old_layout.isNull());
    }
    if (window_) {
      EXPECT_EQ(window_->read_thread(), nullptr);
    }
    meter_.send("2.0\r\n3.0\r\n");
    QTest::qWait(2 * kMinuteMs + 200);
    EXPECT_EQ(saved_count(kPlain), before + 1);
    // Drain what the meter sent, then start over with a fresh window.
    if (window_) {
      window_->close();
      process_events();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) {
        w->close();
      }
    }
    process_events();
  }
}

}  // namespace
