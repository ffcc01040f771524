// The once-only notice of a missing trace table: one warning box naming the
// table, opened after the service call, however many changes follow.
#include "support/ui_fixture.h"

#include "store/audit_trail.h"
#include "store/auth_manager.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "support/modal_answerer.h"
#include "ui/audit_notice.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <QTest>

namespace {

class AuditNoticeTest : public UiTest {
 protected:
  void TearDown() override {
    // The notice handler belongs to the namespace, not to the fixture, so it would still be set in
    // the next test of the same process.
    audit_trail::set_missing_table_notice({});
    UiTest::TearDown();
  }
};

TEST_F(AuditNoticeTest, MissingTableIsNamedOnceAndTheChangesGoThrough) {
  add_user(QStringLiteral("boss"), QStringLiteral("pw"), QStringLiteral("DT"), QStringLiteral("Y"));
  login(QStringLiteral("boss"), QStringLiteral("pw"));
  // The record of tables already reported also outlasts a test; without the reset an earlier
  // notice could use up the single one expected here.
  audit_trail::reset_missing_table_notices();
  audit_notice::install();
  {
    // The inner scope ends this connection before the store starts its own changes.
    DbConnection c = db_manager::get_connection();
    c.exec(QStringLiteral("DROP TABLE %1").arg(db_manager::tables().account_audit));
  }
  ModalAnswerer answerer;
  // The three calls below run without returning to the event loop, so a box put off until later
  // cannot open between them.
  EXPECT_TRUE(store().register_user(QStringLiteral("op01"), QStringLiteral("김"), QStringLiteral("p"), QString(),
                            QStringLiteral("N"))
                  .first);
  EXPECT_TRUE(answerer.seen().isEmpty()) << "no box inside the service call";
  EXPECT_TRUE(store().update_user_status(QStringLiteral("op01"), QStringLiteral("N")).first);
  EXPECT_TRUE(store().reset_password(QStringLiteral("op01"), QStringLiteral("x")).first);
  // Runs the event loop long enough for the box to open; three changes must add up to one.
  QTest::qWait(500);
  ASSERT_EQ(answerer.seen().size(), 1);
  EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("기록 테이블 없음"));
  EXPECT_TRUE(answerer.seen()[0].text.contains(db_manager::tables().account_audit))
      << answerer.seen()[0].text.toStdString();
  EXPECT_EQ(text_of(QStringLiteral("SELECT IS_ACTIVE FROM %1 WHERE USER_ID = 'op01'").arg(db_manager::tables().user)),
            QStringLiteral("N"));
}

// A box whose parent goes while it waits (a window closed by an answer that
// came meanwhile) goes with it: nothing is freed twice, a question counts as
// No. A notice whose window went is shown again, so it stays for the operator.
TEST_F(AuditNoticeTest, ABoxWhoseWindowClosesMeanwhileGoesWithIt) {
  auto* window = new QWidget;
  window->show();
  QTimer::singleShot(200, window, [window] { delete window; });
  EXPECT_FALSE(message_box::question(window, QStringLiteral("질문"), QStringLiteral("계속할까요?")));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  audit_trail::reset_missing_table_notices();
  audit_notice::install();
  auto* login = new QWidget;
  login->show();
  QApplication::setActiveWindow(login);
  audit_trail::report_missing_table(QStringLiteral("SPC_X"), QStringLiteral("SPC_X 테이블이 없습니다."));
  QTimer::singleShot(300, login, [login] { delete login; });
  // Once the login window is gone: the notice still waits for the operator.
  QString waiting;
  QTimer::singleShot(600, [&waiting] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      waiting = box->text();
      box->accept();
    }
  });
  QTest::qWait(1000);
  EXPECT_EQ(waiting, QStringLiteral("SPC_X 테이블이 없습니다.")) << "the notice outlived the window";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
