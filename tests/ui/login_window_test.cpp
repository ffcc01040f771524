/*
 * Drives the login window with key presses and clicks against a test store and checks the
 * messages, the session and the window that comes next. SetUp adds two accounts, shows the window
 * and finds its widgets by object name. The tests then type, wait until the client has no request
 * pending, and read labels, session and store. The wait matters because a login is answered later,
 * so a check right after Enter could still see the old state. The password dialog is found as a
 * child of the login window and driven the same way.
 */
#include "store/auth_manager.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/navigator.h"
#include "ui/password_change_dialog.h"
#include "support/modal_answerer.h"
#include "support/ui_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

class LoginWindowTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The blanks at both ends and inside this password show whether it is compared as typed or
    // trimmed.
    add_user(QStringLiteral("op01"), QStringLiteral(" pw 1 "), QStringLiteral("DT"));
    // Refused even with its right password: the failure test expects the message for a deactivated
    // account.
    add_user(QStringLiteral("gone"), QStringLiteral("pw"), QStringLiteral("DT"),
             QStringLiteral("N"), QStringLiteral("N"));
    window_ = navigator::show_login(run());
    window_->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // checks depend on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    id_ = window_->findChild<QLineEdit*>(QStringLiteral("inp_id"));
    pw_ = window_->findChild<QLineEdit*>(QStringLiteral("inp_pw"));
    error_ = window_->findChild<QLabel*>(QStringLiteral("lbl_error"));
    button_ = window_->findChild<QPushButton*>(QStringLiteral("btn_login"));
    // A fatal failure in SetUp keeps the test body from running, so the tests use these pointers
    // without checking them.
    ASSERT_TRUE(id_ && pw_ && error_ && button_);
  }

  // Types into the field as the operator does and presses Enter.
  void type_enter(QLineEdit* field, const QString& text) {
    // The keys are inserted into what the field already holds, so the field should be empty
    // beforehand. An empty text sends Enter alone.
    field->setFocus();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  // Waits for the answer of the login that is out.
  void wait_answer() {
    // With nothing pending this returns at once, so it may also follow input that sends no
    // request. A timeout ends this helper but not the test that called it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return client().pending() == 0; }, 10000));
    process_events();
  }

  // The password dialog the window opened, once it shows.
  PasswordChangeDialog* password_dialog() {
    PasswordChangeDialog* found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // window_ is checked on each poll because the window can be deleted during the wait. If
          // no dialog turns up within 5 s the result is null, so callers assert on it before use.
          found = window_ ? window_->findChild<PasswordChangeDialog*>() : nullptr;
          return found != nullptr && found->isVisible();
        },
        5000));
    return found;
  }

  // Types the new password twice into the dialog and presses "변경".
  void choose(PasswordChangeDialog* dialog, const QString& next, const QString& confirm) {
    // setText replaces the old content, so several tries in one dialog do not add up.
    dialog->findChild<QLineEdit*>(QStringLiteral("inp_new_pw"))->setText(next);
    dialog->findChild<QLineEdit*>(QStringLiteral("inp_confirm_pw"))->setText(confirm);
    dialog->findChild<QPushButton*>(QStringLiteral("btn_pw_change"))->click();
    wait_answer();
  }

  static QString error_of(PasswordChangeDialog* dialog) {
    return dialog->findChild<QLabel*>(QStringLiteral("lbl_pw_error"))->text();
  }

  // Becomes null when the window is deleted, as happens after a login. The widgets below are
  // children of the window and must not be touched after that.
  QPointer<LoginWindow> window_;
  QLineEdit* id_ = nullptr;
  QLineEdit* pw_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* button_ = nullptr;
};

TEST_F(LoginWindowTest, WindowAsSpecified) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Veltra SPC 작업자 입력 v0.50"));
  EXPECT_EQ(window_->width(), 400);
  EXPECT_GE(window_->height(), 340);
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize()) << "fixed size";
  // Nothing in the form is squeezed below the height it asks for.
  EXPECT_EQ(id_->height(), 38);
  EXPECT_EQ(pw_->height(), 38);
  EXPECT_EQ(button_->height(), 42);
  EXPECT_EQ(pw_->echoMode(), QLineEdit::Password);
  EXPECT_EQ(id_->placeholderText(), QStringLiteral("아이디를 입력하세요"));
  EXPECT_EQ(pw_->placeholderText(), QStringLiteral("비밀번호를 입력하세요"));
  EXPECT_TRUE(error_->text().isEmpty());
  auto* badge = window_->findChild<QLabel*>(QStringLiteral("lbl_test_badge"));
  ASSERT_NE(badge, nullptr) << "test mode is on";
  EXPECT_EQ(badge->text(), QStringLiteral("[ TEST ]"));
}

TEST_F(LoginWindowTest, NoBadgeInLiveMode) {
  configure(false, std::nullopt);
  // Built after the switch to live mode, because the window from SetUp was made in test mode and
  // carries the badge.
  auto* live = new LoginWindow(run_on(client()));
  live->show();
  EXPECT_EQ(live->findChild<QLabel*>(QStringLiteral("lbl_test_badge")), nullptr);
}

TEST_F(LoginWindowTest, TrimmedIdAndPasswordWithBlanksLogIn) {
  type_enter(id_, QStringLiteral("  op01  "));
  EXPECT_EQ(QApplication::focusWidget(), pw_) << "Enter in the ID field moves to the password";
  EXPECT_FALSE(session().logged_in) << "Enter in the ID field does not log in";
  type_enter(pw_, QStringLiteral(" pw 1 "));
  wait_answer();

  EXPECT_TRUE(session().logged_in);
  EXPECT_EQ(session().user_id, QStringLiteral("op01"));
  EXPECT_TRUE(window_.isNull()) << "the login window closes and goes";
  MainWindow* main = visible_window<MainWindow>();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->windowTitle(), QStringLiteral("Veltra SPC 작업자 입력"));
}

TEST_F(LoginWindowTest, FailureShowsMessageClearsAndFocusesPassword) {
  struct Case {
    QString id;
    QString password;
    QString message;
  };
  // An unknown ID and a wrong password give the same text, so the message does not reveal which
  // IDs exist. The deactivated account gets a text of its own.
  const Case cases[] = {
      {QString(), QStringLiteral("pw"), QStringLiteral("아이디와 비밀번호를 입력하세요.")},
      {QStringLiteral("op01"), QStringLiteral("pw 1"),  // the blanks of a password count
       QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다.")},
      {QStringLiteral("nobody"), QStringLiteral("pw"),
       QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다.")},
      {QStringLiteral("gone"), QStringLiteral("pw"), QStringLiteral("비활성화된 계정입니다.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString() + "/" + c.password.toStdString());
    id_->setText(c.id);
    // Typed into the field that the round before left empty; leftover text would spoil this
    // password.
    type_enter(pw_, c.password);
    wait_answer();
    EXPECT_EQ(error_->text(), c.message);
    EXPECT_TRUE(pw_->text().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), pw_);
    EXPECT_EQ(id_->text(), c.id) << "the ID stays";
    EXPECT_TRUE(button_->isEnabled());
    EXPECT_EQ(button_->text(), QStringLiteral("로그인"));
    EXPECT_FALSE(session().logged_in);
  }
  // The next attempt starts with a clean error line, and the button works too.
  id_->setText(QStringLiteral("op01"));
  pw_->setText(QStringLiteral(" pw 1 "));
  QTest::mouseClick(button_, Qt::LeftButton);
  wait_answer();
  EXPECT_TRUE(session().logged_in);
  EXPECT_NE(visible_window<MainWindow>(), nullptr);
}

TEST_F(LoginWindowTest, EnterInEmptyIdOnlyMovesFocus) {
  type_enter(id_, QString());
  EXPECT_EQ(QApplication::focusWidget(), pw_);
  // Enter in the ID field does not validate. The message comes with the second Enter, in the
  // password field.
  EXPECT_TRUE(error_->text().isEmpty());
  type_enter(pw_, QString());
  wait_answer();
  EXPECT_EQ(error_->text(), QStringLiteral("아이디와 비밀번호를 입력하세요."));
}

// A new account (as after a reset) logs in with the password an
// administrator gave, and must choose its own before the main window opens.
TEST_F(LoginWindowTest, FirstLoginAsksForANewPasswordFirst) {
  ASSERT_TRUE(store().register_user(QStringLiteral("new1"), QStringLiteral("새사람"), QStringLiteral("ab1234"),
                                    QStringLiteral("DT"), QStringLiteral("N"))
                  .first);
  type_enter(id_, QStringLiteral("new1"));
  type_enter(pw_, QStringLiteral("ab1234"));
  wait_answer();
  PasswordChangeDialog* dialog = password_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(visible_window<MainWindow>(), nullptr) << "not before a new password";
  // Cancelling refuses the login although the password was right: the session stays logged out and
  // no main window opens.
  dialog->findChild<QPushButton*>(QStringLiteral("btn_pw_cancel"))->click();
  process_events();
  EXPECT_EQ(error_->text(), QStringLiteral("새 비밀번호를 정해야 로그인할 수 있습니다."));
  EXPECT_FALSE(session().logged_in);
  EXPECT_EQ(visible_window<MainWindow>(), nullptr);

  // The ID is still in its field, so just the password is typed again.
  type_enter(pw_, QStringLiteral("ab1234"));
  wait_answer();
  dialog = password_dialog();
  ASSERT_NE(dialog, nullptr);
  struct Case {
    const char* next;
    const char* confirm;
    const char* error;
  };
  // Three refusals in one dialog, which stays open after each: nothing entered, 42 against 24 in
  // the confirmation, and the current password chosen again.
  for (const Case& c : {Case{"", "", "새 비밀번호를 입력하세요."},
                        Case{"mine-42", "mine-24", "새 비밀번호와 확인이 서로 다릅니다."},
                        Case{"ab1234", "ab1234", "현재 비밀번호와 다른 새 비밀번호를 입력하세요."}}) {
    choose(dialog, QString::fromUtf8(c.next), QString::fromUtf8(c.confirm));
    EXPECT_EQ(error_of(dialog), QString::fromUtf8(c.error));
    EXPECT_TRUE(dialog->isVisible());
  }
  choose(dialog, QStringLiteral("mine-42"), QStringLiteral("mine-42"));
  process_events();
  ASSERT_NE(visible_window<MainWindow>(), nullptr);
  EXPECT_EQ(session().user_id, QStringLiteral("new1"));
  // Asks the store directly, which shows that the new password was saved and the demand for a
  // change was cleared with it.
  const DataStore::Login again = store().authenticate(QStringLiteral("new1"), QStringLiteral("mine-42"));
  EXPECT_TRUE(again.ok);
  EXPECT_FALSE(again.must_change_password) << "asked once";
}

// An operator changes their own password from the login form.
TEST_F(LoginWindowTest, OperatorsChangeTheirOwnPassword) {
  auto* change = window_->findChild<QPushButton*>(QStringLiteral("btn_change_pw"));
  ASSERT_NE(change, nullptr);
  change->click();
  EXPECT_EQ(error_->text(), QStringLiteral("아이디와 비밀번호를 입력하세요."));

  id_->setText(QStringLiteral("op01"));
  // The dialog opens even with a wrong current password; the error appears in it once the change
  // is submitted.
  pw_->setText(QStringLiteral("wrong"));
  change->click();
  PasswordChangeDialog* dialog = password_dialog();
  ASSERT_NE(dialog, nullptr);
  choose(dialog, QStringLiteral("n3w"), QStringLiteral("n3w"));
  EXPECT_EQ(error_of(dialog), QStringLiteral("현재 비밀번호가 올바르지 않습니다."));
  // Closed before the next click, so that password_dialog() does not pick up this dialog again.
  dialog->reject();
  process_events();

  pw_->setText(QStringLiteral(" pw 1 "));
  change->click();
  dialog = password_dialog();
  ASSERT_NE(dialog, nullptr);
  {
    // Must exist before the change is submitted, because the success box is modal and waits for an
    // answer.
    ModalAnswerer answerer;
    choose(dialog, QStringLiteral("n3w"), QStringLiteral("n3w"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.seen().isEmpty(); }, 5000));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("비밀번호가 변경되었습니다. 새 비밀번호로 로그인하세요."));
  }
  EXPECT_TRUE(pw_->text().isEmpty());
  EXPECT_FALSE(session().logged_in) << "changing is not logging in";
  // The old password stops working and the new one is accepted, both checked in the store and not
  // through the form.
  EXPECT_FALSE(store().authenticate(QStringLiteral("op01"), QStringLiteral(" pw 1 ")).ok);
  EXPECT_TRUE(store().authenticate(QStringLiteral("op01"), QStringLiteral("n3w")).ok);
}

}  // namespace
