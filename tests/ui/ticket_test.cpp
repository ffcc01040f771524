// The newest request of one purpose: its answer or failure reaches the
// receiver; an answer made stale by a later request or a drop, or whose
// receiver is gone, runs nothing.
#include "support/ui_fixture.h"
#include "ui/ticket.h"

#include <QTest>

#include <stdexcept>

namespace {

class RequestTicketTest : public UiTest {
 protected:
  void idle() { ASSERT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 10000)); }
};

TEST_F(RequestTicketTest, OnlyTheNewestAnswerRuns) {
  QObject receiver;
  RequestTicket ticket(client(), &receiver);
  QList<int> answered;
  QStringList failed;
  const auto fail = [&failed](const QString& e) { failed << e; };
  ticket.ask([](DataStore&) { return 1; }, [&answered](int v) { answered << v; }, fail);
  ticket.ask([](DataStore&) { return 2; }, [&answered](int v) { answered << v; }, fail);
  EXPECT_TRUE(ticket.waiting());
  idle();
  EXPECT_EQ(answered, QList<int>{2});
  EXPECT_FALSE(ticket.waiting());

  // A failure of the newest request reaches fail; a stale one does not.
  ticket.ask([](DataStore&) -> int { throw std::runtime_error("first"); }, [&answered](int v) { answered << v; },
             fail);
  ticket.ask([](DataStore&) -> int { throw std::runtime_error("second"); }, [&answered](int v) { answered << v; },
             fail);
  idle();
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed.front().contains(QLatin1String("second"))) << failed.front().toStdString();
  EXPECT_EQ(answered, QList<int>{2});
}

TEST_F(RequestTicketTest, DroppedOrOrphanedAnswersRunNothing) {
  int runs = 0;
  {
    QObject receiver;
    RequestTicket ticket(client(), &receiver);
    ticket.ask([](DataStore&) {}, [&runs] { ++runs; });
    ticket.drop();
    EXPECT_FALSE(ticket.waiting());
    idle();
    EXPECT_EQ(runs, 0);
    // A copy shares the purpose: the original's newer request makes the
    // copy's stale.
    RequestTicket copy = ticket;
    copy.ask([](DataStore&) { return 1; }, [&runs](int) { runs += 10; });
    ticket.ask([](DataStore&) { return 1; }, [&runs](int) { ++runs; });
    idle();
    EXPECT_EQ(runs, 1);
  }
  auto* receiver = new QObject;
  RequestTicket ticket(client(), receiver);
  ticket.ask([](DataStore&) { return 1; }, [&runs](int) { ++runs; });
  delete receiver;
  idle();
  EXPECT_EQ(runs, 1);
}

// settled runs after every answer, stale or not, and after a failure; not
// once the receiver is gone.
TEST_F(RequestTicketTest, SettledRunsAlsoForStaleAnswers) {
  QStringList seen;
  {
    QObject receiver;
    RequestTicket ticket(client(), &receiver);
    const auto ask = [&](int v, bool fails) {
      ticket.ask(
          [v, fails](DataStore&) {
            if (fails) {
              throw std::runtime_error("broken");
            }
            return v;
          },
          [&seen](int got) { seen << QStringLiteral("done %1").arg(got); },
          [&seen](const QString&) { seen << QStringLiteral("fail"); },
          [&seen, v] { seen << QStringLiteral("settled %1").arg(v); });
    };
    ask(1, false);
    ask(2, false);
    idle();
    ask(3, true);
    idle();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("settled 1"), QStringLiteral("done 2"), QStringLiteral("settled 2"),
                                 QStringLiteral("fail"), QStringLiteral("settled 3")}));
  }
  seen.clear();
  auto* receiver = new QObject;
  RequestTicket ticket(client(), receiver);
  ticket.ask([](DataStore&) { return 1; }, [](int) {}, {}, [&seen] { seen << QStringLiteral("settled"); });
  delete receiver;
  idle();
  EXPECT_TRUE(seen.isEmpty());
}

}  // namespace
