// The chart panel beside the input area: it follows the selection and every
// save, marks run-test violations, and a save that completes a test says so
// on the alert line after the verdict (no box of its own).
#include "store/data_logic.h"
#include "store/db_manager.h"
#include "store/limit_sets.h"
#include "support/modal_answerer.h"
#include "ui/chart_panel.h"
#include "ui/due_time_label.h"
#include "ui/figures.h"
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
#include <QGraphicsSimpleTextItem>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

namespace {

constexpr int kPower = 601;   // one value per sample: I-MR, LSL 0, USL 20
constexpr int kTorque = 602;  // five values per sample: X̄-R
constexpr int kWidth = 603;   // five values per sample, limits close to the centre

class ChartPanelTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
    add_char(kPower, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("소비 전력"), 1,
             false, 20.0, 0.0, QStringLiteral("W"));
    add_char(kTorque, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("토크"), 5);
    add_char(kWidth, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("외관 치수 (폭)"), 5, false,
             120.5, 119.5);
    write_instruments({instrument(QStringLiteral("INST_MANUAL"), QStringLiteral("수동입력"),
                                  QStringLiteral("manual_driver"))});
    login(QStringLiteral("admin"), QStringLiteral("pw"));
    window_ = new MainWindow(run_on(client()));
    window_->resize(1280, 800);
    window_->show();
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

  // The labels beside a chart's plot, top to bottom: "UCL 10.2", ...
  static QStringList label_texts(QChartView* view) {
    QStringList out;
    for (QGraphicsSimpleTextItem* l : ChartPanel::line_labels(view->chart())) {
      out << l->text();
    }
    return out;
  }

  // Rests the mouse on point i (from 0) of a view's chart for as long as Qt
  // waits before it asks for a tooltip, and a little longer.
  void rest_on_point(QChartView* view, double x, double y) {
    QChart* chart = view->chart();
    const QPoint at = view->mapFromScene(chart->mapToScene(chart->mapToPosition(QPointF(x, y), chart->series().at(0))));
    QTest::mouseMove(view->viewport(), at - QPoint(20, 20));
    QTest::mouseMove(view->viewport(), at);
    QTest::qWait(view->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay) + 400);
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
    // Resting the mouse on the red point shows its tooltip, and it stays
    // after Qt's own tooltip request; on the MR chart likewise.
    rest_on_point(panel()->x_view(), 25.0, panel()->chart()->points.at(24).x);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), panel()->point_tooltip(24));
    rest_on_point(panel()->r_view(), 24.0, *panel()->chart()->points.at(23).r);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), panel()->point_tooltip(23));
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

  const auto fig = [](double v) { return figures::statistic(v); };
  EXPECT_EQ(label_texts(panel()->x_view()),
            (QStringList{QStringLiteral("UCL ") + fig(*c.points.back().ucl), QStringLiteral("CL ") + fig(*c.center),
                         QStringLiteral("USL 10.0"), QStringLiteral("LCL ") + fig(*c.points.back().lcl),
                         QStringLiteral("LSL 0.0")}));
  EXPECT_EQ(label_texts(panel()->r_view()),
            (QStringList{QStringLiteral("UCL ") + fig(*c.points.back().r_ucl),
                         QStringLiteral("CL ") + fig(*c.points.back().r_cl), QStringLiteral("LCL 0.0")}));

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

// Limits close to the centre line (외관 치수: UCL and LCL a few pixels from
// CL): at the window sizes operators use, every line keeps its label, the
// labels stand apart in the order of their lines, the specification limits
// sit at their lines, and the text is in the panel's font.
TEST_F(ChartPanelTest, LineLabelsStandApartAndNoneIsLeftOut) {
  for (int k = 0; k < 25; ++k) {
    const double base = 120.0 + (k % 3 - 1) * 0.02;
    store().save_measurement(kWidth, QStringLiteral("DT"), QStringLiteral("admin"),
                             {base - 0.05, base, base + 0.05, base + 0.02, base - 0.02});
  }
  choose_char(kWidth);
  ASSERT_TRUE(panel()->x_view()->isVisible());
  // At the smallest window the plot is too low for USL and LSL to sit at
  // their lines beside the others: they stand apart all the same.
  const struct {
    QSize window;
    bool room;
  } sizes[] = {{{960, 700}, false}, {{1100, 760}, true}, {{1280, 800}, true}, {{1920, 1080}, true}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.window.width() << "x" << size.window.height());
    window_->resize(size.window);
    process_events();
    for (QChartView* view : {panel()->x_view(), panel()->r_view()}) {
      SCOPED_TRACE(view->objectName().toStdString());
      QChart* chart = view->chart();
      const QList<QGraphicsSimpleTextItem*> labels = ChartPanel::line_labels(chart);
      QStringList names;
      for (QGraphicsSimpleTextItem* l : labels) {
        names << l->text().section(QLatin1Char(' '), 0, 0);
      }
      EXPECT_EQ(names, view == panel()->x_view()
                           ? (QStringList{"USL", "UCL", "CL", "LCL", "LSL"})
                           : (QStringList{"UCL", "CL", "LCL"}));
      const QRect viewport = view->viewport()->rect();
      for (int i = 0; i < labels.size(); ++i) {
        QGraphicsSimpleTextItem* l = labels[i];
        EXPECT_TRUE(l->isVisible());
        EXPECT_TRUE(viewport.contains(view->mapFromScene(l->sceneBoundingRect()).boundingRect()))
            << l->text().toStdString();
        EXPECT_GT(l->sceneBoundingRect().left(), chart->mapToScene(chart->plotArea()).boundingRect().right())
            << "right of the plot";
        EXPECT_DOUBLE_EQ(l->font().pointSizeF(), panel()->font().pointSizeF());
        for (int j = i + 1; j < labels.size(); ++j) {
          EXPECT_FALSE(l->sceneBoundingRect().intersects(labels[j]->sceneBoundingRect()))
              << l->text().toStdString() << " / " << labels[j]->text().toStdString();
        }
      }
      if (size.room && view == panel()->x_view() && labels.size() == 5) {
        // USL and LSL are far from the others: each centred on its line.
        for (const auto& [i, value] : {std::pair{0, 120.5}, std::pair{4, 119.5}}) {
          const double line_y = chart->mapToScene(chart->mapToPosition(QPointF(1, value), chart->series().at(0))).y();
          EXPECT_NEAR(labels[i]->sceneBoundingRect().center().y(), line_y, 1.0) << labels[i]->text().toStdString();
        }
      }
      for (QAbstractAxis* axis : chart->axes()) {
        EXPECT_DOUBLE_EQ(axis->labelsFont().pointSizeF(), panel()->font().pointSizeF());
      }
    }
  }
  // The window's font grows: the chart's text grows with it.
  QFont larger = panel()->font();
  larger.setPointSizeF(13);
  panel()->setFont(larger);
  process_events();
  for (QChartView* view : {panel()->x_view(), panel()->r_view()}) {
    for (QAbstractAxis* axis : view->chart()->axes()) {
      EXPECT_DOUBLE_EQ(axis->labelsFont().pointSizeF(), 13.0);
    }
    for (QGraphicsSimpleTextItem* l : ChartPanel::line_labels(view->chart())) {
      EXPECT_DOUBLE_EQ(l->font().pointSizeF(), 13.0);
    }
  }
}

// A figure of one kind reads alike wherever it appears: the stored value on
// the verdict and in the point's tooltip, a limit on the info line and beside
// the chart; today's table writes its column form.
TEST_F(ChartPanelTest, OneKindOfFigureReadsAlikeOnEveryScreen) {
  seed(kPower, {10.0, 10.2});
  choose_char(kPower);
  ModalAnswerer answerer;
  enter_value(QStringLiteral("10.040333"));
  EXPECT_EQ(alert()->text(), QStringLiteral("✅ 정상 저장  REP_VAL = 10.040333"));
  EXPECT_TRUE(panel()->point_tooltip(2).contains(QStringLiteral("\nI = 10.040333")))
      << panel()->point_tooltip(2).toStdString();
  EXPECT_TRUE(window_->findChild<QLabel*>(QStringLiteral("lbl_char_info"))->text().contains(QStringLiteral("USL: 20.0")));
  EXPECT_TRUE(label_texts(panel()->x_view()).contains(QStringLiteral("USL 20.0")));
  auto* history = window_->findChild<QTableWidget*>(QStringLiteral("hist_table"));
  ASSERT_GE(history->rowCount(), 1);
  EXPECT_EQ(history->item(0, 2)->text(), QStringLiteral("10.0403"));
}

// A redraw with new limits (a save while the out-of-specification box
// keeps the rest of the window still) leaves on screen exactly what a fresh
// painting of the chart shows: no pixels of the labels it replaced.
TEST_F(ChartPanelTest, ARedrawLeavesNoTraceOfTheLabelsItReplaced) {
  const auto sample = [this](double base, double spread) {
    store().save_measurement(kWidth, QStringLiteral("DT"), QStringLiteral("admin"),
                             {base - spread, base, base + spread, base + spread / 2, base - spread / 2});
  };
  for (int k = 0; k < 12; ++k) {
    sample(120.0 + (k % 3 - 1) * 0.02, 0.05);
  }
  choose_char(kWidth);
  QTest::qWait(100);  // painted on the window's backing store
  for (int k = 0; k < 6; ++k) {
    sample(120.1 + (k % 2) * 0.2, 0.2);  // wider ranges: the limits and their labels move
  }
  const std::optional<CharRecord> c = store().load_char_record(kWidth);
  ASSERT_TRUE(c.has_value());
  panel()->show_chart(*c);
  settle();
  QTest::qWait(100);
  for (QChartView* view : {panel()->x_view(), panel()->r_view()}) {
    SCOPED_TRACE(view->objectName().toStdString());
    const QPoint at = view->mapTo(window_, QPoint(0, 0));
    // What the window shows (its backing store) against a fresh painting.
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(window_->winId(), at.x(), at.y(), view->width(), view->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), fresh.size());
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        differing += shown.pixel(x, y) != fresh.pixel(x, y);
      }
    }
    EXPECT_EQ(differing, 0);
  }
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
