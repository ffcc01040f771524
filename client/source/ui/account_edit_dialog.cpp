/*
 * Fills its inputs from one account record and, on save, sends all of them to the store client as
 * a single update. Control leaves through _save and comes back in one of two callbacks, which
 * either accept the dialog or write the reason into the error label and leave the inputs as typed.
 * The save button's enabled state doubles as the mark of a request under way.
 */
#include "ui/account_edit_dialog.h"

#include "store/data_store.h"
#include "store/request_ledger.h"
#include "store/store_client.h"
#include "ui/group_picker.h"
#include "ui/style.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AccountEditDialog::AccountEditDialog(StoreClient& client, const UserRecord& account, const QStringList& groups,
                                     QWidget* parent)
    : QDialog(parent), _client(client), _user_id(account.user_id) {
  setWindowTitle(QStringLiteral("사용자 정보 수정"));
  setModal(true);
  setMinimumWidth(380);
  setFont(style::font(10));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 18, 20, 16);
  root->setSpacing(12);

  inp_edit_name = new QLineEdit(account.user_name, this);
  inp_edit_name->setObjectName(QStringLiteral("inp_edit_name"));
  inp_edit_name->setFixedHeight(32);
  grp_edit = new GroupPicker(groups, this);
  grp_edit->setObjectName(QStringLiteral("grp_edit"));
  grp_edit->set_text(account.prd_grp_1);
  chk_edit_admin = new QCheckBox(QStringLiteral("관리자"), this);
  chk_edit_admin->setObjectName(QStringLiteral("chk_edit_admin"));
  // Exactly "Y" ticks the box; any other stored text shows as unticked, and a save then writes
  // "N".
  chk_edit_admin->setChecked(account.is_admin == QLatin1String("Y"));

  auto* form = new QFormLayout();
  form->setSpacing(10);
  form->addRow(QStringLiteral("아이디"), new QLabel(account.user_id, this));
  form->addRow(QStringLiteral("성명"), inp_edit_name);
  form->addRow(QStringLiteral("담당 제품군"), grp_edit);
  form->addRow(QString(), chk_edit_admin);
  root->addLayout(form);

  lbl_edit_error = new QLabel(this);
  lbl_edit_error->setObjectName(QStringLiteral("lbl_edit_error"));
  lbl_edit_error->setWordWrap(true);
  root->addWidget(lbl_edit_error);

  auto* buttons = new QDialogButtonBox(this);
  btn_edit_save = buttons->addButton(QStringLiteral("저장"), QDialogButtonBox::AcceptRole);
  btn_edit_save->setObjectName(QStringLiteral("btn_edit_save"));
  QPushButton* cancel = buttons->addButton(QStringLiteral("취소"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btn_edit_cancel"));
  root->addWidget(buttons);
  // The click goes to _save and not to accept(), so the dialog stays open until the store has
  // answered.
  connect(btn_edit_save, &QPushButton::clicked, this, &AccountEditDialog::_save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AccountEditDialog::_save() {
  if (!btn_edit_save->isEnabled()) {
    return;
  }
  const QString name = inp_edit_name->text().trimmed();
  const QString groups = grp_edit->text();
  const QString is_admin = chk_edit_admin->isChecked() ? QStringLiteral("Y") : QStringLiteral("N");
  lbl_edit_error->clear();
  btn_edit_save->setEnabled(false);
  // The first lambda captures values and not the dialog, because it runs on the client's worker.
  // The request ID is drawn while the lambda is built, so one click has one ID however often the
  // lambda runs.
  _client.call(
      this,
      [uid = _user_id, name, groups, is_admin, request = request_ledger::new_id()](DataStore& s) {
        return s.update_user(uid, name, groups, is_admin, request);
      },
      [this](const DataStore::Result& result) {
        btn_edit_save->setEnabled(true);
        if (result.first) {
          accept();
        } else {
          lbl_edit_error->setText(result.second);
        }
      },
      [this](const QString& failure) {
        // Enabled again so that the user can retry; the next click draws a new request ID.
        btn_edit_save->setEnabled(true);
        lbl_edit_error->setText(failure);
      });
}
