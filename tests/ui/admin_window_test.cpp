/*
 * Drives the account administration window against a real test database: the tests find its
 * widgets by object name, press buttons, and compare the message boxes, the table and the stored
 * rows. Each test calls open() after any extra seeding or configuration, and open() waits for the
 * first list. The click() helper waits until the store client has no request pending, so the
 * checks after it see the reloaded list. A ModalAnswerer is set up before every click that brings
 * up a message box; it supplies the answers and records the boxes in order.
 */
#include "store/auth_manager.h"
#include "store/db_manager.h"
#include "support/modal_answerer.h"
#include "ui/account_edit_dialog.h"
#include "ui/admin_window.h"
#include "support/ui_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

// The three accounts cover the cases the tests need: an administrator without groups, the active
// u1, which can be switched off, and the inactive u2, which can be switched on.
class AdminWindowTest : public UiTest {
 protected:
  // The base SetUp goes first because add_user() needs its database and configuration.
  void SetUp() override {
    UiTest::SetUp();
    add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
    add_user(QStringLiteral("u1"), QStringLiteral("old"), QStringLiteral("DT"));
    add_user(QStringLiteral("u2"), QStringLiteral("old"), QStringLiteral("AIO"),
             QStringLiteral("N"), QStringLiteral("N"));
  }

  // The window deletes itself when closed, which the fixture's TearDown does, so no test frees it.
  // The final wait makes sure the table is filled before a test looks up a row.
  void open() {
    dialog_ = new AdminWindow(run());
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->show();
    table_ = child<QTableWidget>("tbl_users");
    idle();
  }

  // Waits until every request asked for is answered (a chained reload
  // included: it is asked for before the change counts as done).
  void idle() {
    // Waiting runs the event loop, which lets the worker's answers reach the window. After ten
    // seconds without an end the test is marked failed instead of hanging.
    ASSERT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 10000));
  }

  // A missing widget is reported with EXPECT because the ASSERT macros cannot be used in a
  // function that returns a value.
  template <typename T>
  T* child(const char* name) {
    T* w = dialog_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Clicks and waits for what the click asked for.
  void click(const char* button) {
    child<QPushButton>(button)->click();
    idle();
  }

  // Column 0 holds the user id. Look the row up again after anything that reloads the list, since
  // positions can change; -1 means the account is not listed.
  int row_of(const QString& uid) const {
    for (int r = 0; r < table_->rowCount(); ++r) {
      if (table_->item(r, 0)->text() == uid) {
        return r;
      }
    }
    return -1;
  }

  void select(const QString& uid) {
    const int r = row_of(uid);
    ASSERT_GE(r, 0) << uid.toStdString();
    table_->selectRow(r);
  }

  // Reads the database directly, so a check does not depend on what the window displays. The
  // column name is put into the SQL text because a placeholder can stand only for a value; the id
  // is bound.
  QString stored(const char* column, const QString& uid) {
    return text_of(QStringLiteral("SELECT %1 FROM %2 WHERE USER_ID = ?")
                       .arg(QLatin1String(column), db_manager::tables().user),
                   {uid});
  }

  // Becomes null by itself once the window has been deleted.
  QPointer<AdminWindow> dialog_;
  // Belongs to the window and is set by open(), so row_of() and select() can be used only after
  // that.
  QTableWidget* table_ = nullptr;
};

// The u2 row shows the less obvious display rules: a stored administrator flag of N appears as an
// empty cell, and the inactive state is written in red. The name follows the fixture's prefix,
// "이름" plus the id.
TEST_F(AdminWindowTest, ListShowsEveryAccount) {
  open();
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("사용자 관리 (관리자 전용)"));
  ASSERT_EQ(table_->columnCount(), 7);
  ASSERT_EQ(table_->rowCount(), 3);
  const int u2 = row_of(QStringLiteral("u2"));
  ASSERT_GE(u2, 0);
  EXPECT_EQ(table_->item(u2, 1)->text(), QStringLiteral("이름u2"));
  EXPECT_EQ(table_->item(u2, 2)->text(), QStringLiteral("AIO"));
  EXPECT_EQ(table_->item(u2, 3)->text(), QString());
  EXPECT_EQ(table_->item(u2, 4)->text(), QStringLiteral("비활성"));
  EXPECT_EQ(table_->item(u2, 4)->foreground().color(), QColor(QStringLiteral("#e53935")));
  const int admin = row_of(QStringLiteral("admin"));
  EXPECT_EQ(table_->item(admin, 3)->text(), QStringLiteral("Y"));
  EXPECT_EQ(table_->item(admin, 4)->text(), QStringLiteral("활성"));
  EXPECT_FALSE(table_->item(admin, 5)->text().isEmpty()) << "registration time";
}

TEST_F(AdminWindowTest, ActionsWithoutSelectionOnlyWarn) {
  open();
  ModalAnswerer answerer;
  click("btn_toggle");
  click("btn_reset");
  // One warning for each of the two clicks, and no question or result box besides.
  ASSERT_EQ(answerer.seen().size(), 2);
  for (const auto& box : answerer.seen()) {
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.title, QStringLiteral("선택 필요"));
    EXPECT_EQ(box.text, QStringLiteral("목록에서 사용자를 선택하세요."));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u1")), QStringLiteral("Y"));
  EXPECT_EQ(stored("PASSWORD", QStringLiteral("u1")), auth_manager::hash_password(QStringLiteral("old")));
}

// Goes both ways on one account. Switching off gives two boxes, the question and then the result
// at index 1; switching on gives the result alone.
TEST_F(AdminWindowTest, ToggleSwitchesAndReloads) {
  open();
  select(QStringLiteral("u1"));
  {
    ModalAnswerer answerer({QMessageBox::Yes});  // switching off is confirmed first
    click("btn_toggle");
    ASSERT_EQ(answerer.seen().size(), 2);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("완료"));
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("u1 → 비활성 처리되었습니다."));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u1")), QStringLiteral("N"));
  // The row is looked up after the click because the reload may have rebuilt or moved it.
  const int row = row_of(QStringLiteral("u1"));
  EXPECT_EQ(table_->item(row, 4)->text(), QStringLiteral("비활성"));
  EXPECT_EQ(table_->item(row, 4)->foreground().color(), QColor(QStringLiteral("#e53935")));
  {
    ModalAnswerer answerer;
    click("btn_toggle");  // the same account stays selected
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("u1 → 활성 처리되었습니다."));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u1")), QStringLiteral("Y"));
  EXPECT_EQ(table_->item(row_of(QStringLiteral("u1")), 4)->text(), QStringLiteral("활성"));
}

// Guards against a selection kept by row number: with a new account on top, u1 moves down one row,
// and the old number would point at a different account.
TEST_F(AdminWindowTest, SelectionFollowsTheAccountWhenRowsMove) {
  open();
  select(QStringLiteral("u1"));
  // A registration reloads the list with the new account on top.
  child<QLineEdit>("inp_uid")->setText(QStringLiteral("new1"));
  // Id and name are enough here, since the form already holds the initial password and a checked
  // group.
  child<QLineEdit>("inp_name")->setText(QStringLiteral("새사람"));
  {
    ModalAnswerer answerer;
    click("btn_register");
  }
  // Three seeded accounts plus the new one.
  ASSERT_EQ(table_->rowCount(), 4);
  {
    ModalAnswerer answerer({QMessageBox::Yes});
    click("btn_toggle");
    ASSERT_EQ(answerer.seen().size(), 2);
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("u1 → 비활성 처리되었습니다."));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u1")), QStringLiteral("N"));
  // The newcomer must be untouched, which shows that the switch went to u1 alone.
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("new1")), QStringLiteral("Y"));
}

// Answering No must leave the stored hash as it was, with the question as the only box. Answering
// Yes adds a result box and stores the hash of the configured initial password, "ab1234".
TEST_F(AdminWindowTest, ResetAsksAndNoMakesNoCall) {
  open();
  select(QStringLiteral("u1"));
  const QString old_hash = auth_manager::hash_password(QStringLiteral("old"));
  {
    ModalAnswerer answerer({QMessageBox::No});
    click("btn_reset");
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("비밀번호 초기화"));
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("[u1]")));
    EXPECT_FALSE(answerer.seen()[0].text.contains(QStringLiteral("ab1234")))
        << "the password itself is never shown";
  }
  EXPECT_EQ(stored("PASSWORD", QStringLiteral("u1")), old_hash);
  {
    ModalAnswerer answerer({QMessageBox::Yes});
    click("btn_reset");
    ASSERT_EQ(answerer.seen().size(), 2);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("완료"));
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("비밀번호가 초기화되었습니다."));
  }
  EXPECT_EQ(stored("PASSWORD", QStringLiteral("u1")),
            auth_manager::hash_password(QStringLiteral("ab1234")));
}

// Follows one form through a refused and then an accepted registration. The first must keep the
// typed text for correction; the second must empty the id and name, clear the administrator box,
// bring the initial password back and leave the groups alone.
TEST_F(AdminWindowTest, RegistrationClearsAndRestoresInitialPassword) {
  open();
  auto* uid = child<QLineEdit>("inp_uid");
  auto* name = child<QLineEdit>("inp_name");
  auto* pw = child<QLineEdit>("inp_pw");
  auto* dt = child<QCheckBox>("grp_DT");
  auto* aio = child<QCheckBox>("grp_AIO");
  auto* npc = child<QCheckBox>("grp_NPC");
  auto* admin = child<QCheckBox>("chk_admin");
  // Joins the checked boxes in the fixed order DT, AIO, NPC, in the same comma form as the stored
  // column, so both can be compared with "DT,NPC".
  const auto groups = [&] {
    QStringList on;
    for (QCheckBox* box : {dt, aio, npc}) {
      if (box->isChecked()) {
        on << box->text();
      }
    }
    return on.join(QLatin1Char(','));
  };
  EXPECT_EQ(pw->text(), QStringLiteral("ab1234"));
  EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
  EXPECT_EQ(groups(), QStringLiteral("DT"));

  // A password of blanks reaches the service empty and is refused; the
  // form keeps what was typed.
  uid->setText(QStringLiteral("  EMP001 "));
  name->setText(QStringLiteral(" 홍길동 "));
  pw->setText(QStringLiteral("   "));
  {
    ModalAnswerer answerer;
    click("btn_register");
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("등록 실패"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("아이디, 성명, 비밀번호는 필수입니다."));
  }
  // Even the surrounding blanks are still there: trimming affects what is sent, not what the field
  // shows.
  EXPECT_EQ(uid->text(), QStringLiteral("  EMP001 "));

  // The blanks around the password are dropped before hashing, as the stored hash of "s3cret"
  // shows at the end.
  pw->setText(QStringLiteral(" s3cret "));
  // DT is still checked from the start, so the account gets two groups.
  npc->setChecked(true);  // several groups
  admin->setChecked(true);
  {
    ModalAnswerer answerer;
    click("btn_register");
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("완료"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("사용자 [EMP001] 홍길동 이(가) 등록되었습니다."));
  }
  EXPECT_TRUE(uid->text().isEmpty());
  EXPECT_TRUE(name->text().isEmpty());
  EXPECT_EQ(pw->text(), QStringLiteral("ab1234"));
  EXPECT_FALSE(admin->isChecked());
  EXPECT_EQ(groups(), QStringLiteral("DT,NPC")) << "the group choice stays";
  EXPECT_GE(row_of(QStringLiteral("EMP001")), 0) << "the list was reloaded";
  EXPECT_EQ(stored("PRD_GRP_1", QStringLiteral("EMP001")), QStringLiteral("DT,NPC"));
  EXPECT_EQ(stored("IS_ADMIN", QStringLiteral("EMP001")), QStringLiteral("Y"));
  EXPECT_EQ(stored("PASSWORD", QStringLiteral("EMP001")),
            auth_manager::hash_password(QStringLiteral("s3cret")));
}

// Switching an account off asks first; No changes nothing. Switching one
// on asks nothing.
TEST_F(AdminWindowTest, SwitchingOffAsksFirst) {
  open();
  select(QStringLiteral("u1"));
  {
    ModalAnswerer answerer({QMessageBox::No});
    click("btn_toggle");
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("계정 비활성화"));
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("[u1]")));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u1")), QStringLiteral("Y"));
  // This account was seeded inactive, so the same button now switches on, and the single box is
  // the result.
  select(QStringLiteral("u2"));
  {
    ModalAnswerer answerer;
    click("btn_toggle");
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("u2 → 활성 처리되었습니다."));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u2")), QStringLiteral("Y"));
}

// Name, groups and administrator flag of a listed account change; a group
// the boxes do not offer stays as stored.
TEST_F(AdminWindowTest, AnAccountsNameGroupsAndAdminFlagChange) {
  // Added before open() so that the first list contains it. ZX has no box in the registration
  // form, and the blank after the comma checks that the groups are trimmed when read.
  add_user(QStringLiteral("u3"), QStringLiteral("old"), QStringLiteral("DT, ZX"));
  open();
  {
    ModalAnswerer answerer;
    click("btn_edit");
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("선택 필요"));
  }
  select(QStringLiteral("u3"));
  // The edit dialog does not block: the click returns, and the dialog is then found as a child of
  // the window.
  click("btn_edit");
  auto* edit = dialog_->findChild<AccountEditDialog*>();
  ASSERT_TRUE(edit != nullptr && edit->isVisible());
  auto* name = edit->findChild<QLineEdit*>(QStringLiteral("inp_edit_name"));
  EXPECT_EQ(name->text(), QStringLiteral("이름u3"));
  EXPECT_TRUE(edit->findChild<QCheckBox*>(QStringLiteral("grp_DT"))->isChecked());
  EXPECT_FALSE(edit->findChild<QCheckBox*>(QStringLiteral("grp_AIO"))->isChecked());
  ASSERT_NE(edit->findChild<QCheckBox*>(QStringLiteral("grp_ZX")), nullptr) << "the account's own group";
  EXPECT_TRUE(edit->findChild<QCheckBox*>(QStringLiteral("grp_ZX"))->isChecked());

  // A blank name is refused in the dialog's own label, without a message box, and the dialog stays
  // open, so the pointers found above are used again below.
  name->setText(QStringLiteral("  "));
  edit->findChild<QPushButton*>(QStringLiteral("btn_edit_save"))->click();
  idle();
  EXPECT_EQ(edit->findChild<QLabel*>(QStringLiteral("lbl_edit_error"))->text(), QStringLiteral("성명은 필수입니다."));

  name->setText(QStringLiteral("삼번 반장"));
  edit->findChild<QCheckBox*>(QStringLiteral("grp_DT"))->setChecked(false);
  edit->findChild<QCheckBox*>(QStringLiteral("grp_AIO"))->setChecked(true);
  edit->findChild<QCheckBox*>(QStringLiteral("chk_edit_admin"))->setChecked(true);
  {
    ModalAnswerer answerer;
    edit->findChild<QPushButton*>(QStringLiteral("btn_edit_save"))->click();
    idle();
    // The result box may open only after the last request is answered, so idle() alone is not
    // enough; the test waits for the box itself and then for any reload that follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.seen().isEmpty(); }, 5000));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("[u3] 사용자 정보가 수정되었습니다."));
    idle();
  }
  EXPECT_EQ(stored("USER_NAME", QStringLiteral("u3")), QStringLiteral("삼번 반장"));
  // DT was unchecked, AIO checked and ZX left alone, so "DT, ZX" becomes "AIO,ZX", written without
  // the blank.
  EXPECT_EQ(stored("PRD_GRP_1", QStringLiteral("u3")), QStringLiteral("AIO,ZX"));
  EXPECT_EQ(stored("IS_ADMIN", QStringLiteral("u3")), QStringLiteral("Y"));
  const int row = row_of(QStringLiteral("u3"));
  EXPECT_EQ(table_->item(row, 1)->text(), QStringLiteral("삼번 반장")) << "the list was reloaded";
  EXPECT_EQ(table_->item(row, 3)->text(), QStringLiteral("Y"));
}

// A reset makes the account choose a new password at its next login.
TEST_F(AdminWindowTest, AResetAccountMustChooseANewPasswordAtItsNextLogin) {
  open();
  select(QStringLiteral("u1"));
  // Taken before the reset to show that the flag is not already set for this account.
  EXPECT_FALSE(store().authenticate(QStringLiteral("u1"), QStringLiteral("old")).must_change_password);
  {
    ModalAnswerer answerer({QMessageBox::Yes});
    click("btn_reset");
  }
  // The initial password must be accepted and flagged at once: the login succeeds, but a new
  // password is demanded.
  const DataStore::Login login = store().authenticate(QStringLiteral("u1"), QStringLiteral("ab1234"));
  EXPECT_TRUE(login.ok) << login.message.toStdString();
  EXPECT_TRUE(login.must_change_password);
}

TEST_F(AdminWindowTest, WithoutInitialPasswordFormStartsEmptyAndResetIsRefused) {
  // Must come before open(), because run() gives the window the configuration and client current
  // at that moment.
  configure(true, std::nullopt);
  open();
  EXPECT_TRUE(child<QLineEdit>("inp_pw")->text().isEmpty());
  select(QStringLiteral("u1"));
  // A Yes is kept ready so that a question, if one were asked, would be answered and show up as a
  // second box.
  ModalAnswerer answerer({QMessageBox::Yes});
  click("btn_reset");
  ASSERT_EQ(answerer.seen().size(), 1) << "refused before any question";
  EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("initial_password")));
  EXPECT_EQ(stored("PASSWORD", QStringLiteral("u1")), auth_manager::hash_password(QStringLiteral("old")));
}

}  // namespace
