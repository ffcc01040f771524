#pragma once

#include <QDialog>
#include <QStringList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The administrators' dialog for operator accounts: lists every account,
// registers new ones, switches accounts active/inactive and resets a
// password to the installation's initial password ([ACCOUNT]
// initial_password of config.ini). All checks are the account services'.
class DataStore;
class QLabel;

class AdminWindow : public QDialog {
  Q_OBJECT

 public:
  // The product-group choices of the registration form, stored as written.
  static const QStringList PRD_GRP_OPTIONS;

  // Works on store, which outlives the dialog.
  explicit AdminWindow(DataStore& store, QWidget* parent = nullptr);

 private:
  void _build_ui();
  void _load_users();
  std::optional<QString> _selected_user_id();
  void _toggle_active();
  void _reset_pw();
  void _register();

  DataStore& _store;
  QTableWidget* tbl_users = nullptr;
  // Why the list is empty when it could not be read; hidden otherwise.
  QLabel* lbl_list_error = nullptr;
  QLineEdit* inp_uid = nullptr;
  QLineEdit* inp_name = nullptr;
  QLineEdit* inp_pw = nullptr;
  QComboBox* cmb_grp = nullptr;
  QCheckBox* chk_admin = nullptr;
};
