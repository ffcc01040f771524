// The window while the database cannot be reached: a typed value is kept
// at the station and the operator is told so, the status bar counts what
// waits, today's history shows it first marked "미전송", and once the
// database answers it is stored and the marks go.
#include "n1_fixture.h"

#include "store/db_manager.h"
#include "store/outbox.h"
#include "store/route.h"
#include "store/sql_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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

}  // namespace
