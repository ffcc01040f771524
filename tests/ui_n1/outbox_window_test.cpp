// The window while the database cannot be reached: a typed value is kept
// at the station and the operator is told so, the status bar counts what
// waits, today's history shows it first marked "미전송", and once the
// database answers it is stored and the marks go.
#include "n1_fixture.h"

#include "store/db_manager.h"
#include "store/outbox.h"
#include "store/route.h"
#include "store/sql_store.h"
#include "support/modal_answerer.h"
#include "ui/chart_panel.h"

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QScatterSeries>
#include "ui/outbox_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <atomic>

namespace {

class OutboxWindowTest : public N1Test {
 protected:
  void SetUp() override {
    N1Test::SetUp();
    ASSERT_TRUE(dir_.isValid());
    const DatabaseConfig db = db_->db();
    DatabaseConfig away = db;
    away.path += QStringLiteral(".away");
    const db_manager::TableSet tables = db_manager::table_set(db, true);
    station_ = std::make_unique<StoreClient>(
        [db, away, tables, down = &down_] {
          return std::make_unique<SqlStore>(
              [db, away, down](int t) { return DbConnection::open(*down ? away : db, t); }, tables);
        },
        route::worker_studies(db_manager::config()), false, dir_.filePath(QStringLiteral("outbox_test.sqlite")));
  }
  void TearDown() override {
    N1Test::TearDown();
    station_.reset();
  }
  StoreClient& window_client() override { return *station_; }

  void enter_value(const QString& text) {
    QLineEdit* value = in_layout<QLineEdit>("inp_val1");
    value->setText(text);
    QTest::keyClick(value, Qt::Key_Return);
    settle();
  }

  QTemporaryDir dir_;
  std::atomic<bool> down_{false};
  std::unique_ptr<StoreClient> station_;
};

TEST_F(OutboxWindowTest, AValueSavedWhileTheDatabaseIsAwayIsKeptShownAndStoredLater) {
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  auto* outbox = in_window<QPushButton>("btn_outbox");
  auto* history = in_window<QTableWidget>("hist_table");
  EXPECT_FALSE(outbox->isVisible());

  down_ = true;
  enter_value(QStringLiteral("5"));
  const QString alert = in_layout<QLabel>("lbl_alert")->text();
  EXPECT_TRUE(alert.contains(MainWindow::KEPT_TEXT)) << alert.toStdString();
  EXPECT_FALSE(alert.contains(QStringLiteral("정상 저장"))) << "not stored yet";
  ASSERT_TRUE(wait_for([&] { return outbox->isVisible(); }));
  EXPECT_EQ(outbox->text(), QStringLiteral("미전송 1건"));
  EXPECT_EQ(saved_count(kPlain), 0);
  // While it is down, the history cannot be read, but the kept value is
  // shown, first, marked, under the reason.
  window_->refresh_history();
  settle();
  ASSERT_EQ(history->rowCount(), 1);
  EXPECT_EQ(history->item(0, 0)->text(), QStringLiteral("미전송"));
  EXPECT_TRUE(in_window<QLabel>("lbl_hist_loading")->text().startsWith(QStringLiteral("⚠ 오늘 기록을 불러오지 못했습니다.")));

  down_ = false;
  window_->refresh_history();
  settle();
  ASSERT_GE(history->rowCount(), 1);
  EXPECT_EQ(history->item(0, 0)->text(), QStringLiteral("미전송"));

  enter_value(QStringLiteral("6"));  // forwards the kept value first
  ASSERT_TRUE(wait_for([&] { return !outbox->isVisible(); }));
  EXPECT_EQ(saved_count(kPlain), 2);
  settle();
  ASSERT_EQ(history->rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    EXPECT_TRUE(history->item(row, 0)->text().startsWith(QStringLiteral("DT-"))) << row;
  }
  EXPECT_FALSE(in_layout<QLabel>("lbl_alert")->text().contains(MainWindow::KEPT_TEXT));
}

// The chart draws a kept sample with the stored ones and marks it as not
// sent (a square named "미전송", and in the point's tooltip); once it is stored
// the mark goes.
TEST_F(OutboxWindowTest, TheChartMarksAKeptSampleUntilItIsStored) {
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  enter_value(QStringLiteral("4"));
  enter_value(QStringLiteral("5"));
  ChartPanel* panel = window_->chart_panel();
  const auto kept_marks = [&] {
    auto* kept = panel->x_view()->chart()->findChild<QScatterSeries*>(QStringLiteral("kept_samples"));
    return kept ? kept->count() : -1;
  };
  ASSERT_TRUE(wait_for([&] { return panel->chart() && panel->chart()->points.size() == 2; }));
  EXPECT_EQ(kept_marks(), 0);

  down_ = true;
  enter_value(QStringLiteral("6"));
  ASSERT_TRUE(wait_for([&] { return panel->chart() && panel->chart()->points.size() == 3; }));
  EXPECT_EQ(kept_marks(), 1);
  EXPECT_TRUE(panel->point_tooltip(2).contains(QStringLiteral("미전송"))) << panel->point_tooltip(2).toStdString();
  EXPECT_FALSE(panel->point_tooltip(1).contains(QStringLiteral("미전송")));

  down_ = false;
  enter_value(QStringLiteral("7"));  // forwards the kept value first
  ASSERT_TRUE(wait_for([&] { return saved_count(kPlain) == 4; }));
  settle();
  window_->refresh_history();
  ASSERT_TRUE(wait_for([&] { return panel->chart() && panel->chart()->points.size() == 4 && kept_marks() == 0; }));
}

// The outbox list names each sample's characteristic, looked up once the
// route answers when the window does not know it, and "지금 전송" sends the
// waiting samples at once.
TEST_F(OutboxWindowTest, TheListNamesTheCharacteristicAndSendsOnRequest) {
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  down_ = true;
  enter_value(QStringLiteral("5"));
  ASSERT_TRUE(wait_for([&] { return in_window<QPushButton>("btn_outbox")->isVisible(); }));

  OutboxDialog list(*station_, {{kPlain, QStringLiteral("토크")}});
  list.show();
  auto* table = list.findChild<QTableWidget*>(QStringLiteral("tbl_entries"));
  auto* send = list.findChild<QPushButton*>(QStringLiteral("btn_send_now"));
  ASSERT_TRUE(wait_for([&] { return table->rowCount() == 1; }));
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("토크 (301)"));
  OutboxDialog unnamed(*station_, {});
  unnamed.show();
  auto* unnamed_table = unnamed.findChild<QTableWidget*>(QStringLiteral("tbl_entries"));
  ASSERT_TRUE(wait_for([&] { return unnamed_table->rowCount() == 1; }));
  EXPECT_EQ(unnamed_table->item(0, 2)->text(), QStringLiteral("특성 ID 301")) << "the route is down: the id stands";

  ASSERT_TRUE(send->isEnabled());
  send->click();  // still down: nothing goes, the sample stays
  ASSERT_TRUE(wait_for([&] { return send->text() == QStringLiteral("지금 전송"); }));
  EXPECT_EQ(table->rowCount(), 1);
  EXPECT_EQ(saved_count(kPlain), 0);

  down_ = false;
  send->click();
  ASSERT_TRUE(wait_for([&] { return table->rowCount() == 0; }));
  EXPECT_EQ(saved_count(kPlain), 1);
  EXPECT_FALSE(send->isEnabled());
  ASSERT_TRUE(wait_for([&] { return !in_window<QPushButton>("btn_outbox")->isVisible(); }));
}

// The alert line of a kept sample says so until the sample is stored; once
// the outbox forwarded it, the line shows the store's verdict, without a
// second box.
TEST_F(OutboxWindowTest, TheVerdictLineOfAKeptSampleFollowsItsForward) {
  ModalAnswerer boxes;
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  auto* alert = in_layout<QLabel>("lbl_alert");
  down_ = true;
  enter_value(QStringLiteral("12.5"));  // beyond USL 10: its box now, kept
  ASSERT_TRUE(alert->text().contains(MainWindow::KEPT_TEXT)) << alert->text().toStdString();
  ASSERT_EQ(boxes.seen().size(), 1);
  const int boxes_before = boxes.seen().size();

  down_ = false;
  OutboxDialog list(*station_, {{kPlain, QStringLiteral("토크")}});
  list.show();
  auto* send = list.findChild<QPushButton*>(QStringLiteral("btn_send_now"));
  ASSERT_TRUE(wait_for([&] { return send->isEnabled(); }));
  send->click();
  ASSERT_TRUE(wait_for([&] { return !alert->text().contains(MainWindow::KEPT_TEXT); }))
      << alert->text().toStdString();
  EXPECT_TRUE(alert->text().startsWith(QStringLiteral("⚠ 규격 이탈!  REP_VAL=12.5  USL(10.0) 초과")))
      << alert->text().toStdString();
  EXPECT_EQ(saved_count(kPlain), 1);
  EXPECT_EQ(boxes.seen().size(), boxes_before) << "no second box for the forwarded sample";
}

// The chart follows each save once: when the store judged the sample,
// loaded with the history; for a sample the window judges itself (kept at
// the station), reloaded for its verdict and not again with the history.
TEST_F(OutboxWindowTest, EachSaveLoadsTheChartOnce) {
  open();
  choose_char(QStringLiteral("DT"), QStringLiteral("PROCESS"), kPlain);
  int loads = 0;  // answered loads of the chart on screen
  QObject::connect(window_->chart_panel(), &ChartPanel::schedule_changed, [&loads] { ++loads; });
  for (const bool kept : {false, true}) {
    down_ = kept;
    loads = 0;
    enter_value(kept ? QStringLiteral("5") : QStringLiteral("6"));
    settle();
    EXPECT_EQ(loads, 1) << (kept ? "kept" : "stored");
    EXPECT_EQ(in_layout<QLabel>("lbl_alert")->text().contains(MainWindow::KEPT_TEXT), kept);
  }
}

}  // namespace
