#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class StoreClient;

// An operator chooses a new password: typed twice, checked as every new
// password is (auth_manager::check_new_password), then changed through the
// store client (DataStore::change_password with the current password the
// operator gave at login). Accepted once the store has changed it; a
// refusal stays in the dialog's error line. Used at the first login after a
// registration or a reset (required) and when an operator changes the
// password on their own. UI thread only.
class PasswordChangeDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Reason { Required, OwnChoice };

  PasswordChangeDialog(StoreClient& client, QString user_id, QString current_password, Reason reason,
                       QWidget* parent = nullptr);

 private:
  void _change();

  StoreClient& _client;
  const QString _user_id;
  const QString _current;
  QLineEdit* inp_new_pw = nullptr;
  QLineEdit* inp_confirm_pw = nullptr;
  QLabel* lbl_pw_error = nullptr;
  QPushButton* btn_change = nullptr;
};
