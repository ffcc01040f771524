// The operator's window behind a relay that answers every request after
// 300 ms: the window keeps answering (a 10 ms timer never waits 50 ms), it
// shows what it waits for, a save cannot be doubled, and a history that
// arrives for a characteristic no longer selected is dropped.
#include "n1_fixture.h"
#include "slow_relay.h"
#include "support/tick_gaps.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "support/modal_answerer.h"
#include "ui/chart_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kDelayMs = 300;
// A request answered on the UI thread would stall the timer for at least the 300 ms delay, so a
// limit of 50 ms tells a blocking call from ordinary event handling.
constexpr qint64 kMaxGapMs = 50;

class SlowRelayTest : public N1Test {
 protected:
  void SetUp() override {
    N1Test::SetUp();
    relay_ = std::make_unique<SlowRelay>(db_->app_config(true), kDelayMs);
    login(QStringLiteral("admin"), QStringLiteral("pw"));
    relay_->client().set_actor(QStringLiteral("admin"));
    window_ = new MainWindow(run_on(relay_->client()));
    window_->show();
    ASSERT_TRUE(relay_->settle());  // the administrator's product groups are listed
  }
  void TearDown() override {
    if (window_) {
      window_->close();
    }
    process_events();
    relay_.reset();
    N1Test::TearDown();
  }

  // Chooses data in combo and waits for what it loads through the relay.
  void pick(const char* combo, const QVariant& data) {
    auto* c = in_window<QComboBox>(combo);
    const int i = c->findData(data);
    // findData returns -1 for an unknown value, which would clear the selection. A failed
    // assertion here leaves only pick, and the calling test goes on.
    ASSERT_GE(i, 0) << combo;
    c->setCurrentIndex(i);
    ASSERT_TRUE(relay_->settle());
  }
  // Reads column 0 from top to bottom. A cell without an item becomes an empty string, so the list
  // is as long as the table has rows.
  QStringList lots() {
    QStringList out;
    auto* table = in_window<QTableWidget>("hist_table");
    for (int row = 0; row < table->rowCount(); ++row) {
      out << (table->item(row, 0) != nullptr ? table->item(row, 0)->text() : QString());
    }
    return out;
  }

  std::unique_ptr<SlowRelay> relay_;
};

TEST_F(SlowRelayTest, ChoosingAndSavingNeverStopTheWindow) {
  store().save_measurement(kPlain, QStringLiteral("DT"), QStringLiteral("admin"), {5.0},
                           QStringLiteral("EARLIER"));
  // Measuring starts after the seed save, so its time is not counted; everything from here to the
  // last check is.
  TickGaps gap;
  auto* types = in_window<QComboBox>("cmb_type");
  auto* prd = in_window<QComboBox>("cmb_prd");
  prd->setCurrentIndex(prd->findData(QStringLiteral("DT")));
  // No event loop has run since the index changed, so no answer can have been handled yet. This is
  // why the test sets the index itself here instead of using pick, which waits.
  EXPECT_FALSE(types->isEnabled()) << "the types wait for the characteristics";
  ASSERT_TRUE(relay_->settle());
  EXPECT_TRUE(types->isEnabled());
  pick("cmb_type", QStringLiteral("PROCESS"));

  // A characteristic change: the history says it loads, then shows the day.
  auto* chars = in_window<QComboBox>("cmb_char");
  chars->setCurrentIndex(chars->findData(kPlain));
  auto* loading = in_window<QLabel>("lbl_hist_loading");
  EXPECT_TRUE(loading->isVisible());
  EXPECT_EQ(loading->text(), QStringLiteral("불러오는 중…"));
  // The old rows must go at once, not when the new history arrives.
  EXPECT_EQ(in_window<QTableWidget>("hist_table")->rowCount(), 0);
  ASSERT_TRUE(relay_->settle());
  EXPECT_FALSE(loading->isVisible());
  EXPECT_EQ(lots(), QStringList{QStringLiteral("EARLIER")});

  // A save: the button and Enter do nothing more until the answer.
  auto* value = in_layout<QLineEdit>("inp_val1");
  auto* save = in_layout<QPushButton>("btn_save_n1");
  auto* alert = in_layout<QLabel>("lbl_alert");
  in_layout<QLineEdit>("inp_lot")->setText(QStringLiteral("NOW"));
  value->setText(QStringLiteral("4"));
  QTest::keyClick(value, Qt::Key_Return);
  EXPECT_FALSE(save->isEnabled());
  EXPECT_EQ(alert->text(), QStringLiteral("저장 중…"));
  // 300 / 3 = 100 ms, long enough for events to run but well before the answer is due, so the line
  // must still say that it saves.
  QTest::qWait(kDelayMs / 3);
  EXPECT_EQ(alert->text(), QStringLiteral("저장 중…"));
  QTest::keyClick(value, Qt::Key_Return);  // a second Enter while it waits
  // click() does nothing on a disabled button, but Enter reaches the line edit by another way, so
  // both are tried while the first save is out.
  save->click();
  ASSERT_TRUE(relay_->settle());
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(alert->text(), QStringLiteral("✅ 정상 저장  REP_VAL = 4.0"));
  EXPECT_TRUE(value->text().isEmpty());
  // The two are EARLIER, stored at the start, and NOW; each press that got through as well would
  // add one more.
  EXPECT_EQ(saved_count(kPlain), 2) << "one save for three presses";
  EXPECT_EQ(lots(), (QStringList{QStringLiteral("NOW"), QStringLiteral("EARLIER")}));

  EXPECT_LT(gap.longest(), kMaxGapMs);
}

TEST_F(SlowRelayTest, AFailedSaveRestoresTheLineAndSaysWhy) {
  pick("cmb_prd", QStringLiteral("DT"));
  pick("cmb_type", QStringLiteral("QUALITY"));
  pick("cmb_char", kReference);
  auto* alert = in_layout<QLabel>("lbl_alert");
  // Has to exist before a box can open, since a modal box would otherwise hold up the test. The
  // later count of one also shows that the successful save opened none.
  ModalAnswerer answerer;
  in_layout<QLineEdit>("inp_prod")->setText(QStringLiteral("P-1"));
  in_layout<QLineEdit>("inp_val1")->setText(QStringLiteral("12.5"));
  QTest::keyClick(in_layout<QLineEdit>("inp_val1"), Qt::Key_Return);
  ASSERT_TRUE(relay_->settle());
  EXPECT_EQ(alert->text(), QStringLiteral("✅ 정상 저장  REP_VAL = 0.0"));
  // The relay refuses the next one: the line shows the last verdict again.
  DbConnection c = db_manager::get_connection();
  // The trigger is created after the first save, so that one passes. It belongs to the database,
  // not to this connection, so the insert made for the relay is aborted too and comes back to the
  // window as an error.
  c.exec(QStringLiteral("CREATE TRIGGER refuse_insert BEFORE INSERT ON %1 "
                        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
             .arg(db_manager::tables().group));
  in_layout<QLineEdit>("inp_val1")->setText(QStringLiteral("13"));
  QTest::keyClick(in_layout<QLineEdit>("inp_val1"), Qt::Key_Return);
  EXPECT_EQ(alert->text(), QStringLiteral("저장 중…"));
  ASSERT_TRUE(relay_->settle());
  ASSERT_EQ(answerer.seen().size(), 1);
  EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("저장 실패"));
  EXPECT_EQ(alert->text(), QStringLiteral("✅ 정상 저장  REP_VAL = 0.0"));
  EXPECT_TRUE(in_layout<QPushButton>("btn_save_n1")->isEnabled());
  // A successful save empties the field; a failed one keeps the entry, so the operator can try
  // again without typing it anew.
  EXPECT_EQ(in_layout<QLineEdit>("inp_val1")->text(), QStringLiteral("13"));
}

TEST_F(SlowRelayTest, AHistoryForACharacteristicNoLongerSelectedIsDropped) {
  for (const char* lot : {"A-1", "A-2", "A-3"}) {
    store().save_measurement(kPlain, QStringLiteral("DT"), QStringLiteral("admin"), {5.0},
                             QString::fromLatin1(lot));
  }
  store().save_measurement(kOnlyLsl, QStringLiteral("DT"), QStringLiteral("admin"), {5.0},
                           QStringLiteral("B-1"));
  pick("cmb_prd", QStringLiteral("DT"));
  pick("cmb_type", QStringLiteral("PROCESS"));
  // What the table shows after every answer of the relay.
  QList<QStringList> shown;
  // Connected after the two picks have settled, so only the answers to the characteristic changes
  // below are recorded.
  QObject::connect(&relay_->client(), &StoreClient::finished, window_,
                   [this, &shown](quint64) { shown << lots(); });
  auto* chars = in_window<QComboBox>("cmb_char");
  chars->setCurrentIndex(chars->findData(kPlain));
  // Nothing runs between the two changes, so the requests for kPlain are already out when kOnlyLsl
  // becomes the selection, and their answers arrive late.
  chars->setCurrentIndex(chars->findData(kOnlyLsl));  // before the first answer
  ASSERT_TRUE(relay_->settle());
  // Two changes with three requests each make 2 x 3 = 6. The full count shows that the answers for
  // kPlain did come in and were ignored, not that they were never asked for.
  ASSERT_EQ(shown.size(), 6) << "a chart, a history and the open events for each";
  for (const QStringList& rows : shown) {
    // Each snapshot is checked, because a history of kPlain shown briefly would be overwritten by
    // that of kOnlyLsl and the final check would miss it. A-1 stands for all three lots.
    EXPECT_FALSE(rows.contains(QStringLiteral("A-1"))) << rows.join(',').toStdString();
  }
  EXPECT_EQ(lots(), QStringList{QStringLiteral("B-1")});
  EXPECT_EQ(window_->chart_panel()->char_id(), kOnlyLsl);
}

// Cause and action through the relay: a save out of specification opens
// its one event, the form records cause and action, and the window never
// waits for either.
TEST_F(SlowRelayTest, AnOutOfSpecSaveOpensItsEventAndTheFormRecordsIt) {
  // The codes are stored before the form opens, since its lists are filled from them.
  store().save_reason_code({"CAUSE", "C1", "공구 마모", true, {}});
  store().save_reason_code({"ACTION", "A1", "공구 교체", true, {}});
  // These values average 5.0, which leaves the 12 entered below far outside the usual range.
  for (double v : {5.0, 5.2, 4.8}) {
    store().save_measurement(kPlain, QStringLiteral("DT"), QStringLiteral("admin"), {v});
  }
  pick("cmb_prd", QStringLiteral("DT"));
  pick("cmb_type", QStringLiteral("PROCESS"));
  pick("cmb_char", kPlain);
  ModalAnswerer answerer;
  in_layout<QLineEdit>("inp_val1")->setText(QStringLiteral("12"));
  QTest::keyClick(in_layout<QLineEdit>("inp_val1"), Qt::Key_Return);
  ASSERT_TRUE(relay_->settle());
  ASSERT_EQ(answerer.seen().size(), 1);
  auto* form = in_window<QWidget>("ooc_form");
  // The form appears and fills its lists from answers that come after the save, so both are
  // polled, for at most 5 s. More than one entry means that C1 can be there to choose.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->isVisible() && in_window<QComboBox>("cmb_ooc_cause")->count() > 1; },
                              5000));
  // Lets the remaining loads finish, so that the gap measured next belongs to the recording alone.
  ASSERT_TRUE(relay_->settle());
  TickGaps gap;  // from here on, no modal box: recording never stops the window
  auto* causes = in_window<QComboBox>("cmb_ooc_cause");
  auto* actions = in_window<QComboBox>("cmb_ooc_action");
  causes->setCurrentIndex(causes->findData(QStringLiteral("C1")));
  actions->setCurrentIndex(actions->findData(QStringLiteral("A1")));
  in_window<QPushButton>("btn_ooc_record")->click();
  ASSERT_TRUE(relay_->settle());
  EXPECT_FALSE(form->isVisible());
  EXPECT_LT(gap.longest(), kMaxGapMs);
  // Reads the tables directly instead of asking the window, so the check covers what was stored
  // and not what is displayed.
  DbConnection c = db_manager::get_connection();
  QSqlQuery q = c.exec(QStringLiteral("SELECT e.EVENT_KIND, r.CAUSE_CODE, r.ACTION_CODE, r.RECORDED_BY FROM %1 e "
                                      "JOIN %2 r ON r.EVENT_ID = e.EVENT_ID")
                           .arg(db_manager::tables().ooc_event, db_manager::tables().ooc_record));
  ASSERT_TRUE(q.next());
  // Only the start of the kind is compared, so any kind that begins with SPEC passes.
  EXPECT_TRUE(q.value(0).toString().startsWith(QStringLiteral("SPEC")));
  EXPECT_EQ(q.value(1).toString(), QStringLiteral("C1"));
  EXPECT_EQ(q.value(2).toString(), QStringLiteral("A1"));
  EXPECT_EQ(q.value(3).toString(), QStringLiteral("admin")) << "the actor travels with the record";
  EXPECT_FALSE(q.next()) << "one event, one record";
}

// The open events of a characteristic left before they arrive are not
// counted for the choice that follows: the placeholder, or another type.
TEST_F(SlowRelayTest, OpenEventsForACharacteristicLeftBeforeTheyArriveAreNotCounted) {
  store().save_measurement(kPlain, QStringLiteral("DT"), QStringLiteral("admin"), {12.0});  // opens its event
  pick("cmb_prd", QStringLiteral("DT"));
  pick("cmb_type", QStringLiteral("PROCESS"));
  auto* chars = in_window<QComboBox>("cmb_char");
  auto* open = in_window<QPushButton>("btn_ooc_open");
  pick("cmb_char", kPlain);
  ASSERT_EQ(open->text(), QStringLiteral("조치 미입력 1건"));
  pick("cmb_char", -1);
  ASSERT_FALSE(open->isVisible());
  for (const char* then : {"placeholder", "type"}) {
    chars->setCurrentIndex(chars->findData(kPlain));
    if (then == std::string("placeholder")) {
      chars->setCurrentIndex(chars->findData(-1));  // before the answer
    } else {
      in_window<QComboBox>("cmb_type")->setCurrentIndex(0);
    }
    ASSERT_TRUE(relay_->settle());
    EXPECT_FALSE(open->isVisible()) << then;
    EXPECT_FALSE(in_window<QWidget>("ooc_form")->isVisible()) << then;
  }
}
}  // namespace
