/*
 * Runs the automatic measuring grid end to end: pressing a row's button starts a reader thread,
 * the values sent fill the row, and the fifth value, a time-out or a cancellation decides what is
 * stored. A test usually goes through start, press and feed, waits until active_cycle() is -1, and
 * then waits for the redraw from storage. Screen and database are checked separately, because a
 * row pressed out of order can show a sample stored at another position. A ModalAnswerer has to
 * exist before the step that opens a box. Tests that run several cases close the window between
 * them and, where samples would carry over, clear those too.
 */
#include "cycle_fixture.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "slow_relay.h"
#include "support/modal_answerer.h"
#include "ui/cycle_auto_layout.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <tuple>

namespace {

// The helpers count rows and values from 1, as the buttons do, and subtract 1 for the containers
// behind them.
class AutoCycleTest : public CycleTest {
 protected:
  // Asks the window each time, because choosing another characteristic or reopening the window
  // replaces the layout. The result is null while another kind of input layout is shown.
  AutoCycleLayout* grid() { return qobject_cast<AutoCycleLayout*>(window_->input_layout()); }
  const AutoCycleLayout::CycleRow& row(int n) { return grid()->cycle_rows().at(n - 1); }
  QPushButton* btn(int n) { return row(n).btn; }
  QString val(int n, int k) { return row(n).val_labels[static_cast<size_t>(k - 1)]->text(); }
  // Puts the five value labels on one line, so a short sample reads "1.000 2.000 3.000 - -" and an
  // empty row "- - - - -".
  QString vals(int n) {
    QStringList out;
    for (int k = 1; k <= 5; ++k) {
      out << val(n, k);
    }
    return out.join(QLatin1Char(' '));
  }
  QString alert() { return grid()->alert_label()->text(); }
  // The grid's progress: the alert line's last line (a warning verdict
  // stays above it).
  QString progress() { return alert().section(QLatin1Char('\n'), -1); }

  // Can be called again within a test after the window was closed, which is how the tests imitate
  // a restart.
  void start() {
    open_window();
    connect_auto();
    ASSERT_NE(grid(), nullptr);
  }
  // Presses row n's button and waits until its reader runs.
  void press(int n) {
    // The grid opens its rows once today's samples are in.
    ASSERT_TRUE(wait_until([&] { return btn(n)->isEnabled(); }, 5000));
    btn(n)->click();
    // The click returns before the reader is up, so a value sent right away might find nobody
    // reading.
    ASSERT_TRUE(wait_until([&] { return window_->read_thread() != nullptr; }, 2000));
    QTest::qWait(50);  // the reader is in its first read
  }
  // Sends values and waits until row n holds `total` of them.
  void feed(int n, std::initializer_list<double> values, int total) {
    // `total` is what the row holds afterwards, not what this call sends: after two values,
    // feeding three more takes a total of 5. Waiting for the count lets a test look at the row
    // between two portions.
    for (double v : values) {
      send(v);
    }
    ASSERT_TRUE(wait_until([&] { return row(n).collected.size() == total; }))
        << "received " << row(n).collected.size();
  }
  // After a save the alert line shows the verdict first; a last line of progress text is the sign
  // that the grid was drawn again from storage. The caller has to assert the result, since running
  // out of time only returns false.
  bool redrawn() {
    return wait_until([&] { return progress().startsWith(QStringLiteral("📋")) ||
                                   progress().startsWith(QStringLiteral("✅ 오늘")); },
                      2000);
  }
};

// With five values the lowest and the highest are dropped: 1, 2, 3, 4, 9 gives (2 + 3 + 4) / 3 =
// 3, where a plain mean would be 3.8. The second case gives (12 + 12.5 + 13) / 3 = 12.5 instead of
// 13.7, so a missing trim would show in both.
TEST_F(AutoCycleTest, FiveValuesAreSavedJudgedAndRedrawnFromStorage) {
  struct Case {
    std::initializer_list<double> values;
    double rep;
    bool out;
  };
  const Case cases[] = {
      {{1.0, 2.0, 3.0, 4.0, 9.0}, 3.0, false},       // low and high dropped
      {{11.0, 12.0, 12.5, 13.0, 20.0}, 12.5, true},  // above USL 10
  };
  start();
  // Both cases run in the same window, the first on row 1 and the second on row 2, so the second
  // also shows that a stored cycle does not get in the way of the next one.
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    ModalAnswerer answerer;  // the out-of-specification warning
    press(n);
    EXPECT_EQ(btn(n)->text(), QStringLiteral("취소"));
    EXPECT_EQ(row(n).status_label->text(), QStringLiteral("⏳"));
    EXPECT_EQ(vals(n), QStringLiteral("- - - - -"));
    EXPECT_EQ(background_of(row(n).val_labels[0]), QStringLiteral("#fff9c4"));

    // An initializer_list has no index operator, and the values are sent in two portions.
    const std::vector<double> v(c.values);
    feed(n, {v[0], v[1]}, 2);
    EXPECT_EQ(btn(n)->text(), QStringLiteral("2/5 수신"));
    // While the row fills, the representative value is a running mean of what has arrived: 1.5000
    // after 1 and 2 in the first case.
    EXPECT_EQ(row(n).rep_label->text(), QString::number((v[0] + v[1]) / 2, 'f', 4));
    EXPECT_EQ(val(n, 2), QString::number(v[1], 'f', 3));
    EXPECT_EQ(background_of(row(n).val_labels[1]), QStringLiteral("#e8f5e9"));

    feed(n, {v[2], v[3], v[4]}, 5);
    // Waits for both signs, as the row must be marked saved and the grid must be free for another
    // cycle.
    ASSERT_TRUE(wait_until([&] { return row(n).saved && grid()->active_cycle() == -1; }));
    EXPECT_EQ(window_->read_thread(), nullptr) << "the finished reader is let go";
    EXPECT_EQ(row(n).rep_label->text(), QString::number(c.rep, 'f', 4));
    EXPECT_EQ(row(n).status_label->text(), c.out ? QStringLiteral("❌") : QStringLiteral("✅"));
    EXPECT_EQ(background_of(row(n).val_labels[0]), c.out ? QStringLiteral("#ffebee") : QStringLiteral("#e8f5e9"));
    EXPECT_EQ(btn(n)->text(), QStringLiteral("%1차 재측정").arg(n));
    EXPECT_EQ(answerer.seen().size(), c.out ? 1 : 0);
    EXPECT_TRUE(alert().contains(QStringLiteral("REP_VAL"))) << "the verdict first";

    // Started once the verdict is on screen, so it times the redraw and not the save.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(redrawn());
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(progress(), QStringLiteral("📋 오늘 %1차까지 완료. %2차 측정을 진행하세요.").arg(n).arg(n + 1));
    EXPECT_EQ(alert().startsWith(QStringLiteral("⚠ 규격 이탈!")), c.out) << "the warning stays in view";
    EXPECT_EQ(background_of(btn(n + 1)), QStringLiteral("#1565c0")) << "next cycle";
    // The redraw shows what is stored: grey values with 3 decimals.
    EXPECT_EQ(background_of(row(n).val_labels[0]), QStringLiteral("#f5f5f5")) << "grey";
    ++n;
  }
  // Both samples are there, oldest first, the one out of specification included: the warning does
  // not hold back the save.
  EXPECT_EQ(stored_reps(), (QList<double>{3.0, 12.5}));
}

// Three values are averaged without a trim: 1, 2 and 6 give 9 / 3 = 3, where dropping the extremes
// would leave 2.
TEST_F(AutoCycleTest, TimeOutWithThreeValuesAsksWhetherToSave) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    start();
    // Shortens the wait for the test and has to be set before the row is pressed.
    grid()->set_collect_timeout_sec(2);
    ModalAnswerer answerer({yes ? QMessageBox::Yes : QMessageBox::No});
    press(1);
    feed(1, {1.0, 2.0, 6.0}, 3);
    ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }, 5000));
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("수신 부족"));
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("3개만 수신되었습니다. 저장하시겠습니까?\n(3개 이하: 단순 평균 적용)"));
    if (yes) {
      EXPECT_EQ(stored_reps(), QList<double>{3.0}) << "plain mean of three";
      EXPECT_EQ(btn(1)->text(), QStringLiteral("1차 재측정"));
    } else {
      // Declining stores nothing and puts the button back to a first measurement, but unlike a
      // declined cancellation it leaves the received values on the row.
      EXPECT_TRUE(stored_reps().isEmpty());
      EXPECT_EQ(btn(1)->text(), QStringLiteral("1차 측정"));
      EXPECT_EQ(row(1).status_label->text(), QString());
      EXPECT_EQ(val(1, 3), QStringLiteral("6.000")) << "the values stay on screen";
    }
    // The next answer needs an empty day and a new window. Processing events after the close lets
    // the old window finish before its samples are removed.
    window_->close();
    process_events();
    clear_samples();
  }
}

// With no value there is nothing to ask about: the box reports the failure and the row is marked
// as failed.
TEST_F(AutoCycleTest, TimeOutWithoutValuesIsAFailure) {
  start();
  grid()->set_collect_timeout_sec(2);
  ModalAnswerer answerer;
  press(1);
  ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }, 5000));
  ASSERT_EQ(answerer.seen().size(), 1);
  EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("수신 실패"));
  EXPECT_TRUE(answerer.seen()[0].text.startsWith(QStringLiteral("값을 수신하지 못했습니다.\n타임아웃")));
  EXPECT_EQ(row(1).status_label->text(), QStringLiteral("❌"));
  EXPECT_EQ(btn(1)->text(), QStringLiteral("1차 측정"));
  // A late value reaches nobody.
  send(5.0);
  // That something does not happen cannot be waited for, so the value gets 300 ms to arrive before
  // the row is checked.
  QTest::qWait(300);
  EXPECT_TRUE(row(1).collected.isEmpty());
}

// Cancelling asks about saving only when values have arrived. Four values are trimmed like five: 1
// and 7 drop out and (2 + 3) / 2 = 2.5 is stored, where a plain mean would be 3.25.
TEST_F(AutoCycleTest, CancellingAsksForValuesAndKeepsNothingOtherwise) {
  struct Case {
    int received;
    QMessageBox::StandardButton answer;
    QList<double> stored;
  };
  const Case cases[] = {
      {4, QMessageBox::Yes, {2.5}},  // 1, 2, 3, 7: trimmed mean of 2 and 3
      {4, QMessageBox::No, {}},
      {0, QMessageBox::NoButton, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    SCOPED_TRACE(c.answer);
    start();
    ModalAnswerer answerer({c.answer});
    press(1);
    const double all[] = {1.0, 2.0, 3.0, 7.0};
    for (int i = 0; i < c.received; ++i) {
      send(all[i]);
    }
    // The values must be in the row before the cancellation, because the question names their
    // number.
    ASSERT_TRUE(wait_until([&] { return row(1).collected.size() == c.received; }));
    QElapsedTimer t;
    t.start();
    // While a row collects, its measuring button is the cancel button.
    btn(1)->click();  // 취소
    EXPECT_LT(t.elapsed(), 3000);
    ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }));
    EXPECT_EQ(window_->read_thread(), nullptr);
    EXPECT_EQ(answerer.seen().size(), c.received > 0 ? 1 : 0);
    if (c.received > 0) {
      EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("측정 취소"));
      EXPECT_EQ(answerer.seen()[0].text,
                QStringLiteral("4개 수신 후 취소되었습니다. 저장하시겠습니까?\n(3개 이하: 단순 평균 적용)"));
    }
    EXPECT_EQ(stored_reps(), c.stored);
    // Nothing was stored and the day is empty, so the row goes back to its untouched look.
    if (c.stored.isEmpty()) {
      EXPECT_EQ(alert(), QStringLiteral("↩ 1차 측정이 취소되었습니다."));
      EXPECT_EQ(vals(1), QStringLiteral("- - - - -"));
      EXPECT_EQ(btn(1)->text(), QStringLiteral("1차 측정"));
      EXPECT_EQ(row(1).status_label->text(), QString());
    }
    // Whatever the instrument sends now reaches no row.
    send(5.0);
    QTest::qWait(300);
    // A saved row keeps its four values and a cancelled one stays empty; in neither case is the
    // late 5.0 added.
    EXPECT_EQ(row(1).collected.size(), c.stored.isEmpty() ? 0 : 4);
    window_->close();
    process_events();
    clear_samples();
  }
}

TEST_F(AutoCycleTest, AnotherRowWhileCollectingAndNoDriver) {
  start();
  press(1);
  feed(1, {1.0}, 1);
  {
    // Scoped to this one click, so the box count belongs to row 3 alone.
    ModalAnswerer answerer;
    btn(3)->click();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("측정 중"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("1차 측정이 진행 중입니다."));
  }
  EXPECT_EQ(btn(3)->text(), QStringLiteral("3차 측정"));
  // Row 1 carries on with the value it had: 1 to 5 gives (2 + 3 + 4) / 3 = 3.
  feed(1, {2.0, 3.0, 4.0, 5.0}, 5);
  ASSERT_TRUE(wait_until([&] { return row(1).saved; }));
  EXPECT_EQ(stored_reps(), QList<double>{3.0});
  ASSERT_TRUE(redrawn());

  // The driver is let go (instrument chosen again): the grid stays, the
  // button asks for the connection test.
  auto* inst = child<QComboBox>(QStringLiteral("cmb_inst"));
  // Leaving the instrument drops its driver, and choosing it again does not connect it: driver()
  // stays null until a connection test.
  inst->setCurrentIndex(inst->findData(QStringLiteral("INST_MANUAL")));
  inst->setCurrentIndex(inst->findData(QStringLiteral("TORQUE_A")));
  ASSERT_EQ(window_->driver(), nullptr);
  if (grid() != nullptr) {
    ModalAnswerer answerer;
    btn(2)->click();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("연결 필요"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("먼저 연결 테스트를 실행하세요."));
    EXPECT_EQ(grid()->active_cycle(), -1);
  }
}

// Rows follow the order of storage. Replacing the first of 1 to 5 by 6 removes 1 and adds 6 at the
// end, so after the redraw each row shows the sample that was one row below it, and row 5 shows
// the new one.
TEST_F(AutoCycleTest, RemeasuringCycleOneOfFiveMovesTheNewSampleLast) {
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) {
    store_sample({v, v, v, v, v});
  }
  start();
  EXPECT_EQ(progress(), QStringLiteral("✅ 오늘 5차 측정이 모두 완료되었습니다. 재측정 시 버튼을 클릭하세요."));
  press(1);
  // Five equal values have that value as their mean, trimmed or not, so a sample can be recognised
  // by its representative value.
  feed(1, {6.0, 6.0, 6.0, 6.0, 6.0}, 5);
  ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }));
  ASSERT_TRUE(redrawn());
  EXPECT_EQ(stored_reps(), (QList<double>{2.0, 3.0, 4.0, 5.0, 6.0}));
  const QStringList reps = {"2.0000", "3.0000", "4.0000", "5.0000", "6.0000"};
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(row(n).rep_label->text(), reps[n - 1]) << n;
    // The representative value has four decimals and the single values three, so dropping the last
    // digit turns "2.0000" into the expected "2.000".
    EXPECT_EQ(val(n, 5), QString(reps[n - 1]).chopped(1)) << n;
  }
}

// The row pressed does not decide the position in storage. With two samples stored, row 5's sample
// becomes the third, and after the redraw it is seen twice: in row 3, where it is stored, and in
// row 5, where it was measured.
TEST_F(AutoCycleTest, TwoStoredAndTheFifthRowPressed) {
  store_sample({1.0, 1.0, 1.0, 1.0, 1.0});
  store_sample({2.0, 2.0, 2.0, 2.0, 2.0});
  start();
  EXPECT_EQ(progress(), QStringLiteral("📋 오늘 2차까지 완료. 3차 측정을 진행하세요."));
  EXPECT_EQ(background_of(btn(3)), QStringLiteral("#1565c0"));
  press(5);
  feed(5, {7.0, 7.0, 7.0, 7.0, 7.0}, 5);
  ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }));
  ASSERT_TRUE(redrawn());
  EXPECT_EQ(stored_reps(), (QList<double>{1.0, 2.0, 7.0})) << "stored as the day's third";
  EXPECT_EQ(row(3).rep_label->text(), QStringLiteral("7.0000"));
  EXPECT_EQ(btn(3)->text(), QStringLiteral("3차 재측정"));
  EXPECT_EQ(background_of(btn(4)), QStringLiteral("#1565c0"));
  EXPECT_EQ(progress(), QStringLiteral("📋 오늘 3차까지 완료. 4차 측정을 진행하세요."));
  // The fifth row keeps its Saved look.
  EXPECT_EQ(btn(5)->text(), QStringLiteral("5차 재측정"));
  EXPECT_EQ(text_colour_of(row(5).rep_label), QStringLiteral("#0073b7"));
}

// A sample with fewer than five values is restored as it was stored, with dashes for the rest and
// the plain mean (1 + 2 + 3) / 3 = 2.
TEST_F(AutoCycleTest, RestartRestoresShortSamplesAndARestoredRowIsReplaced) {
  store_sample({1.0, 2.0, 3.0});
  store_sample({4.0, 4.0, 4.0, 4.0, 4.0});
  start();
  EXPECT_EQ(vals(1), QStringLiteral("1.000 2.000 3.000 - -"));
  // The values themselves are restored along with the labels, and the row counts as saved, so
  // pressing it is a re-measurement.
  EXPECT_EQ(row(1).collected, (QList<double>{1.0, 2.0, 3.0}));
  EXPECT_TRUE(row(1).saved);
  EXPECT_EQ(row(1).rep_label->text(), QStringLiteral("2.0000"));
  EXPECT_EQ(row(1).status_label->text(), QStringLiteral("✅"));
  EXPECT_FALSE(row(3).saved);

  // A restart: a fresh window shows the same, and measuring row 2 again
  // replaces its sample.
  window_->close();
  process_events();
  start();
  EXPECT_EQ(vals(2), QStringLiteral("4.000 4.000 4.000 4.000 4.000"));
  EXPECT_EQ(btn(2)->text(), QStringLiteral("2차 재측정"));
  press(2);
  feed(2, {5.0, 5.0, 5.0, 5.0, 5.0}, 5);
  ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }));
  ASSERT_TRUE(redrawn());
  EXPECT_EQ(stored_reps(), (QList<double>{2.0, 5.0}));
  // The replaced sample's trace names the operator and the sample saved in
  // its place.
  const QString traced = text_of(
      QStringLiteral("SELECT a.ACTOR_ID || '|' || a.REASON || '|' || a.VAL_1 || '|' || r.REP_VAL "
                     "FROM %1 a JOIN %2 r ON r.GROUP_ID = a.REPLACED_BY_GROUP_ID")
          .arg(db_manager::tables().sample_audit, db_manager::tables().raw));
  // 4.0 is the first value of the replaced sample and 5.0 the representative value of its
  // successor. The join finds the successor through REPLACED_BY_GROUP_ID, so a wrong link would
  // show here.
  EXPECT_EQ(traced, QStringLiteral("op01|재측정|4.0|5.0"));
}

// Rows pressed out of order show samples stored at other positions than
// their own: a row measured again replaces exactly the sample it showed,
// never the one just saved.
TEST_F(AutoCycleTest, RemeasuringReplacesTheSampleTheRowShowed) {
  struct Step {
    int row;
    double value;
  };
  struct Case {
    const char* name;
    QList<double> before;
    QList<Step> steps;
    QList<double> stored;
  };
  // In the second case 7 is stored third and 8 fourth. Row 5 still stands for 7, so measuring it
  // again removes 7 and appends 9: 1, 2, 8, 9. In the third case 5 follows the restored 1, and row
  // 1 replaces that 1 by 6, leaving 5, 6. Going by row number or by the newest sample would delete
  // the wrong one.
  const Case cases[] = {
      {"second row twice on an empty day", {}, {{2, 3.0}, {2, 4.0}}, {4.0}},
      {"fifth, fourth, fifth again", {1.0, 2.0}, {{5, 7.0}, {4, 8.0}, {5, 9.0}}, {1.0, 2.0, 8.0, 9.0}},
      {"restored first row after an out-of-order save", {1.0}, {{4, 5.0}, {1, 6.0}}, {5.0, 6.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (double v : c.before) {
      store_sample({v, v, v, v, v});
    }
    start();
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.row);
      press(step.row);
      feed(step.row, {step.value, step.value, step.value, step.value, step.value}, 5);
      ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }));
      EXPECT_EQ(row(step.row).rep_label->text(), QString::number(step.value, 'f', 4));
      // Checked before the redraw, so a deletion that hit the new sample shows up at the step that
      // caused it.
      EXPECT_TRUE(stored_reps().contains(step.value)) << "the new sample was deleted";
      ASSERT_TRUE(redrawn());
      QTest::qWait(300);  // the redraw from storage is done
    }
    EXPECT_EQ(stored_reps(), c.stored);
    window_->close();
    process_events();
    clear_samples();
  }
}

// A re-measurement cancelled before anything was saved leaves the row
// showing the sample that is still stored.
TEST_F(AutoCycleTest, CancelledRemeasurementShowsTheStoredSampleAgain) {
  // Stored once for both passes: neither may change it, so the samples are not cleared in between.
  store_sample({1.0, 2.0, 3.0, 4.0, 5.0});
  for (const int received : {0, 2}) {
    SCOPED_TRACE(received);
    start();
    ModalAnswerer answerer({QMessageBox::No});
    press(1);
    // Pressing the row empties it at once, so the old values have to be brought back after the
    // cancellation.
    EXPECT_EQ(vals(1), QStringLiteral("- - - - -"));
    const double some[] = {8.0, 9.0};
    for (int i = 0; i < received; ++i) {
      send(some[i]);
    }
    ASSERT_TRUE(wait_until([&] { return row(1).collected.size() == received; }));
    btn(1)->click();  // 취소
    ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }));
    EXPECT_EQ(alert(), QStringLiteral("↩ 1차 측정이 취소되었습니다."));
    EXPECT_EQ(vals(1), QStringLiteral("1.000 2.000 3.000 4.000 5.000"));
    EXPECT_EQ(row(1).rep_label->text(), QStringLiteral("3.0000"));
    EXPECT_EQ(row(1).status_label->text(), QStringLiteral("✅"));
    EXPECT_EQ(btn(1)->text(), QStringLiteral("1차 재측정"));
    EXPECT_EQ(row(1).collected, (QList<double>{1.0, 2.0, 3.0, 4.0, 5.0}));
    EXPECT_EQ(stored_reps(), QList<double>{3.0});
    window_->close();
    process_events();
  }
}

// A re-measurement consists of an insert and a delete, and each is refused once on both routes.
// Whichever fails, the old sample must not be lost without a stored replacement.
TEST_F(AutoCycleTest, RemeasureLosesNothingWhenTheSaveOrTheDeleteFails) {
  struct Case {
    bool one_transaction;  // the route stores a re-measure in one transaction
    const char* refused;
    QString box_title;
    QList<double> stored;
  };
  // Only the last case leaves three samples: the insert of 9 has gone through when the delete is
  // refused, so the old 1 stays beside it. In one transaction the same refusal takes the insert
  // back too.
  const Case cases[] = {
      // One transaction: a failure anywhere leaves both stored samples as they were.
      {true, "INSERT", QStringLiteral("저장 실패"), {1.0, 2.0}},
      {true, "DELETE", QStringLiteral("저장 실패"), {1.0, 2.0}},
      // A save and a deletion: the old sample stays, or both stay.
      {false, "INSERT", QStringLiteral("저장 실패"), {1.0, 2.0}},
      {false, "DELETE", QStringLiteral("삭제 실패"), {1.0, 2.0, 9.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.refused) + (c.one_transaction ? " in one transaction" : " in two steps"));
    // Nothing in the loop switches the route back, so the cases that need the single transaction
    // come first.
    if (!c.one_transaction) {
      use_route_without_one_transaction_remeasure();
    }
    store_sample({1.0, 1.0, 1.0, 1.0, 1.0});
    store_sample({2.0, 2.0, 2.0, 2.0, 2.0});
    // Comes after the two samples are stored, since a refused INSERT would stop them as well.
    refuse(c.refused);
    start();
    ModalAnswerer answerer;
    press(1);
    feed(1, {9.0, 9.0, 9.0, 9.0, 9.0}, 5);
    ASSERT_TRUE(wait_until([&] { return grid()->active_cycle() == -1; }));
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, c.box_title);
    EXPECT_EQ(stored_reps(), c.stored);
    // When the save failed, the row shows the failure. When only the deletion failed, the new
    // sample is stored, so the row shows success and the box explains that both are there.
    if (c.box_title == QStringLiteral("저장 실패")) {
      EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
      EXPECT_EQ(row(1).status_label->text(), QStringLiteral("❌"));
      EXPECT_EQ(btn(1)->text(), QStringLiteral("1차 측정"));
      EXPECT_TRUE(row(1).saved) << "a new try still replaces the stored cycle";
    } else {
      EXPECT_TRUE(answerer.seen()[0].text.startsWith(
          QStringLiteral("기존 데이터 삭제 중 오류가 발생했습니다.\n")));
      EXPECT_TRUE(answerer.seen()[0].text.contains(
          QStringLiteral("새 측정값은 저장되었으며, 기존 1차 데이터도 그대로 남아 있습니다.")));
      EXPECT_EQ(row(1).status_label->text(), QStringLiteral("✅"));
    }
    window_->close();
    process_events();
    // The trigger has to go before the samples are cleared, because a refused DELETE would keep
    // them in the table, and the next case needs to store its own.
    DbConnection conn = db_manager::get_connection();
    conn.exec(QStringLiteral("DROP TRIGGER refuse_%1").arg(QString::fromLatin1(c.refused)));
    clear_samples();
  }
}

// The grid takes five values whatever the sample size of the characteristic: size 2 must not end
// the cycle early, and size 10 must not wait for more.
TEST_F(AutoCycleTest, EverySampleSizeCollectsFiveValues) {
  for (const int size : {2, 3, 10}) {
    SCOPED_TRACE(size);
    // A characteristic of its own for each size (302, 303 and 310) keeps the counts apart without
    // clearing samples.
    const int id = 300 + size;
    add_char(id, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("n%1").arg(size),
             size);
    start();
    auto* chars = child<QComboBox>(QStringLiteral("cmb_char"));
    chars->setCurrentIndex(chars->findData(id));
    settle();
    ASSERT_EQ(window_->input_layout()->kind(), InputLayoutKind::N5Auto);
    press(1);
    feed(1, {1.0, 2.0}, 2);
    EXPECT_FALSE(row(1).saved) << "two values are not a sample yet";
    feed(1, {3.0, 4.0, 5.0}, 5);
    ASSERT_TRUE(wait_until([&] { return row(1).saved && grid()->active_cycle() == -1; }));
    EXPECT_EQ(stored_reps(id), QList<double>{3.0});
    // VAL_5 filled and VAL_6 empty shows that exactly five values were stored, which the
    // representative value alone would not prove.
    EXPECT_EQ(text_of(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = ? AND VAL_5 IS NOT NULL AND VAL_6 IS NULL")
                          .arg(db_manager::tables().raw),
                      {id}),
              QStringLiteral("1"));
    window_->close();
    process_events();
  }
}

// Choosing another characteristic replaces the grid in the middle of a cycle. The two received
// values are given up, and the box only says so; it does not ask about saving.
TEST_F(AutoCycleTest, ReplacingTheGridStopsTheCollectionWithoutSaving) {
  add_char(104, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("폭 n5"), 5);
  start();
  press(1);
  feed(1, {1.0, 2.0}, 2);
  // Becomes null when the thread object is deleted, so the test can see the end of the reader
  // after the window has let go of it.
  QPointer<QThread> reader = window_->read_thread();
  // Has to be in place first: the box opens and is answered while setCurrentIndex is still
  // running.
  ModalAnswerer answerer;
  auto* chars = child<QComboBox>(QStringLiteral("cmb_char"));
  chars->setCurrentIndex(chars->findData(104));
  ASSERT_EQ(answerer.seen().size(), 1);
  EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("측정 중단"));
  EXPECT_EQ(answerer.seen()[0].text,
            QStringLiteral("1차 측정이 중단되었습니다.\n수신된 2개 값은 저장되지 않았습니다."));
  EXPECT_TRUE(wait_until([&] { return reader.isNull(); }, 3000)) << "the reader ended";
  EXPECT_EQ(window_->read_thread(), nullptr);
  send(3.0);
  QTest::qWait(300);
  EXPECT_TRUE(stored_reps().isEmpty());
  // The values must not end up with the newly chosen characteristic either.
  EXPECT_TRUE(stored_reps(104).isEmpty());
}

TEST_F(AutoCycleTest, ReleasingTheInstrumentStopsTheCollectionAndKeepsTheGrid) {
  start();
  press(2);
  feed(2, {4.0}, 1);
  QPointer<QThread> reader = window_->read_thread();
  {
    ModalAnswerer answerer;
    // A new connection test lets go of the instrument first.
    child<QPushButton>(QStringLiteral("btn_conn_test"))->click();
    // The box about the interrupted cycle is the first to appear, ahead of anything the new
    // connection test reports.
    ASSERT_TRUE(wait_until([&] { return !answerer.seen().isEmpty(); }, 3000));
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("측정 중단"));
  }
  EXPECT_TRUE(wait_until([&] { return reader.isNull(); }, 3000)) << "the reader ended";
  EXPECT_EQ(grid()->active_cycle(), -1);
  EXPECT_TRUE(stored_reps().isEmpty());
  // The grid stays usable with the reconnected instrument.
  press(2);
  // Row 2 can be pressed again straight away, and a complete cycle on the reconnected instrument
  // is stored.
  feed(2, {1.0, 2.0, 3.0, 4.0, 5.0}, 5);
  EXPECT_TRUE(wait_until([&] { return stored_reps().size() == 1; }, 3000));
}

// A power meter that never answers keeps the collecting reader in a read
// that no stop or disconnection cuts short: letting go of the instrument
// waits for it once, at most 2000 ms in all, and the grid stays usable.
TEST_F(AutoCycleTest, LettingGoOfABlockedReaderWaitsOnceAtMostTwoSeconds) {
  // The meter's time-out of 3500 ms is longer than the 2000 ms a stop may wait, so the read is
  // certain to outlast the stop. With a shorter time-out the reader would end by itself and the
  // limit would go untested.
  QJsonArray instruments{
      instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"), QStringLiteral("manual_driver")),
      QJsonObject{{QStringLiteral("instrument_id"), QStringLiteral("PM")},
                  {QStringLiteral("name"), QStringLiteral("파워미터")},
                  {QStringLiteral("driver"), QStringLiteral("serial_gpib")},
                  {QStringLiteral("command"), QStringLiteral("XX")},  // the meter answers only OD
                  {QStringLiteral("gpib_config"),
                   QJsonObject{{QStringLiteral("visa_library"), QStringLiteral(SPC_VISA_SIM)},
                               {QStringLiteral("address"), 3},
                               {QStringLiteral("timeout_ms"), 3500}}}},
  };
  write_instruments(instruments);
  open_window();
  auto* inst = child<QComboBox>(QStringLiteral("cmb_inst"));
  inst->setCurrentIndex(inst->findData(QStringLiteral("PM")));
  child<QPushButton>(QStringLiteral("btn_conn_test"))->click();  // its warm-up query times out
  process_events();
  // The query that timed out does not undo the connection; without a driver the grid could not
  // start a cycle.
  ASSERT_NE(window_->driver(), nullptr);
  child<QRadioButton>(QStringLiteral("rb_auto"))->click();
  ASSERT_NE(grid(), nullptr);
  press(1);
  QElapsedTimer t;
  t.start();
  // The change returns only after the stop has waited for the reader, so the timer around it
  // measures that wait.
  inst->setCurrentIndex(inst->findData(QStringLiteral("INST_MANUAL")));
  // press leaves about 3450 ms of the blocked read to run. One wait ends near 2000 ms, while a
  // second one after it would go well beyond 2400; less than 1900 would mean that the read had
  // ended early.
  EXPECT_LT(t.elapsed(), 2400) << "one stop waits at most 2000 ms";
  EXPECT_GE(t.elapsed(), 1900) << "the read was still blocked";
  EXPECT_EQ(window_->driver(), nullptr);
  EXPECT_EQ(window_->read_thread(), nullptr);
}

// The automatic grid the same: no cycle starts while what is stored is
// unknown.
TEST_F(AutoCycleTest, AFailedLoadStartsNoCycleUntilAReloadSucceeds) {
  store_sample({1.0, 1.0, 1.0, 1.0, 1.0});
  open_window();
  // Set after the window is open and before the grid appears, so it is the grid's loading of
  // today's samples that fails.
  break_loads(true);
  connect_auto();
  ASSERT_NE(grid(), nullptr);
  settle();
  // Even the empty rows stay closed: without knowing what is stored, the grid cannot tell a new
  // measurement from a re-measurement.
  for (int n = 1; n <= 5; ++n) {
    EXPECT_FALSE(btn(n)->isEnabled()) << n;
  }
  EXPECT_TRUE(alert().startsWith(QStringLiteral("⚠ 오늘 측정 기록을 불러오지 못했습니다."))) << alert().toStdString();
  break_loads(false);
  child<QPushButton>(QStringLiteral("btn_reload_cycles"))->click();
  settle();
  // The sample stored at the start shows up now, so row 1 offers a re-measurement and row 2 is
  // next.
  EXPECT_EQ(btn(1)->text(), QStringLiteral("1차 재측정"));
  EXPECT_TRUE(btn(2)->isEnabled());
  EXPECT_EQ(progress(), QStringLiteral("📋 오늘 1차까지 완료. 2차 측정을 진행하세요."));
}

// Through the relay, a cycle's save and a re-measure each take one round
// trip before the verdict shows: the store judges the sample and, for a
// re-measure, deletes the replaced one in the same transaction. The history
// and the chart follow.
TEST_F(AutoCycleTest, ASaveAndAReMeasureThroughTheRelayAreOneRoundTripEach) {
  constexpr int kDelayMs = 300;
  store_sample({1.0, 1.0, 1.0, 1.0, 1.0});
  // The window works through this relay's client, which is why window_client_ is set before
  // start(). The delay of 300 ms makes each round trip long enough to count by the clock.
  SlowRelay relay(db_->app_config(true), kDelayMs);
  relay.client().set_actor(QStringLiteral("op01"));
  window_client_ = &relay.client();
  start();
  ASSERT_TRUE(relay.settle());
  struct Asked {
    qint64 verdict_after_ms = 0;
    QStringList changes;  // what was asked of the relay besides reads
    QStringList all;
  };
  const auto measure = [&](int n, std::initializer_list<double> values) {
    // Remembers how many actions were asked before the cycle, so mid(before) later returns those
    // of this cycle alone.
    const int before = relay.actions().size();
    feed(n, values, 5);
    // Starts when the fifth value is in the row, so the time the values took to arrive is not
    // counted.
    QElapsedTimer clock;
    clock.start();
    Asked a;
    EXPECT_TRUE(wait_until([&] { return alert().contains(QStringLiteral("REP_VAL")); }, 10000))
        << alert().toStdString();
    a.verdict_after_ms = clock.elapsed();
    // The history, the chart and the grid's redraw follow, a round trip each.
    EXPECT_TRUE(wait_until([&] { return progress().startsWith(QStringLiteral("📋")); }, 10000))
        << progress().toStdString();
    EXPECT_TRUE(relay.settle());
    a.all = relay.actions().mid(before);
    for (const QString& action : a.all) {
      // Reads are recognised by their load_ prefix; what remains are the requests that change
      // something.
      if (!action.startsWith(QStringLiteral("load_"))) {
        a.changes << action;
      }
    }
    return a;
  };
  // The one stored sample belongs to row 1, so row 2 makes a plain save and row 1 afterwards a
  // re-measurement.
  press(2);
  const Asked saved = measure(2, {2.0, 2.0, 2.0, 2.0, 2.0});
  press(1);
  const Asked replaced = measure(1, {3.0, 3.0, 3.0, 3.0, 3.0});
  // Also rows of scripts/bench's table: the verdict's wait in link round trips.
  for (const auto& [key, what, a] :
       {std::tuple<const char*, const char*, const Asked&>{"round_trips/save", "an automatic cycle's save", saved},
        {"round_trips/remeasure", "an automatic cycle's re-measure", replaced}}) {
    std::printf("ROW\t%s\tverdict of %s through the relay / one round trip of a %d ms link\t%lld ms\t%d ms\t%.2f\t< 2 "
                "(asked: %s)\n",
                key, what, kDelayMs, static_cast<long long>(a.verdict_after_ms), kDelayMs,
                double(a.verdict_after_ms) / kDelayMs, qPrintable(a.all.join(QLatin1Char(','))));
  }
  // Exactly one change each: a separate delete after the save would add a second entry to the
  // list.
  EXPECT_EQ(saved.changes, QStringList{QStringLiteral("save_measurement")});
  EXPECT_EQ(replaced.changes, QStringList{QStringLiteral("save_replacing")});
  for (const Asked& a : {saved, replaced}) {
    // The verdict must take at least 300 ms, or it was shown without waiting for the store, and
    // less than 600 ms, or a second round trip came before it.
    EXPECT_GE(a.verdict_after_ms, kDelayMs);
    EXPECT_LT(a.verdict_after_ms, 2 * kDelayMs) << "one round trip before the verdict";
  }
  // 1 is joined by 2 and then replaced by 3, which leaves 2 and 3.
  EXPECT_EQ(stored_reps(), (QList<double>{2.0, 3.0})) << "the re-measured sample is the newest";
  // The relay is local to this test, so the window using its client is closed while the relay
  // still exists.
  window_->close();
  process_events();
}

}  // namespace
