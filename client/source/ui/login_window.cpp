/*
 * Logs a user in through the store client and lets a user change the password. An attempt runs
 * from _do_login to an answer that comes back later: a refusal shows its text, a success goes to
 * _enter, and a password that must be changed first passes through _ask_new_password. _checking is
 * shared by the login request and the password dialog and keeps the two from overlapping. _enter
 * fills the session, announces the login and closes the window.
 */
#include "ui/login_window.h"

#include "ui/password_change_dialog.h"

#include "store/auth_manager.h"
#include "store/data_store.h"
#include "base/app_version.h"
#include "store/store_client.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

LoginWindow::LoginWindow(const RunContext& run) : _client(run.client), _user(run.session) {
  // The window deletes itself once closed, so it has to be created with new and not be used after
  // _enter has closed it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(
      QStringLiteral("Veltra SPC 작업자 입력 v%1").arg(QLatin1String(app_version::TEXT)));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Header
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("header"));
  header->setFixedHeight(56);
  auto* header_lay = new QHBoxLayout(header);
  header_lay->setContentsMargins(20, 0, 20, 0);
  header_lay->addWidget(style::label(QStringLiteral("Veltra  SPC 작업자 입력 시스템"), true, 13,
                                    QStringLiteral("white"), header));
  header_lay->addStretch();
  if (run.config.test_mode) {
    auto* badge = new QLabel(QStringLiteral("[ TEST ]"), header);
    badge->setObjectName(QStringLiteral("lbl_test_badge"));
    badge->setFont(style::font(9, true));
    header_lay->addWidget(badge, 0, Qt::AlignVCenter);
  }
  root->addWidget(header);

  // Form
  auto* form = new QFrame(this);
  form->setObjectName(QStringLiteral("form"));
  auto* form_lay = new QVBoxLayout(form);
  form_lay->setContentsMargins(50, 36, 50, 36);
  form_lay->setSpacing(16);

  auto make_field = [form](const char* name, const QString& placeholder) {
    auto* edit = new QLineEdit(form);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    edit->setFixedHeight(38);
    edit->setFont(style::font(10));
    return edit;
  };
  inp_id = make_field("inp_id", QStringLiteral("아이디를 입력하세요"));
  inp_pw = make_field("inp_pw", QStringLiteral("비밀번호를 입력하세요"));
  inp_pw->setEchoMode(QLineEdit::Password);

  lbl_error = new QLabel(form);
  lbl_error->setObjectName(QStringLiteral("lbl_error"));
  lbl_error->setAlignment(Qt::AlignCenter);

  btn_login = new QPushButton(QStringLiteral("로그인"), form);
  btn_login->setObjectName(QStringLiteral("btn_login"));
  btn_login->setFixedHeight(42);
  btn_login->setFont(style::font(11, true));
  btn_login->setCursor(Qt::PointingHandCursor);

  form_lay->addWidget(style::label(QStringLiteral("아이디"), false, 10, QStringLiteral("#444"), form));
  form_lay->addWidget(inp_id);
  form_lay->addWidget(style::label(QStringLiteral("비밀번호"), false, 10, QStringLiteral("#444"), form));
  form_lay->addWidget(inp_pw);
  form_lay->addWidget(lbl_error);
  form_lay->addWidget(btn_login);
  btn_change_pw = new QPushButton(QStringLiteral("비밀번호 변경"), form);
  btn_change_pw->setObjectName(QStringLiteral("btn_change_pw"));
  btn_change_pw->setFlat(true);
  btn_change_pw->setCursor(Qt::PointingHandCursor);
  form_lay->addWidget(btn_change_pw, 0, Qt::AlignRight);
  root->addWidget(form, 1);

  // Footer: the version and the route start-up chose.
  auto* footer = new QLabel(
      QStringLiteral("v%1  ·  %2")
          .arg(QLatin1String(app_version::TEXT),
               _client.via_relay() ? QStringLiteral("외부망 API 중계")
                                  : QStringLiteral("내부망 DB 직접 연결")),
      this);
  footer->setObjectName(QStringLiteral("lbl_footer"));
  footer->setAlignment(Qt::AlignCenter);
  root->addWidget(footer);

  // 400 x 340, unless the form with its stated field heights, margins and
  // spacing needs more height: then as much as it needs, never squeezed.
  setFixedSize(400, std::max(340, root->minimumSize().height()));

  // Return in the ID field moves on to the password; Return there logs in, just as the button
  // does.
  connect(inp_id, &QLineEdit::returnPressed, inp_pw, qOverload<>(&QWidget::setFocus));
  connect(inp_pw, &QLineEdit::returnPressed, this, &LoginWindow::_do_login);
  connect(btn_login, &QPushButton::clicked, this, &LoginWindow::_do_login);
  connect(btn_change_pw, &QPushButton::clicked, this, &LoginWindow::_change_own_password);
}

void LoginWindow::_do_login() {
  // Disabling the button is not enough, because Return in the password field calls this method
  // too.
  if (_checking) {
    return;  // one login at a time
  }
  lbl_error->clear();
  // Blanks around the ID are dropped, but the password is passed on exactly as typed, since blanks
  // may belong to it.
  const QString user_id = inp_id->text().trimmed();
  const QString password = inp_pw->text();

  _checking = true;
  btn_login->setEnabled(false);
  btn_login->setText(QStringLiteral("확인 중..."));
  // Read-only fields keep the ID and password on screen the same as those being checked.
  inp_id->setReadOnly(true);
  inp_pw->setReadOnly(true);
  // The request captures copies of both strings, so it does not touch the widgets while it runs
  // away from the UI thread.
  _client.call(
      this, [user_id, password](DataStore& s) { return s.authenticate(user_id, password); },
      [this, password](const DataStore::Login& result) {
        // The waiting state ends before the result is looked at, so each branch starts from a
        // usable form; _ask_new_password then sets _checking again for its dialog.
        _end_check();
        if (!result.ok) {
          _refuse(result.message);
          return;
        }
        if (!result.must_change_password) {
          _enter(result);
          return;
        }
        // The login was accepted but the session stays empty until the new password is set;
        // cancelling the dialog counts as a refusal. result is captured by value because the
        // dialog outlasts this handler and the reference it was given.
        _ask_new_password(result.user_id, password, true, [this, result](bool changed) {
          if (changed) {
            _enter(result);
          } else {
            _refuse(QStringLiteral("새 비밀번호를 정해야 로그인할 수 있습니다."));
          }
        });
      },
      [this](const QString& message) {
        // Reached when the request itself fails, as opposed to an answer that refuses the login;
        // the form has to be released here as well.
        _end_check();
        _refuse(message);
      });
}

// The session and the client's actor are set before logged_in is emitted, so a slot connected
// directly already finds the user in place. Closing comes last because it leads to the window's
// deletion.
void LoginWindow::_enter(const DataStore::Login& login) {
  _user.login(login.user_id, login.user_name, login.prd_grp_1, login.is_admin);
  _client.set_actor(login.user_id);
  emit logged_in();
  close();
}

// Opens the dialog and returns at once; done runs when the dialog finishes, with true if it was
// accepted and false however else it ended. required selects the reason the dialog is given, not
// whether it can be cancelled.
void LoginWindow::_ask_new_password(const QString& user_id, const QString& current, bool required,
                                    std::function<void(bool changed)> done) {
  auto* dialog = new PasswordChangeDialog(
      _client, user_id, current,
      required ? PasswordChangeDialog::Reason::Required : PasswordChangeDialog::Reason::OwnChoice, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  _checking = true;  // no login while the dialog is open
  btn_login->setEnabled(false);
  connect(dialog, &QDialog::finished, this, [this, done = std::move(done)](int code) {
    // Released before done runs, because done may close the window or put the focus back into the
    // form. The fields need no reset, as they were not made read-only for the dialog.
    _checking = false;
    btn_login->setEnabled(true);
    done(code == QDialog::Accepted);
  });
  dialog->open();
}

// Changes the password without logging in. The typed ID and password are handed to the dialog as
// the current ones, so missing or unacceptable fields are reported first and no dialog opens.
// Cancelling leaves both fields as they were.
void LoginWindow::_change_own_password() {
  if (_checking) {
    return;
  }
  const QString user_id = inp_id->text().trimmed();
  const QString password = inp_pw->text();
  if (const auto refused = auth_manager::check_login_fields(user_id, password)) {
    lbl_error->setText(*refused);
    return;
  }
  lbl_error->clear();
  _ask_new_password(user_id, password, false, [this](bool changed) {
    if (changed) {
      message_box::information(this, QStringLiteral("완료"),
                               QStringLiteral("비밀번호가 변경되었습니다. 새 비밀번호로 로그인하세요."));
      // The field still holds the old password, which would now be refused; the ID stays for the
      // next login.
      inp_pw->clear();
      inp_pw->setFocus();
    }
  });
}

// Undoes what _do_login set for the wait; both its answer and its failure handler call this first.
void LoginWindow::_end_check() {
  _checking = false;
  inp_id->setReadOnly(false);
  inp_pw->setReadOnly(false);
  btn_login->setEnabled(true);
  btn_login->setText(QStringLiteral("로그인"));
}

// Keeps the ID and clears the password, so the user can retype it at once under the message.
void LoginWindow::_refuse(const QString& message) {
  lbl_error->setText(message);
  inp_pw->clear();
  inp_pw->setFocus();
}
