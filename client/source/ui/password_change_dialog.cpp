/*
 * Lets an operator replace their password and closes as accepted only after the store has
 * confirmed the change. The button and Enter in the second field both lead to _change, which
 * checks the input locally, then sends the old and new password in one store call. Local refusals,
 * store refusals and failed calls all end in the same error line with the dialog still open, so
 * the operator can correct the input and try again.
 */
#include "ui/password_change_dialog.h"

#include "store/auth_manager.h"
#include "store/data_store.h"
#include "store/request_ledger.h"
#include "store/store_client.h"
#include "ui/style.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PasswordChangeDialog::PasswordChangeDialog(StoreClient& client, QString user_id, QString current_password,
                                           Reason reason, QWidget* parent)
    : QDialog(parent), _client(client), _user_id(std::move(user_id)), _current(std::move(current_password)) {
  setWindowTitle(QStringLiteral("비밀번호 변경"));
  setModal(true);
  setMinimumWidth(360);
  setFont(style::font(10));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 18, 20, 16);
  root->setSpacing(12);

  // The reason changes only this text; the checks and the cancel button are the same in both
  // cases, so the caller has to act on a rejected dialog when the change is required.
  auto* intro = new QLabel(
      reason == Reason::Required
          ? QStringLiteral("[%1] 관리자가 정한 비밀번호로 로그인했습니다.\n계속하려면 새 비밀번호를 정하세요.").arg(_user_id)
          : QStringLiteral("[%1] 새 비밀번호를 입력하세요.").arg(_user_id),
      this);
  intro->setObjectName(QStringLiteral("lbl_pw_intro"));
  intro->setWordWrap(true);
  root->addWidget(intro);

  auto make_field = [this](const char* name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setEchoMode(QLineEdit::Password);
    e->setFixedHeight(32);
    return e;
  };
  inp_new_pw = make_field("inp_new_pw");
  inp_confirm_pw = make_field("inp_confirm_pw");
  auto* form = new QFormLayout();
  form->setSpacing(8);
  form->addRow(QStringLiteral("새 비밀번호"), inp_new_pw);
  form->addRow(QStringLiteral("새 비밀번호 확인"), inp_confirm_pw);
  root->addLayout(form);

  lbl_pw_error = new QLabel(this);
  lbl_pw_error->setObjectName(QStringLiteral("lbl_pw_error"));
  lbl_pw_error->setWordWrap(true);
  root->addWidget(lbl_pw_error);

  auto* buttons = new QDialogButtonBox(this);
  // The box's accepted signal is left unconnected on purpose of flow: a click runs _change, and
  // accept() is called only from the store's answer.
  btn_change = buttons->addButton(QStringLiteral("변경"), QDialogButtonBox::AcceptRole);
  btn_change->setObjectName(QStringLiteral("btn_pw_change"));
  QPushButton* cancel = buttons->addButton(QStringLiteral("취소"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btn_pw_cancel"));
  root->addWidget(buttons);

  connect(btn_change, &QPushButton::clicked, this, &PasswordChangeDialog::_change);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Enter in the first field moves on to the confirmation instead of submitting a half-filled
  // form.
  connect(inp_new_pw, &QLineEdit::returnPressed, inp_confirm_pw, qOverload<>(&QWidget::setFocus));
  connect(inp_confirm_pw, &QLineEdit::returnPressed, this, &PasswordChangeDialog::_change);
}

void PasswordChangeDialog::_change() {
  // Enter in the confirmation field calls this directly, so a disabled button alone would not stop
  // a second change while the first is out.
  if (!btn_change->isEnabled()) {
    return;  // one change at a time
  }
  const QString next = inp_new_pw->text();
  // The password rules come first and the comparison second, so one message shows at a time. The
  // text is taken as typed, without trimming, so spaces count as part of the password.
  std::optional<QString> refused = auth_manager::check_new_password(_current, next);
  if (!refused && inp_confirm_pw->text() != next) {
    refused = QStringLiteral("새 비밀번호와 확인이 서로 다릅니다.");
  }
  if (refused) {
    lbl_pw_error->setText(*refused);
    return;
  }
  lbl_pw_error->clear();
  btn_change->setEnabled(false);
  _client.call(
      this,
      [user = _user_id, current = _current, next, request = request_ledger::new_id()](DataStore& s) {
        return s.change_password(user, current, next, request);
      },
      [this](const DataStore::Result& result) {
        btn_change->setEnabled(true);
        // An answer can still be a refusal: first tells whether the password was changed and
        // second holds the text to show. The other callback handles a call that failed altogether.
        if (result.first) {
          accept();
        } else {
          lbl_pw_error->setText(result.second);
        }
      },
      [this](const QString& failure) {
        btn_change->setEnabled(true);
        lbl_pw_error->setText(failure);
      });
}
