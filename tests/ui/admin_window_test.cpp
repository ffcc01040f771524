#include "store/auth_manager.h"
#include "store/db_manager.h"
#include "support/modal_answerer.h"
#include "ui/admin_window.h"
#include "support/ui_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

class AdminWindowTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    add_user(QStringLiteral("admin"), QStringLiteral("pw"), QVariant(), QStringLiteral("Y"));
    add_user(QStringLiteral("u1"), QStringLiteral("old"), QStringLiteral("DT"));
    add_user(QStringLiteral("u2"), QStringLiteral("old"), QStringLiteral("AIO"),
             QStringLiteral("N"), QStringLiteral("N"));
  }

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
    ASSERT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 10000));
  }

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

  QString stored(const char* column, const QString& uid) {
    return text_of(QStringLiteral("SELECT %1 FROM %2 WHERE USER_ID = ?")
                       .arg(QLatin1String(column), db_manager::tables().user),
                   {uid});
  }

  QPointer<AdminWindow> dialog_;
  QTableWidget* table_ = nullptr;
};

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
  ASSERT_EQ(answerer.seen().size(), 2);
  for (const auto& box : answerer.seen()) {
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.title, QStringLiteral("선택 필요"));
    EXPECT_EQ(box.text, QStringLiteral("목록에서 사용자를 선택하세요."));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u1")), QStringLiteral("Y"));
  EXPECT_EQ(stored("PASSWORD", QStringLiteral("u1")), auth_manager::hash_password(QStringLiteral("old")));
}

TEST_F(AdminWindowTest, ToggleSwitchesAndReloads) {
  open();
  select(QStringLiteral("u1"));
  {
    ModalAnswerer answerer;
    click("btn_toggle");
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("완료"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("u1 → 비활성 처리되었습니다."));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u1")), QStringLiteral("N"));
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

TEST_F(AdminWindowTest, SelectionFollowsTheAccountWhenRowsMove) {
  open();
  select(QStringLiteral("u1"));
  // A registration reloads the list with the new account on top.
  child<QLineEdit>("inp_uid")->setText(QStringLiteral("new1"));
  child<QLineEdit>("inp_name")->setText(QStringLiteral("새사람"));
  {
    ModalAnswerer answerer;
    click("btn_register");
  }
  ASSERT_EQ(table_->rowCount(), 4);
  {
    ModalAnswerer answerer;
    click("btn_toggle");
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("u1 → 비활성 처리되었습니다."));
  }
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("u1")), QStringLiteral("N"));
  EXPECT_EQ(stored("IS_ACTIVE", QStringLiteral("new1")), QStringLiteral("Y"));
}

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

TEST_F(AdminWindowTest, RegistrationClearsAndRestoresInitialPassword) {
  open();
  auto* uid = child<QLineEdit>("inp_uid");
  auto* name = child<QLineEdit>("inp_name");
  auto* pw = child<QLineEdit>("inp_pw");
  auto* groups = child<QComboBox>("cmb_grp");
  auto* admin = child<QCheckBox>("chk_admin");
  EXPECT_EQ(pw->text(), QStringLiteral("ab1234"));
  EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
  EXPECT_EQ(groups->currentText(), QStringLiteral("DT"));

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
  EXPECT_EQ(uid->text(), QStringLiteral("  EMP001 "));

  pw->setText(QStringLiteral(" s3cret "));
  groups->setCurrentText(QStringLiteral("DT,NPC"));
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
  EXPECT_EQ(groups->currentText(), QStringLiteral("DT,NPC")) << "the group choice stays";
  EXPECT_GE(row_of(QStringLiteral("EMP001")), 0) << "the list was reloaded";
  EXPECT_EQ(stored("PRD_GRP_1", QStringLiteral("EMP001")), QStringLiteral("DT,NPC"));
  EXPECT_EQ(stored("IS_ADMIN", QStringLiteral("EMP001")), QStringLiteral("Y"));
  EXPECT_EQ(stored("PASSWORD", QStringLiteral("EMP001")),
            auth_manager::hash_password(QStringLiteral("s3cret")));
}

TEST_F(AdminWindowTest, WithoutInitialPasswordFormStartsEmptyAndResetIsRefused) {
  configure(true, std::nullopt);
  open();
  EXPECT_TRUE(child<QLineEdit>("inp_pw")->text().isEmpty());
  select(QStringLiteral("u1"));
  ModalAnswerer answerer({QMessageBox::Yes});
  click("btn_reset");
  ASSERT_EQ(answerer.seen().size(), 1) << "refused before any question";
  EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("initial_password")));
  EXPECT_EQ(stored("PASSWORD", QStringLiteral("u1")), auth_manager::hash_password(QStringLiteral("old")));
}

}  // namespace
