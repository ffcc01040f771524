#pragma once

#include "ui/run_context.h"
#include "ui/ticket.h"

#include "store/records.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <optional>

class QCheckBox;
class GroupPicker;
class QLineEdit;
class QPushButton;
class QTableWidget;
class StoreClient;

// The administrators' dialog for operator accounts: lists every account,
// registers new ones (with any of the product groups), changes an
// account's name, groups and administrator flag, switches accounts
// active/inactive (switching off only after a confirmation) and resets a
// password to the installation's initial password ([ACCOUNT]
// initial_password of config.ini), which the account must then change at
// its next login. All checks are the account services'.
//
// Every call runs on the store client's worker. While the list loads the
// dialog says so and the refresh button is disabled; while a change is out
// (and until the list it reloads has come) the change buttons are disabled.
// A list answer older than the newest request is dropped; answers reaching
// a closed dialog are dropped by the client. UI thread only.
class QLabel;

class AdminWindow : public QDialog {
  Q_OBJECT

 public:
  // The product-group choices of the registration form, stored as written.
  static const QStringList PRD_GRP_OPTIONS;
  // The codes they are made of, each offered as a box of its own.
  static QStringList group_codes();

  // Works through the run's client, which outlives the dialog; offers the
  // configured initial password.
  explicit AdminWindow(const RunContext& run, QWidget* parent = nullptr);

 private:
  void _build_ui();
  void _load_users();
  void _show_users(const QList<UserRecord>& users, const QString& failure);
  std::optional<QString> _selected_user_id();
  void _toggle_active();
  void _edit_user();
  void _reset_pw();
  void _register();
  // A change goes out (true) or its answer came (false).
  void _set_changing(bool changing);
  void _update_buttons();

  StoreClient& _client;
  const std::optional<QString> _initial_password;
  QTableWidget* tbl_users = nullptr;
  // Why the list is empty when it could not be read; hidden otherwise.
  QLabel* lbl_list_error = nullptr;
  // "불러오는 중…" while the list loads; hidden otherwise.
  QLabel* lbl_list_loading = nullptr;
  QPushButton* btn_toggle = nullptr;
  QPushButton* btn_edit = nullptr;
  QPushButton* btn_reset = nullptr;
  QPushButton* btn_refresh = nullptr;
  QPushButton* btn_register = nullptr;
  QLineEdit* inp_uid = nullptr;
  QLineEdit* inp_name = nullptr;
  QLineEdit* inp_pw = nullptr;
  GroupPicker* grp_register = nullptr;
  QCheckBox* chk_admin = nullptr;
  // The newest list request; older answers are dropped.
  RequestTicket list_;
  QList<UserRecord> _users;  // as listed
  bool _changing = false;
};
