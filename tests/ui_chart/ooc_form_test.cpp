// Cause and action at the station: a save out of specification or out of
// control opens one event and the form below the input area; recording
// stores cause and action and fills the point, deferring leaves it open
// and counted in the status bar, and require_cause holds back the next save
// of that characteristic and nothing else.
#include "support/modal_answerer.h"
#include "support/ui_fixture.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "ui/chart_panel.h"
#include "ui/input_layout.h"
#include "ui/main_window.h"
#include "ui/ooc_form.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QScatterSeries>

namespace {

constexpr int kPower = 701;  // one value per sample, LSL 0, USL 20
// Has the same limits as kPower, so a difference between the two in a test comes from the events
// and not from the setup.
constexpr int kOther = 702;

// SetUp leaves two characteristics with an equal history and a logged-in administrator, but no
// window. Each test opens the window itself, because require_cause has to be in the configuration
// before the window is built.
class OocFormTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
    add_char(kPower, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("소비 전력"), 1, false, 20.0,
             0.0, QStringLiteral("W"));
    add_char(kOther, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("대기 전력"), 1, false, 20.0,
             0.0, QStringLiteral("W"));
    write_instruments({instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"),
                                  QStringLiteral("manual_driver"))});
    // One entry for each way a code can be filtered: C1 and A1 are active and not tied to a
    // product group, C2 is inactive, and C3 is active but belongs to AIO. For a DT characteristic
    // only C1 may therefore appear among the causes.
    for (const ReasonCode& c : {ReasonCode{"CAUSE", "C1", "공구 마모", true, {}},
                                ReasonCode{"CAUSE", "C2", "쓰지 않는 원인", false, {}},
                                ReasonCode{"CAUSE", "C3", "AIO 전용 원인", true, "AIO"},
                                ReasonCode{"ACTION", "A1", "공구 교체", true, {}}}) {
      store().save_reason_code(c);
    }
    // A steady history around 10, alternating, so that one more value near
    // 10 breaks no test.
    for (int i = 0; i < 12; ++i) {
      // Six values of 9.8 and six of 10.2 give a mean of 10, with no value further than 0.2 from
      // it. That is why 12 later counts as out of control although it lies well inside 0 to 20.
      // The samples go straight to the store, before any window exists.
      for (int id : {kPower, kOther}) {
        store().save_measurement(id, QStringLiteral("DT"), QStringLiteral("admin"), {i % 2 == 0 ? 9.8 : 10.2});
      }
    }
    login(QStringLiteral("admin"), QStringLiteral("pw"));
  }

  // Changes only require_cause in a copy of the current configuration and installs it before
  // creating the window. It returns with kPower chosen and no request pending.
  void open_window(bool require_cause = false) {
    AppConfig cfg = db_manager::config();
    cfg.require_cause = require_cause;
    db_manager::init(cfg);
    window_ = new MainWindow(run_on(client()));
    window_->resize(1280, 800);
    window_->show();
    settle();  // the administrator's product groups are listed by the store
    choose("cmb_prd", QStringLiteral("DT"));
    choose("cmb_type", QStringLiteral("PROCESS"));
    choose("cmb_char", kPower);
  }

  // Selects by item data, not by the visible text. findData gives -1 for an entry that is not
  // listed, and setCurrentIndex(-1) then clears the choice without failing, so the group, type and
  // characteristic are chosen in that order with a settle after each.
  void choose(const char* combo, const QVariant& data) {
    auto* c = window_->findChild<QComboBox*>(QString::fromLatin1(combo));
    ASSERT_NE(c, nullptr) << combo;
    c->setCurrentIndex(c->findData(data));
    settle();
  }

  // Setting the text alone saves nothing; the Return key starts the save. On return the replies
  // are in, so a test can check the form, the chart and the tables at once.
  void enter_value(const QString& text) {
    auto* value = window_->input_layout()->findChild<QLineEdit*>(QStringLiteral("inp_val1"));
    ASSERT_NE(value, nullptr);
    value->setText(text);
    QTest::keyClick(value, Qt::Key_Return);
    settle();
  }

  // Two rounds, because handling the first replies can send further requests: process_events runs
  // those handlers and the second wait covers what they asked. A wait that runs out after 5
  // seconds is reported, but the test goes on.
  void settle() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 5000));
    process_events();
    EXPECT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 5000));
    process_events();
  }

  template <typename T>
  T* child(const char* name) {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }
  OocForm* form() { return child<OocForm>("ooc_form"); }
  // Counts in the database itself, so the result does not depend on what the window shows. The
  // condition is pasted into the SQL as it stands. A query without a row gives -1, which cannot be
  // mistaken for "no events".
  int events(const QString& where = QStringLiteral("1 = 1")) {
    DbConnection c = db_manager::get_connection();
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(db_manager::tables().ooc_event, where));
    return q.next() ? q.value(0).toInt() : -1;
  }
  int samples(int char_id) {
    DbConnection c = db_manager::get_connection();
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = ?").arg(db_manager::tables().raw),
                         {char_id});
    return q.next() ? q.value(0).toInt() : -1;
  }
  // Points of the upper chart in a series.
  int points_in(const char* series) {
    // The cast is unchecked, so the name must be that of a scatter series. -1 means that the chart
    // has no such series, while 0 means that it is there without points; the tests expect 0 once
    // an event is recorded.
    for (QAbstractSeries* s : window_->chart_panel()->x_view()->chart()->series()) {
      if (s->objectName() == QLatin1String(series)) {
        return static_cast<int>(static_cast<QScatterSeries*>(s)->count());
      }
    }
    return -1;
  }
  // Unlike choose, this fails when the code is not offered, and it does not wait, as picking a
  // reason is expected to ask nothing of the store.
  void pick(const char* combo, const QString& code) {
    auto* c = child<QComboBox>(combo);
    const int i = c->findData(code);
    ASSERT_GE(i, 0) << combo << " " << code.toStdString();
    c->setCurrentIndex(i);
  }

  QPointer<MainWindow> window_;
};

TEST_F(OocFormTest, EachSaveThatBreaksALimitOrATestOpensOneEvent) {
  open_window();
  ModalAnswerer answerer;
  enter_value(QStringLiteral("10.1"));
  EXPECT_EQ(events(), 0) << "in specification and in control: no event";
  EXPECT_FALSE(form()->isVisible());
  EXPECT_FALSE(child<QPushButton>("btn_ooc_open")->isVisible());

  enter_value(QStringLiteral("25"));  // above USL 20, and beyond 3σ
  ASSERT_EQ(answerer.seen().size(), 1) << "the out-of-specification box, as before";
  EXPECT_EQ(events(), 1);
  // 25 breaks the limit and a run test at once, yet both reasons share one row: the total above is
  // 1, not 2.
  EXPECT_EQ(events(QStringLiteral("EVENT_KIND = 'SPEC_RULE' AND RULES LIKE '1%'")), 1);
  EXPECT_TRUE(form()->isVisible()) << "the form, without a box of its own";
  EXPECT_TRUE(child<QLabel>("lbl_ooc_event")->text().contains(QStringLiteral("규격 이탈")));
  EXPECT_EQ(child<QPushButton>("btn_ooc_open")->text(), QStringLiteral("조치 미입력 1건"));

  // Only the active entries offered to DT.
  auto* causes = child<QComboBox>("cmb_ooc_cause");
  EXPECT_GE(causes->findData(QStringLiteral("C1")), 0);
  EXPECT_LT(causes->findData(QStringLiteral("C2")), 0) << "no longer offered";
  EXPECT_LT(causes->findData(QStringLiteral("C3")), 0) << "another product group's";

  choose("cmb_char", kOther);
  EXPECT_FALSE(form()->isVisible()) << "another characteristic's events are its own";
  enter_value(QStringLiteral("12"));  // within its limits, beyond 3σ of the steady history
  EXPECT_EQ(events(QStringLiteral("EVENT_KIND = 'RULE' AND RULES LIKE '1%'")), 1);
  // Two events are open in the database by now, but the button counts those of the chosen
  // characteristic.
  EXPECT_EQ(child<QPushButton>("btn_ooc_open")->text(), QStringLiteral("조치 미입력 1건"));
  EXPECT_EQ(answerer.seen().size(), 1) << "no box for a run test";
  EXPECT_EQ(events(), 2);
}

TEST_F(OocFormTest, RecordingFillsThePointAndDeferringKeepsItCounted) {
  open_window();
  ModalAnswerer answerer;
  enter_value(QStringLiteral("25"));
  ASSERT_TRUE(form()->isVisible());
  EXPECT_EQ(points_in("open_events"), 1) << "a ring while open";
  pick("cmb_ooc_cause", QStringLiteral("C1"));
  pick("cmb_ooc_action", QStringLiteral("A1"));
  child<QLineEdit>("inp_ooc_comment")->setText(QStringLiteral("교체 주기 초과"));
  child<QPushButton>("btn_ooc_record")->click();
  settle();
  EXPECT_FALSE(form()->isVisible());
  EXPECT_FALSE(child<QPushButton>("btn_ooc_open")->isVisible());
  EXPECT_EQ(points_in("open_events"), 0);
  // The last point is the value just saved, and its group_id is the key under which the panel
  // keeps the event. This is a reference into the chart's points, so it is used before the next
  // save changes them.
  const spc_stats::Point& newest = window_->chart_panel()->chart()->points.back();
  const OocEvent e = window_->chart_panel()->events().value(newest.group_id);
  ASSERT_TRUE(e.record.has_value());
  EXPECT_EQ(e.record->cause_text, QStringLiteral("공구 마모"));
  EXPECT_EQ(e.record->comment, QStringLiteral("교체 주기 초과"));
  EXPECT_EQ(e.record->recorded_by, QStringLiteral("admin"));
  const QString tip = window_->chart_panel()->point_tooltip(static_cast<int>(window_->chart_panel()->chart()->points.size()) - 1);
  EXPECT_TRUE(tip.contains(QStringLiteral("원인: C1 공구 마모"))) << tip.toStdString();

  enter_value(QStringLiteral("26"));
  ASSERT_TRUE(form()->isVisible());
  child<QPushButton>("btn_ooc_later")->click();
  EXPECT_FALSE(form()->isVisible());
  // 25 has its record and 26 was deferred, so one event is left to count.
  EXPECT_EQ(child<QPushButton>("btn_ooc_open")->text(), QStringLiteral("조치 미입력 1건"));
  child<QPushButton>("btn_ooc_open")->click();
  settle();
  EXPECT_TRUE(form()->isVisible()) << "the status bar opens it again";
  // Comparing the ids shows that the button brought back the event of 26 and not the recorded one
  // of 25.
  EXPECT_EQ(form()->shown_event(), window_->chart_panel()->events().value(
                                       window_->chart_panel()->chart()->points.back().group_id).event_id);
}

TEST_F(OocFormTest, RequireCauseHoldsBackTheNextSaveOfThatCharacteristicOnly) {
  open_window(true);
  ModalAnswerer answerer;
  enter_value(QStringLiteral("25"));
  ASSERT_TRUE(form()->isVisible());
  EXPECT_FALSE(child<QPushButton>("btn_ooc_later")->isVisible()) << "no deferring";
  // Taken after 25 was stored: 12 samples of history and this one make 13. The refused 10 leaves
  // it at 13, and the same value after recording makes it 14.
  const int before = samples(kPower);
  enter_value(QStringLiteral("10"));
  EXPECT_EQ(samples(kPower), before) << "held back";
  // The first box is the out-of-specification warning for 25, the second the refusal of 10.
  ASSERT_EQ(answerer.seen().size(), 2);
  EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("저장 실패"));
  EXPECT_EQ(answerer.seen()[1].text, OocForm::BLOCKED_TEXT);

  choose("cmb_char", kOther);
  const int other = samples(kOther);
  enter_value(QStringLiteral("10"));
  EXPECT_EQ(samples(kOther), other + 1) << "another characteristic saves as before";

  choose("cmb_char", kPower);
  ASSERT_EQ(form()->open_count(), 1);
  child<QPushButton>("btn_ooc_open")->click();
  settle();
  pick("cmb_ooc_cause", QStringLiteral("C1"));
  pick("cmb_ooc_action", QStringLiteral("A1"));
  child<QPushButton>("btn_ooc_record")->click();
  settle();
  enter_value(QStringLiteral("10"));
  EXPECT_EQ(samples(kPower), before + 1) << "recorded: the save goes through";
}

// Choosing another product group or type leaves no characteristic chosen:
// the form and its count go with the characteristic and come back with it.
TEST_F(OocFormTest, AnotherProductGroupOrTypeTakesTheFormAndItsCountAway) {
  open_window();
  ModalAnswerer answerer;
  enter_value(QStringLiteral("25"));
  ASSERT_TRUE(form()->isVisible());
  ASSERT_EQ(child<QPushButton>("btn_ooc_open")->text(), QStringLiteral("조치 미입력 1건"));
  // Clearing the type keeps the product group, while clearing the group means choosing group, type
  // and characteristic again, hence the extra step for cmb_prd below.
  for (const char* combo : {"cmb_type", "cmb_prd"}) {
    choose(combo, QVariant(QString()));  // the placeholder
    EXPECT_FALSE(form()->isVisible()) << combo;
    EXPECT_EQ(form()->open_count(), 0) << combo;
    EXPECT_FALSE(child<QPushButton>("btn_ooc_open")->isVisible()) << combo;
    if (combo == std::string("cmb_prd")) {
      choose("cmb_prd", QStringLiteral("DT"));
    }
    choose("cmb_type", QStringLiteral("PROCESS"));
    choose("cmb_char", kPower);
    EXPECT_EQ(form()->open_count(), 1) << "back with its characteristic, after " << combo;
    EXPECT_EQ(child<QPushButton>("btn_ooc_open")->text(), QStringLiteral("조치 미입력 1건")) << combo;
  }
}

}  // namespace
