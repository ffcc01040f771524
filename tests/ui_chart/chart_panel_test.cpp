// The chart panel beside the input area: it follows the selection and every
// save, marks run-test violations, and a save that completes a test says so
// on the alert line after the verdict (no box of its own).
#include "store/data_logic.h"
#include "store/db_manager.h"
#include "store/limit_sets.h"
#include "support/modal_answerer.h"
#include "ui/chart_panel.h"
#include "ui/due_time_label.h"
#include "ui/input_layout.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "support/ui_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QSignalSpy>
#include <QToolTip>
#include <QTextLayout>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>

namespace {

constexpr int kPower = 601;   // one value per sample: I-MR, LSL 0, USL 20
constexpr int kTorque = 602;  // five values per sample: X̄-R

class ChartPanelTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
    add_char(kPower, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("소비 전력"), 1,
             false, 20.0, 0.0, QStringLiteral("W"));
    add_char(kTorque, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("토크"), 5);
    write_instruments({instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"),
                                  QStringLiteral("manual_driver"))});
    login(QStringLiteral("admin"), QStringLiteral("pw"));
    window_ = new MainWindow(run_on(client()));
    window_->resize(1280, 800);
    window_->show();
    settle();  // the administrator's product groups are listed by the store
  }

  void seed(int char_id, const std::vector<double>& values) {
    for (double v : values) {
      store().save_measurement(char_id, QStringLiteral("DT"), QStringLiteral("admin"), {v});
    }
  }

  void choose(const char* combo, const QVariant& data) {
    auto* c = window_->findChild<QComboBox*>(QString::fromLatin1(combo));
    ASSERT_NE(c, nullptr) << combo;
    const int i = c->findData(data);
    ASSERT_GE(i, 0) << combo;
    c->setCurrentIndex(i);
    settle();
  }
  void choose_char(int char_id) {
    choose("cmb_prd", QStringLiteral("DT"));
    choose("cmb_type", QStringLiteral("PROCESS"));
    choose("cmb_char", char_id);
  }

  void enter_value(const QString& text) {
    auto* value = window_->input_layout()->findChild<QLineEdit*>(QStringLiteral("inp_val1"));
    ASSERT_NE(value, nullptr);
    value->setText(text);
    QTest::keyClick(value, Qt::Key_Return);
    settle();
  }

  // Waits until the store client has answered every request (a save's
  // chain of chart, verdict and history included).
  void settle() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 5000));
    process_events();
  }

  QLabel* alert() { return window_->input_layout()->alert_label(); }
  ChartPanel* panel() { return window_->chart_panel(); }
  QLabel* panel_label(const char* name) {
    return panel()->findChild<QLabel*>(QString::fromLatin1(name));
  }
  // x positions (1-based point numbers) of the red points on the upper chart.
  QList<double> flagged_points() {
    QList<double> out;
    for (QAbstractSeries* s : panel()->x_view()->chart()->series()) {
      if (s->objectName() == QLatin1String("flagged")) {
        for (const QPointF& p : static_cast<QScatterSeries*>(s)->points()) {
          out << p.x();
        }
      }
    }
    return out;
  }

  QPointer<MainWindow> window_;
};

TEST_F(ChartPanelTest, SitsInAMovableSplitterAndFollowsTheSelection) {
  auto* splitter = window_->findChild<QSplitter*>(QStringLiteral("chart_splitter"));
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
  EXPECT_TRUE(splitter->isAncestorOf(panel()));
  EXPECT_TRUE(splitter->isAncestorOf(window_->findChild<QWidget*>(QStringLiteral("hist_table"))));
  EXPECT_TRUE(panel_label("lbl_chart_hint")->isVisible());
  EXPECT_FALSE(panel()->chart().has_value());

  choose_char(kPower);
  ASSERT_TRUE(panel()->chart().has_value());
  EXPECT_EQ(panel()->char_id(), kPower);
  EXPECT_TRUE(panel_label("lbl_chart_hint")->isVisible()) << "no points yet: a hint, no limits";
  EXPECT_TRUE(panel_label("lbl_chart_hint")->text().contains(QStringLiteral("(현재 0개)")));

  ModalAnswerer answerer;
  enter_value(QStringLiteral("10"));
  EXPECT_TRUE(panel_label("lbl_chart_hint")->text().contains(QStringLiteral("(현재 1개)")));
  enter_value(QStringLiteral("10.4"));
  EXPECT_FALSE(panel_label("lbl_chart_hint")->isVisible());
  EXPECT_TRUE(panel()->x_view()->isVisible() && panel()->r_view()->isVisible());
  EXPECT_EQ(panel()->chart()->points.size(), 2u);
  EXPECT_TRUE(panel_label("lbl_chart_stats")->text().startsWith(QStringLiteral("N=2\u00A0\u00A0n=1")));
  EXPECT_TRUE(answerer.seen().isEmpty());

  seed(kTorque, {});
  choose("cmb_char", kTorque);
  EXPECT_EQ(panel()->char_id(), kTorque);
  EXPECT_EQ(panel()->chart()->type, spc_stats::ChartType::XbarR);
  choose("cmb_prd", QString());
  EXPECT_FALSE(panel()->chart().has_value()) << "placeholder: the chart is cleared";
  EXPECT_TRUE(panel_label("lbl_chart_hint")->isVisible());
}

TEST_F(ChartPanelTest, TheDividerLeavesTheInputItsRoomUntilTheOperatorMovesIt) {
  auto* splitter = window_->findChild<QSplitter*>(QStringLiteral("chart_splitter"));
  ASSERT_NE(splitter, nullptr);
  // At the smallest window the chart keeps its minimum and the input area
  // and history the rest; at full HD the chart takes two fifths.
  window_->resize(960, 700);
  process_events();
  EXPECT_EQ(splitter->sizes().at(1), 250);
  EXPECT_GE(splitter->sizes().at(0), 640);
  window_->resize(1920, 1080);
  process_events();
  const QList<int> wide = splitter->sizes();
  EXPECT_NEAR(wide.at(1) / double(wide.at(0) + wide.at(1)), 0.4, 0.01);
  // Once the operator has moved it, the divider stays where it was put
  // (in proportion).
  QSplitterHandle* handle = splitter->handle(1);
  const QPoint grab(handle->width() / 2, handle->height() / 2);
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grab);
  QTest::mouseMove(handle, grab - QPoint(300, 0));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grab - QPoint(300, 0));
  process_events();
  const QList<int> moved = splitter->sizes();
  EXPECT_GT(moved.at(1), wide.at(1) + 200);
  window_->resize(1900, 1080);
  process_events();
  EXPECT_NEAR(splitter->sizes().at(1) / double(splitter->sizes().at(0) + splitter->sizes().at(1)),
              moved.at(1) / double(moved.at(0) + moved.at(1)), 0.02);
}

TEST_F(ChartPanelTest, ASaveBeyondThreeSigmaSaysSoAfterTheVerdict) {
  std::vector<double> history;
  for (int i = 0; i < 24; ++i) {
    history.push_back(i % 2 == 0 ? 10.0 : 10.2);
  }
  seed(kPower, history);
  choose_char(kPower);
  EXPECT_TRUE(flagged_points().isEmpty());

  ModalAnswerer answerer;
  enter_value(QStringLiteral("11"));
  // Its moving range (0.8 or 1.0 against an MR̄ of 0.2) is beyond the MR chart's limit as well.
  EXPECT_EQ(alert()->text(), QStringLiteral("✅ 정상 저장  REP_VAL = 11.0\n📈 관리도 규칙 위반: 1 (관리한계(3σ) 밖의 점), "
                                            "범위(R/MR) 관리한계 이탈"));
  EXPECT_EQ(background_of(alert()), QStringLiteral("#ef6c00"));
  EXPECT_TRUE(answerer.seen().isEmpty()) << "a run-test flag opens no box";
  EXPECT_EQ(flagged_points(), QList<double>{25.0}) << "the newest of the 25 points is red";
  EXPECT_TRUE(panel()->point_tooltip(24).contains(QStringLiteral("규칙 1: 관리한계(3σ) 밖의 점")));
  {
    // Hovering the red point shows its tooltip.
    QChart* chart = panel()->x_view()->chart();
    QScatterSeries* red = nullptr;
    for (QAbstractSeries* s : chart->series()) {
      if (s->objectName() == QLatin1String("flagged")) {
        red = static_cast<QScatterSeries*>(s);
      }
    }
    ASSERT_NE(red, nullptr);
    const QPoint at = panel()->x_view()->mapFromScene(chart->mapToPosition(red->points().at(0), red));
    QTest::mouseMove(panel()->x_view()->viewport(), at - QPoint(20, 20));
    QTest::mouseMove(panel()->x_view()->viewport(), at);
    process_events();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), panel()->point_tooltip(24));
    QToolTip::hideText();
  }
  EXPECT_TRUE(panel_label("lbl_chart_rule")->isVisible());

  // Out of specification as well: the verdict keeps its colour and its box.
  enter_value(QStringLiteral("25"));
  EXPECT_TRUE(alert()->text().startsWith(QStringLiteral("⚠ 규격 이탈!  REP_VAL=25.0  USL(20.0) 초과\n📈 관리도 규칙 위반: 1")))
      << alert()->text().toStdString();
  EXPECT_EQ(background_of(alert()), QStringLiteral("#e53935"));
  ASSERT_EQ(answerer.seen().size(), 1);
  EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("⚠ 규격 이탈"));

  // Back to normal: its moving range from 25 is beyond the MR chart's limit.
  enter_value(QStringLiteral("10.1"));
  EXPECT_EQ(alert()->text(), QStringLiteral("✅ 정상 저장  REP_VAL = 10.1\n📈 관리도 규칙 위반: 범위(R/MR) 관리한계 이탈"));
  EXPECT_EQ(background_of(alert()), QStringLiteral("#ef6c00"));

  // A plain value afterwards: the verdict alone, in its own colour.
  enter_value(QStringLiteral("10.1"));
  EXPECT_EQ(alert()->text(), QStringLiteral("✅ 정상 저장  REP_VAL = 10.1"));
  EXPECT_EQ(background_of(alert()), QStringLiteral("#2e7d32"));
  EXPECT_FALSE(panel_label("lbl_chart_rule")->isVisible());
}

TEST_F(ChartPanelTest, ASaveCompletingNineOnOneSideSaysTest2) {
  // Sixteen points alternating 9.4 and 9.0 (the last below the centre),
  // then eight just above it: the ninth above completes test 2 and stays
  // within one sigma (no zone test).
  std::vector<double> history;
  for (int i = 0; i < 16; ++i) {
    history.push_back(i % 2 == 0 ? 9.4 : 9.0);
  }
  for (int i = 0; i < 8; ++i) {
    history.push_back(i % 2 == 0 ? 9.3 : 9.28);
  }
  seed(kPower, history);
  choose_char(kPower);
  EXPECT_TRUE(flagged_points().isEmpty());
  EXPECT_TRUE(panel()->newest_point_alert().isEmpty());

  ModalAnswerer answerer;
  enter_value(QStringLiteral("9.3"));
  EXPECT_EQ(alert()->text(), QStringLiteral("✅ 정상 저장  REP_VAL = 9.3\n📈 관리도 규칙 위반: 2 (9점 연속 중심선 한쪽)"));
  EXPECT_TRUE(answerer.seen().isEmpty());
  EXPECT_EQ(flagged_points(), QList<double>{25.0});
  EXPECT_TRUE(panel()->point_tooltip(24).contains(QStringLiteral("규칙 2")));
  // Today's history was refreshed with the chart.
  EXPECT_EQ(window_->findChild<QTableWidget*>(QStringLiteral("hist_table"))->rowCount(), 10);
}

// What the operator reads on the chart: the line values at their heights
// beside the plot, the X̄ drawn as an overlined X (the combining macron came
// out as X′), and a capability line that wraps between its groups only.
TEST_F(ChartPanelTest, TheChartNamesItsLinesAndReadsAtANarrowWidth) {
  window_->resize(1100, 760);
  // Ranges of 8 put the limits well apart on the plot.
  store().save_measurement(kTorque, QStringLiteral("DT"), QStringLiteral("admin"), {6.0, 10.0, 14.0, 10.0, 10.0});
  store().save_measurement(kTorque, QStringLiteral("DT"), QStringLiteral("admin"), {7.0, 11.0, 15.0, 11.0, 11.0});
  choose_char(kTorque);
  ASSERT_TRUE(panel()->x_view()->isVisible());
  const spc_stats::Chart& c = *panel()->chart();

  const auto line_values = [](QChartView* view) {
    for (QAbstractAxis* a : view->chart()->axes(Qt::Vertical)) {
      if (auto* values = qobject_cast<QCategoryAxis*>(a)) {
        return values->categoriesLabels();
      }
    }
    return QStringList();
  };
  const auto g5 = [](double v) { return QString::number(v, 'g', 5); };
  EXPECT_EQ(line_values(panel()->x_view()),
            (QStringList{QStringLiteral("LCL ") + g5(*c.points.back().lcl), QStringLiteral("CL ") + g5(*c.center),
                         QStringLiteral("UCL ") + g5(*c.points.back().ucl)}));
  EXPECT_EQ(line_values(panel()->r_view()),
            (QStringList{QStringLiteral("LCL 0"), QStringLiteral("CL ") + g5(*c.points.back().r_cl),
                         QStringLiteral("UCL ") + g5(*c.points.back().r_ucl)}));

  EXPECT_FALSE(panel()->x_view()->chart()->title().contains(QChar(0x0304)));
  EXPECT_FALSE(panel_label("lbl_chart_title")->text().contains(QChar(0x0304)));

  // Wrapped at the panel's width, no line ends in a figure's name.
  QLabel* stats = panel_label("lbl_chart_stats");
  const int width = stats->contentsRect().width() - 12;
  ASSERT_GT(width, 100);
  QTextLayout layout(stats->text(), stats->font());
  QTextOption wrap;
  wrap.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(wrap);
  layout.beginLayout();
  int lines = 0;
  for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
    l.setLineWidth(width);
    const QString text = stats->text().mid(l.textStart(), l.textLength()).trimmed();
    for (const char* name : {"Cp", "Cpk", "Pp", "Ppk"}) {
      EXPECT_FALSE(text.endsWith(QLatin1String(name)) && text != QLatin1String(name)) << text.toStdString();
    }
    ++lines;
  }
  layout.endLayout();
  EXPECT_GE(lines, 1);
}

// The chart says whether it draws fixed or moving limits and where a set
// starts; the status bar says when the characteristic is due.
TEST_F(ChartPanelTest, SaysWhichLimitsItDrawsAndWhenTheNextSampleIsDue) {
  seed(kPower, {10.0, 10.2, 10.0, 10.2, 10.0});
  choose_char(kPower);
  EXPECT_EQ(panel_label("lbl_chart_limits")->text(), QStringLiteral("관리한계: 최근 25개 기준 (이동)"));
  auto* due = window_->findChild<DueTimeLabel*>(QStringLiteral("lbl_due_time"));
  ASSERT_NE(due, nullptr);
  EXPECT_FALSE(due->isVisible()) << "no sampling interval";

  LimitSet set;
  {
    DbConnection c = db_manager::get_connection();
    Transaction tx(c);
    limit_sets::Baseline b;
    b.last = 5;
    set = limit_sets::create(c, db_manager::tables(), *store().load_char_record(kPower), b, QStringLiteral("기준"),
                             QStringLiteral("admin"));
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, INTERVAL_MIN) VALUES (?, 30)").arg(db_manager::tables().char_interval),
           {kPower});
    tx.commit();
  }
  // The next sample after the set's start.
  const QDateTime from = QDateTime::fromString(set.effective_from, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  while (QDateTime::currentDateTime() <= from) {
    QTest::qWait(50);
  }
  ModalAnswerer answerer;
  enter_value(QStringLiteral("10.1"));
  ASSERT_EQ(panel()->chart()->points.size(), 6u);
  EXPECT_EQ(panel()->chart()->points.back().limit_set, set.set_id);
  EXPECT_EQ(panel_label("lbl_chart_limits")->text(),
            QStringLiteral("관리한계: 고정 (%1 기준 5개 부분군)").arg(set.effective_from.left(10)));
  QList<double> starts;
  for (QAbstractSeries* s : panel()->x_view()->chart()->series()) {
    if (s->objectName() == QLatin1String("limit_set_start")) {
      starts << static_cast<QLineSeries*>(s)->points().first().x();
    }
  }
  EXPECT_EQ(starts, (QList<double>{5.5})) << "before the sixth point, the set's first";
  EXPECT_TRUE(due->isVisible());
  EXPECT_FALSE(due->overdue());
  EXPECT_EQ(due->text(), QStringLiteral("다음 측정까지 30분"));

  // Another characteristic without an interval: nothing is due.
  choose("cmb_char", kTorque);
  EXPECT_FALSE(due->isVisible());
}

TEST(DueTime, CountsDownThenSaysHowLateInTheWarningColour) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2027-01-02 10:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const struct {
    qint64 due_in_s;
    const char* text;
  } cases[] = {{12 * 60, "다음 측정까지 12분"}, {11 * 60 + 1, "다음 측정까지 12분"}, {1, "다음 측정까지 1분"},
               {0, "측정 지연 0분"}, {-5 * 60, "측정 지연 5분"}, {-(5 * 60 + 59), "측정 지연 5분"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DueTimeLabel::text_for(now.addSecs(c.due_in_s), now), QString::fromUtf8(c.text)) << c.due_in_s;
  }
  style::init_resources();
  DueTimeLabel label;
  label.set_due(QDateTime::currentDateTime().addSecs(-5 * 60 - 10));
  EXPECT_TRUE(label.overdue());
  EXPECT_EQ(label.text(), QStringLiteral("측정 지연 5분"));
  EXPECT_EQ(text_colour_of(&label), QStringLiteral("#e65100"));
  label.set_due(std::nullopt);
  EXPECT_TRUE(label.isHidden());
}

}  // namespace
