#pragma once

#include "store/records.h"

#include <QDialog>
#include <QStringList>

class GroupPicker;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class StoreClient;

// Changes an account's name, product groups and administrator flag
// (DataStore::update_user through the store client). Accepted once the
// store has changed them; a refusal stays in the dialog. UI thread only.
class AccountEditDialog : public QDialog {
  Q_OBJECT

 public:
  // groups: the product-group boxes offered (the account's own are added).
  AccountEditDialog(StoreClient& client, const UserRecord& account, const QStringList& groups,
                    QWidget* parent = nullptr);

 private:
  void _save();

  StoreClient& _client;
  const QString _user_id;
  QLineEdit* inp_edit_name = nullptr;
  GroupPicker* grp_edit = nullptr;
  QCheckBox* chk_edit_admin = nullptr;
  QLabel* lbl_edit_error = nullptr;
  QPushButton* btn_edit_save = nullptr;
};
