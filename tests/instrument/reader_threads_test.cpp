/*
 * Runs the reader threads directly, without a session, on drivers whose script sets what a read
 * returns and how long it takes. A test starts a thread, waits for its end in finish and then
 * delivers the queued signals, so the event list is complete when compared. Counting the driver's
 * reads shows in addition that a thread stops reading at its target, its time limit, an error or a
 * stop. A stop ends a thread silently, while a limit or an error is reported as the last signal.
 */
#include "instrument/reader_threads.h"

#include "support/scripted_driver.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Step = ScriptedDriver::Step;

// Receives a thread's signals on the UI thread, queued as a window gets
// them, and keeps them in arrival order as "name:payload".
class Recorder : public QObject {
 public:
  QStringList events;

  // Queued connections post the calls to the Recorder's thread, so events stays empty until that
  // thread handles its posted events, which happens in finish.
  void watch(SingleReadThread* t) {
    connect(t, &SingleReadThread::value_read, this, [this](double v) { add("value_read", QString::number(v)); }, Qt::QueuedConnection);
    connect(t, &SingleReadThread::read_failed, this, [this](const QString& m) { add("read_failed", m); }, Qt::QueuedConnection);
  }
  void watch(CollectNValuesThread* t) {
    connect(t, &CollectNValuesThread::value_received, this, [this](double v) { add("value", QString::number(v)); }, Qt::QueuedConnection);
    connect(t, &CollectNValuesThread::collection_done, this, [this] { add("done", {}); }, Qt::QueuedConnection);
    connect(t, &CollectNValuesThread::read_failed, this, [this](const QString& m) { add("read_failed", m); }, Qt::QueuedConnection);
  }
  void watch(ContinuousReadThread* t) {
    connect(t, &ContinuousReadThread::value_received, this, [this](double v) { add("value", QString::number(v)); }, Qt::QueuedConnection);
    connect(t, &ContinuousReadThread::error_occurred, this, [this](const QString& m) { add("error", m); }, Qt::QueuedConnection);
  }

 private:
  void add(const char* name, const QString& payload) {
    EXPECT_EQ(QThread::currentThread(), thread());
    events << QStringLiteral("%1:%2").arg(QLatin1String(name), payload);
  }
};

// Runs a thread to its end and delivers its queued signals.
void finish(QThread& t, int wait_ms = 10000) {
  ASSERT_TRUE(t.wait(wait_ms)) << "thread did not end";
  // Has to follow the wait: it dispatches what is queued by now, and a signal emitted later would
  // be missing from the list.
  QCoreApplication::sendPostedEvents();
}

// A read without a value is a failure here, with a message of its own; the collecting and
// continuous threads just read again.
TEST(SingleReadThread, EmitsExactlyOneSignal) {
  struct Case {
    Step step;
    QStringList expected;
  };
  const Case cases[] = {
      {ScriptedDriver::value(3.25), {"value_read:3.25"}},
      {ScriptedDriver::none(), {QStringLiteral("read_failed:장비에서 값을 수신하지 못했습니다.")}},
      {ScriptedDriver::error(QStringLiteral("포트 오류")), {QStringLiteral("read_failed:포트 오류")}},
  };
  for (const Case& c : cases) {
    auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{c.step});
    SingleReadThread t(driver);
    Recorder r;
    r.watch(&t);
    t.start();
    finish(t);
    EXPECT_EQ(r.events, c.expected);
    EXPECT_EQ(driver->reads(), 1u);
  }
}

TEST(CollectNValuesThread, FiveValuesThenDoneAndNoSixthRead) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{
      ScriptedDriver::value(1), ScriptedDriver::none(), ScriptedDriver::value(2), ScriptedDriver::value(3),
      ScriptedDriver::none(), ScriptedDriver::value(4), ScriptedDriver::value(5.5), ScriptedDriver::value(6)});
  // The target is left at its default of 5. Five values and two empty reads make 7 reads, so the 6
  // at the script's end is not fetched.
  CollectNValuesThread t(driver);
  Recorder r;
  r.watch(&t);
  t.start();
  finish(t);
  EXPECT_EQ(r.events, QStringList({"value:1", "value:2", "value:3", "value:4", "value:5.5", "done:"}));
  EXPECT_EQ(driver->reads(), 7u);
}

TEST(CollectNValuesThread, NoTargetMeansNoReadAndNoSignal) {
  for (const int target : {0, -1}) {
    auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{ScriptedDriver::value(1)});
    CollectNValuesThread t(driver, target);
    Recorder r;
    r.watch(&t);
    t.start();
    finish(t);
    EXPECT_TRUE(r.events.isEmpty()) << target;
    EXPECT_EQ(driver->reads(), 0u) << target;
  }
}

// The limit is looked at between reads: after two values 0.8 s have passed, so the third read
// still begins and its value counts in the message.
TEST(CollectNValuesThread, TimeLimitReportsLimitTargetAndCount) {
  // Each value takes 400 ms: after three values 1.2 s have passed, more than
  // the 1 s limit, so the fourth read is never made.
  std::vector<Step> script(5, ScriptedDriver::value(7, 400));
  auto driver = std::make_shared<ScriptedDriver>(script);
  CollectNValuesThread t(driver, 5, "passive", 500, 1);
  Recorder r;
  r.watch(&t);
  t.start();
  finish(t);
  EXPECT_EQ(r.events, QStringList({"value:7", "value:7", "value:7",
                                   QStringLiteral("read_failed:타임아웃: 1초 내 5개를 수신하지 못했습니다. (3개 수신)")}));
  EXPECT_EQ(driver->reads(), 3u);
}

// The second value meets the target of 2, and that outweighs the expired limit: done is sent, not
// a timeout.
TEST(CollectNValuesThread, ReadBegunBeforeTheLimitMayStillComplete) {
  // The second read starts at 0.6 s and ends at 1.2 s, past the 1 s limit.
  auto driver = std::make_shared<ScriptedDriver>(
      std::vector<Step>{ScriptedDriver::value(1, 600), ScriptedDriver::value(2, 600)});
  CollectNValuesThread t(driver, 2, "passive", 500, 1);
  Recorder r;
  r.watch(&t);
  t.start();
  finish(t);
  EXPECT_EQ(r.events, QStringList({"value:1", "value:2", "done:"}));
}

// Empty reads take 50 ms, so at 120 ms the thread is in about its third. The stop takes effect
// when that read returns, far inside the 1 s allowed.
TEST(CollectNValuesThread, StopBeforeFirstValueEndsSilently) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{}, 50);  // never a value
  CollectNValuesThread t(driver);
  Recorder r;
  r.watch(&t);
  t.start();
  QThread::msleep(120);
  t.stop();
  finish(t, 1000);
  EXPECT_TRUE(r.events.isEmpty());
  const size_t reads = driver->reads();
  EXPECT_GE(reads, 1u);
  QThread::msleep(100);
  EXPECT_EQ(driver->reads(), reads);  // no read after the stop was seen
}

TEST(CollectNValuesThread, PausesFollowValuesOnlyInActiveMode) {
  // value, none, value, value: in "active" mode a pause follows the first
  // and second value, none follows the read without value or the last value.
  const std::vector<Step> script{ScriptedDriver::value(1), ScriptedDriver::none(), ScriptedDriver::value(2),
                                 ScriptedDriver::value(3)};
  struct Case {
    const char* mode;
    bool pauses;
  };
  // With a pause of 300 ms, a gap of at least 300 between read starts means a pause and one under
  // 250 means none. The mode is compared with its case, so ACTIVE reads without pauses, like
  // passive.
  for (const Case c : {Case{"active", true}, Case{"passive", false}, Case{"ACTIVE", false}}) {
    SCOPED_TRACE(c.mode);
    auto driver = std::make_shared<ScriptedDriver>(script);
    CollectNValuesThread t(driver, 3, c.mode, 300, 60);
    Recorder r;
    r.watch(&t);
    QElapsedTimer clock;
    clock.start();
    t.start();
    finish(t);
    const qint64 total = clock.elapsed();
    EXPECT_EQ(r.events, QStringList({"value:1", "value:2", "value:3", "done:"}));
    const std::vector<long> s = driver->read_starts();
    ASSERT_EQ(s.size(), 4u);
    if (c.pauses) {
      EXPECT_GE(s[1] - s[0], 300);  // after the first value
      EXPECT_LT(s[2] - s[1], 250);  // not after a read without value
      EXPECT_GE(s[3] - s[2], 300);  // after the second value
      EXPECT_LT(total - s[3], 200);  // and none after the last
    } else {
      EXPECT_LT(s[3] - s[0], 250);
    }
  }
}

// The values before the error stay reported, but no done follows, and the fourth step is not read.
TEST(CollectNValuesThread, ErrorOnThirdReadEndsCollection) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{
      ScriptedDriver::value(1), ScriptedDriver::value(2), ScriptedDriver::error(QStringLiteral("측정기 응답 오류")),
      ScriptedDriver::value(3)});
  CollectNValuesThread t(driver);
  Recorder r;
  r.watch(&t);
  t.start();
  finish(t);
  EXPECT_EQ(r.events, QStringList({"value:1", "value:2", QStringLiteral("read_failed:측정기 응답 오류")}));
  EXPECT_EQ(driver->reads(), 3u);
}

// Three empty reads, two values and the error make the 6 reads; the 9 behind the error stays
// unread.
TEST(ContinuousReadThread, KeepsReadingThroughEmptyReadsUntilError) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{
      ScriptedDriver::none(), ScriptedDriver::none(), ScriptedDriver::value(1.5), ScriptedDriver::none(),
      ScriptedDriver::value(2), ScriptedDriver::error(QStringLiteral("연결 끊김")), ScriptedDriver::value(9)});
  ContinuousReadThread t(driver);
  Recorder r;
  r.watch(&t);
  t.start();
  finish(t);
  EXPECT_EQ(r.events, QStringList({"value:1.5", "value:2", QStringLiteral("error:연결 끊김")}));
  EXPECT_EQ(driver->reads(), 6u);
}

// The script is empty, so reads return nothing, 20 ms each. Still running after 100 ms, the thread
// shows that empty reads alone do not end it.
TEST(ContinuousReadThread, StopEndsItWithoutSignal) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{}, 20);
  ContinuousReadThread t(driver);
  Recorder r;
  r.watch(&t);
  t.start();
  QThread::msleep(100);
  EXPECT_TRUE(t.isRunning());
  t.stop();
  finish(t, 1000);
  EXPECT_TRUE(r.events.isEmpty());
}

// A driver destroyed during a read would vanish under the worker thread, so the thread object
// shares its ownership. The read lasts 200 ms and the test drops its own reference right after the
// start, while the read is due or under way.
TEST(ReaderThreads, ThreadKeepsItsDriverAliveAfterTheOwnerLetsGo) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{ScriptedDriver::value(4, 200)});
  std::weak_ptr<ScriptedDriver> watch = driver;
  auto t = std::make_unique<SingleReadThread>(driver);
  Recorder r;
  r.watch(t.get());
  t->start();
  driver.reset();  // the window forgets its driver while the read blocks
  EXPECT_FALSE(watch.expired());
  finish(*t);
  EXPECT_EQ(r.events, QStringList({"value_read:4"}));
  // The thread object holds the last reference, so deleting it also frees the driver.
  t.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
