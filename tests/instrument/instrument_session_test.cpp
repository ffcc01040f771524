/*
 * Runs sessions against scripted drivers and checks what their owner hears. Starting a run returns
 * a non-zero id and puts a reader thread on the driver; the signals carry that id and are
 * delivered while a test spins the event loop. A run left to itself closes with finished, whereas
 * stop and release silence it and let go of the reader, which may outlive the call until its
 * blocked read returns. Recorder turns the signals into text, so their order can be compared as
 * one list.
 */
#include "instrument/instrument_session.h"

#include "support/scripted_driver.h"
#include "support/qt_printers.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Step = ScriptedDriver::Step;

// Keeps a session's signals in arrival order as "name:payload", each checked
// to belong to the run the session was started with.
class Recorder : public QObject {
 public:
  // Passing this as context ties the connections to the Recorder. The tests declare it after the
  // session, so it goes first and no lambda is left with a dead this.
  explicit Recorder(InstrumentSession& s) {
    connect(&s, &InstrumentSession::value, this, [this](quint64 r, double v) { add(r, "value", QString::number(v)); });
    connect(&s, &InstrumentSession::values, this, [this](quint64 r, const QList<double>& all) {
      QStringList texts;
      for (double v : all) {
        texts << QString::number(v);
      }
      add(r, "values", texts.join(QLatin1Char(' ')));
    });
    connect(&s, &InstrumentSession::failed, this, [this](quint64 r, const QString& m) { add(r, "failed", m); });
    connect(&s, &InstrumentSession::finished, this, [this](quint64 r) {
      add(r, "finished", {});
      ++finished;
    });
  }

  // Set from the return value of a start call before the event loop turns again; a signal
  // delivered earlier would be compared with 0 or with the previous run's id.
  quint64 run = 0;  // the run the events must name
  QStringList events;
  int finished = 0;

 private:
  void add(quint64 r, const char* name, const QString& payload) {
    EXPECT_EQ(QThread::currentThread(), thread()) << "signals arrive on the owner's thread";
    EXPECT_EQ(r, run) << name;
    events << QStringLiteral("%1:%2").arg(QLatin1String(name), payload);
  }
};

// An error keeps the values already reported but suppresses the closing list: 1 and then an error
// gives value:1, failed, finished, without values. Reads without a value leave no event.
TEST(InstrumentSession, EachKindOfRunEndsWithItsSignalsThenFinished) {
  enum class Kind { Single, Collection, Continuous };
  struct Case {
    const char* name;
    Kind kind;
    std::vector<Step> script;
    QStringList events;
  };
  const Case cases[] = {
      {"single value", Kind::Single, {ScriptedDriver::value(1.5, 20)}, {"value:1.5", "finished:"}},
      {"single failure", Kind::Single, {ScriptedDriver::error(QStringLiteral("포트 오류"))},
       {"failed:포트 오류", "finished:"}},
      {"collection of three",
       Kind::Collection,
       {ScriptedDriver::value(1), ScriptedDriver::none(), ScriptedDriver::value(2), ScriptedDriver::value(3)},
       {"value:1", "value:2", "value:3", "values:1 2 3", "finished:"}},
      {"collection failing", Kind::Collection,
       {ScriptedDriver::value(1), ScriptedDriver::error(QStringLiteral("끊김"))},
       {"value:1", "failed:끊김", "finished:"}},
      {"continuous until an error", Kind::Continuous,
       {ScriptedDriver::value(4), ScriptedDriver::none(), ScriptedDriver::value(5), ScriptedDriver::error(QStringLiteral("e"))},
       {"value:4", "value:5", "failed:e", "finished:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstrumentSession session;
    Recorder rec(session);
    EXPECT_EQ(session.start_single_read(), 0u) << "no driver, no run";
    session.use_driver(std::make_shared<ScriptedDriver>(c.script));
    switch (c.kind) {
      case Kind::Single:
        rec.run = session.start_single_read();
        break;
      case Kind::Collection:
        rec.run = session.start_collection(3, QStringLiteral("passive"), 0, 10);
        break;
      case Kind::Continuous:
        rec.run = session.start_continuous_read();
        break;
    }
    ASSERT_NE(rec.run, 0u);
    EXPECT_EQ(session.current_run(), rec.run);
    // Turns null when the thread object is deleted, so it can still be asked after the session has
    // let go of the reader.
    QPointer<QThread> reader = session.reader();
    ASSERT_FALSE(reader.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished > 0; }, 5000));
    EXPECT_EQ(rec.events, c.events);
    EXPECT_EQ(session.reader(), nullptr);
    EXPECT_EQ(session.current_run(), 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 2000)) << "the ended reader is deleted";
  }
}

// Both runs share one driver, so the first read takes the 7 and the second the 8. The stop comes
// about 50 ms into a read of 300 ms, leaving some 250 ms in which two readers exist. A leaked 7
// would show as an extra event and under an id that no longer matches rec.run.
TEST(InstrumentSession, LateValueAfterStopIsDropped) {
  auto driver = std::make_shared<ScriptedDriver>(
      std::vector<Step>{ScriptedDriver::value(7, 300), ScriptedDriver::value(8)});
  InstrumentSession session;
  Recorder rec(session);
  session.use_driver(driver);
  rec.run = session.start_single_read();
  QTest::qWait(50);  // the reader is in its read
  QPointer<QThread> old_reader = session.reader();
  // With a wait of 0 ms the session does not block; false says the reader was still running when
  // it was let go.
  EXPECT_FALSE(session.stop(0)) << "the read still runs";
  EXPECT_EQ(session.reader(), nullptr);
  // A new run while the old read still blocks: only its own value arrives.
  rec.run = session.start_single_read();
  ASSERT_TRUE(QTest::qWaitFor([&] { return old_reader.isNull(); }, 3000))
      << "the detached reader deletes itself when its read returns";
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.finished > 0; }, 3000));
  QTest::qWait(100);
  EXPECT_EQ(rec.events, (QStringList{"value:8", "finished:"}));
  EXPECT_EQ(driver->reads(), 2u);
}

// The reader is about 50 ms into its 4 s read when stop is called, so the default wait runs out
// with nearly 2 s of the read to go. The thread has to outlive the call, and its value 1 is
// dropped.
TEST(InstrumentSession, StopWaitsAtMostTwoSecondsWhileAReadBlocks) {
  // A read that lasts 4 s and honours no stop request.
  auto driver = std::make_shared<ScriptedDriver>(std::vector<Step>{ScriptedDriver::value(1, 4000)});
  InstrumentSession session;
  Recorder rec(session);
  session.use_driver(driver);
  rec.run = session.start_continuous_read();
  QTest::qWait(50);
  QPointer<QThread> reader = session.reader();
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(session.stop());
  EXPECT_GE(t.elapsed(), 1900);
  EXPECT_LT(t.elapsed(), 2400);
  EXPECT_EQ(session.reader(), nullptr);
  ASSERT_FALSE(reader.isNull()) << "still in its read: not deleted under its own feet";
  EXPECT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 5000));
  EXPECT_TRUE(rec.events.isEmpty()) << rec.events.join(QLatin1Char(',')).toStdString();
  // The session stopped once: a second stop has nothing to wait for.
  t.restart();
  EXPECT_TRUE(session.stop());
  EXPECT_LT(t.elapsed(), 50);
}

// After two values the script is used up and reads come back empty after 20 ms, so the collection
// sits at 2 of 5 when release is called. The reader sees the stop once its current read returns,
// well inside 500 ms.
TEST(InstrumentSession, ReleaseDuringACollectionEndsItAndLetsGoOfTheDriver) {
  auto driver = std::make_shared<ScriptedDriver>(
      std::vector<Step>{ScriptedDriver::value(1), ScriptedDriver::value(2, 30)}, 20);
  InstrumentSession session;
  Recorder rec(session);
  QSignalSpy released(&session, &InstrumentSession::released);
  session.use_driver(driver);
  rec.run = session.start_collection(5, QStringLiteral("passive"), 0, 60);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.events.size() == 2; }, 3000));
  QPointer<QThread> reader = session.reader();
  QElapsedTimer t;
  t.start();
  session.release();
  EXPECT_LT(t.elapsed(), 500) << "the collection honours the stop between reads";
  EXPECT_EQ(released.count(), 1);
  EXPECT_EQ(session.driver(), nullptr);
  EXPECT_EQ(driver->disconnects(), 1);
  EXPECT_EQ(session.reader(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reader.isNull(); }, 2000));
  QTest::qWait(100);
  EXPECT_EQ(rec.events, (QStringList{"value:1", "value:2"})) << "no values, no finished";
  EXPECT_EQ(session.start_collection(5, QStringLiteral("passive"), 0, 60), 0u);
  session.release();
  EXPECT_EQ(released.count(), 1) << "nothing held, nothing released";
}

// Session a reads 1 to 5 and b reads 11 to 15, one value per 30 ms, so the number alone tells
// whose reader sent it.
TEST(InstrumentSession, TwoSessionsAtOnceKeepTheirOwnRuns) {
  auto steps = [](double first) {
    std::vector<Step> s;
    for (int i = 0; i < 5; ++i) {
      s.push_back(ScriptedDriver::value(first + i, 30));
    }
    return s;
  };
  InstrumentSession a;
  InstrumentSession b;
  Recorder rec_a(a);
  Recorder rec_b(b);
  a.use_driver(std::make_shared<ScriptedDriver>(steps(1)));
  auto driver_b = std::make_shared<ScriptedDriver>(steps(11));
  b.use_driver(driver_b);
  rec_a.run = a.start_continuous_read();
  rec_b.run = b.start_collection(5, QStringLiteral("passive"), 0, 60);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec_a.events.size() >= 2; }, 3000));
  a.release();  // one session letting go touches nothing of the other
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec_b.finished > 0; }, 3000));
  EXPECT_EQ(rec_b.events,
            (QStringList{"value:11", "value:12", "value:13", "value:14", "value:15", "values:11 12 13 14 15", "finished:"}));
  EXPECT_EQ(b.driver(), driver_b);
  EXPECT_EQ(driver_b->disconnects(), 0);
  // How many values a got before its release depends on timing, so they are checked singly and not
  // against a fixed list.
  for (const QString& e : rec_a.events) {
    EXPECT_TRUE(e.startsWith(QStringLiteral("value:"))) << e.toStdString();
    EXPECT_LT(e.mid(6).toDouble(), 10.0) << "only its own values";
  }
}

}  // namespace
