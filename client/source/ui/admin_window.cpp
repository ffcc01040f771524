/*
 * Shows the accounts in a table and sends changes to them through the store client. Switching,
 * resetting and registering follow one course: take the values on the UI thread, mark a change as
 * under way, send it, clear the mark in whichever callback answers, and tell the outcome in a box.
 * Editing hands the record to a dialog of its own. _show_users fills the table and _users from the
 * same answer, and actions find their account by ID. The button states follow from two facts, a
 * change under way and a list request waiting, and _update_buttons must run whenever either of
 * them changes.
 */
#include "ui/admin_window.h"

#include "ui/account_edit_dialog.h"
#include "ui/group_picker.h"
#include "ui/reason_code_dialog.h"

#include "store/data_store.h"
#include "store/request_ledger.h"
#include "store/store_client.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// The first entry is also the choice the registration form starts with, so the list must not be
// empty and its order matters.
const QStringList AdminWindow::PRD_GRP_OPTIONS = {
    QStringLiteral("DT"),     QStringLiteral("AIO"),     QStringLiteral("NPC"),
    QStringLiteral("DT,AIO"), QStringLiteral("DT,NPC"), QStringLiteral("AIO,NPC"),
    QStringLiteral("DT,AIO,NPC")};

// Splits every option at its commas and keeps the first occurrence of each code. The seven options
// give twelve codes with repeats, which shrink to DT, AIO, NPC, in the order in which the single
// codes are listed.
QStringList AdminWindow::group_codes() {
  QStringList codes;
  for (const QString& option : PRD_GRP_OPTIONS) {
    codes << option.split(QLatin1Char(','));
  }
  codes.removeDuplicates();
  return codes;
}

namespace {

// The order must match the header labels in _build_ui and the cells array in _show_users, which
// are both filled by position. kColumns stays last, because it serves as the number of columns.
enum Column { kId, kName, kGroups, kAdmin, kState, kRegistered, kLastLogin, kColumns };

// These texts are more than display: _toggle_active compares the state cell with kActive to find
// the direction of the switch, so the cell and the comparison must share the constant.
const QString kActive = QStringLiteral("활성");
const QString kInactive = QStringLiteral("비활성");

// The highlighted row, or -1. Qt gives a table a current cell as soon as it
// takes the focus, without highlighting it; an action must only ever fall on
// the account the administrator sees selected.
int selected_row_of(const QTableWidget* table) {
  // The item is checked as well as the row, since callers read the text of the ID cell without a
  // null check of their own. Single selection means that there is at most one row to return.
  const QModelIndexList rows = table->selectionModel()->selectedRows(kId);
  if (rows.isEmpty() || table->item(rows.first().row(), kId) == nullptr) {
    return -1;
  }
  return rows.first().row();
}

}  // namespace

AdminWindow::AdminWindow(const RunContext& run, QWidget* parent)
    : QDialog(parent), _client(run.client), _initial_password(run.config.initial_password), list_(run.client, this) {
  setWindowTitle(QStringLiteral("사용자 관리 (관리자 전용)"));
  setMinimumSize(820, 560);
  setModal(true);
  _build_ui();
  // Wide enough at first for the registration row with its group boxes.
  resize(std::max(width(), 1000), std::max(height(), 600));
  // Comes after _build_ui, because loading shows a label and sets button states that must exist by
  // then.
  _load_users();
}

void AdminWindow::_build_ui() {
  setFont(style::font(10));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 16);
  root->setSpacing(12);

  // Account list
  auto* list_box = new QGroupBox(QStringLiteral("등록된 사용자 목록"), this);
  list_box->setObjectName(QStringLiteral("list_box"));  // named before its table: the sheet selects on it
  // Children inherit the bold font of a group box, so the widgets that should look plain set their
  // own font.
  list_box->setFont(style::font(10, true));
  auto* list_lay = new QVBoxLayout(list_box);

  tbl_users = new QTableWidget(0, kColumns, list_box);
  tbl_users->setObjectName(QStringLiteral("tbl_users"));
  tbl_users->setFont(style::font(10));
  tbl_users->setHorizontalHeaderLabels(
      {QStringLiteral("아이디"), QStringLiteral("성명"), QStringLiteral("담당 제품군"),
       QStringLiteral("관리자"), QStringLiteral("상태"), QStringLiteral("등록일시"),
       QStringLiteral("최종로그인")});
  tbl_users->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  tbl_users->setSelectionBehavior(QAbstractItemView::SelectRows);
  tbl_users->setSelectionMode(QAbstractItemView::SingleSelection);
  tbl_users->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tbl_users->setAlternatingRowColors(true);
  tbl_users->verticalHeader()->setVisible(false);
  list_lay->addWidget(tbl_users);
  lbl_list_error = new QLabel(list_box);
  lbl_list_error->setObjectName(QStringLiteral("lbl_list_error"));
  lbl_list_error->setWordWrap(true);
  lbl_list_error->hide();
  list_lay->addWidget(lbl_list_error);
  lbl_list_loading = new QLabel(QStringLiteral("불러오는 중…"), list_box);
  lbl_list_loading->setObjectName(QStringLiteral("lbl_list_loading"));
  lbl_list_loading->hide();
  list_lay->addWidget(lbl_list_loading);

  auto make_button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedHeight(32);
    b->setFont(style::font(10));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a
    // registration field would then press one of them.
    b->setAutoDefault(false);
    return b;
  };
  btn_toggle = make_button("btn_toggle", QStringLiteral("활성 / 비활성 전환"));
  btn_edit = make_button("btn_edit", QStringLiteral("정보 수정"));
  btn_reset = make_button("btn_reset", QStringLiteral("비밀번호 초기화"));
  btn_refresh = make_button("btn_refresh", QStringLiteral("새로고침"));
  auto* btn_codes = make_button("btn_codes", QStringLiteral("원인 / 조치 코드"));
  connect(btn_codes, &QPushButton::clicked, this, [this] {
    // exec() returns when the code dialog is closed, so it can live on the stack.
    ReasonCodeDialog dialog(_client, this);
    dialog.exec();
  });
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(btn_toggle);
  buttons->addWidget(btn_edit);
  buttons->addWidget(btn_reset);
  buttons->addStretch();
  buttons->addWidget(btn_codes);
  buttons->addWidget(btn_refresh);
  list_lay->addLayout(buttons);
  root->addWidget(list_box, 1);

  // Registration
  auto* reg_box = new QGroupBox(QStringLiteral("신규 사용자 등록"), this);
  reg_box->setFont(style::font(10, true));
  auto* reg_lay = new QHBoxLayout(reg_box);
  reg_lay->setSpacing(10);
  auto make_edit = [reg_box](const char* name, const QString& placeholder) {
    auto* e = new QLineEdit(reg_box);
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(placeholder);
    e->setFixedHeight(32);
    e->setFont(style::font(10));
    return e;
  };
  auto label = [reg_box](const QString& text) {
    auto* l = new QLabel(text, reg_box);
    l->setFont(style::font(10));
    return l;
  };
  inp_uid = make_edit("inp_uid", QStringLiteral("예: EMP001"));
  inp_name = make_edit("inp_name", QStringLiteral("홍길동"));
  inp_pw = make_edit("inp_pw", QString());
  inp_pw->setEchoMode(QLineEdit::Password);
  // Without a configured password the field starts empty and the administrator types one.
  inp_pw->setText(_initial_password.value_or(QString()));
  grp_register = new GroupPicker(group_codes(), reg_box);
  grp_register->setObjectName(QStringLiteral("grp_register"));
  grp_register->set_text(PRD_GRP_OPTIONS.first());
  chk_admin = new QCheckBox(QStringLiteral("관리자"), reg_box);
  chk_admin->setObjectName(QStringLiteral("chk_admin"));
  chk_admin->setFont(style::font(10));
  btn_register = new QPushButton(QStringLiteral("등록"), reg_box);
  btn_register->setObjectName(QStringLiteral("btn_register"));
  btn_register->setFixedSize(64, 32);
  btn_register->setFont(style::font(10));
  btn_register->setAutoDefault(false);

  reg_lay->addWidget(label(QStringLiteral("아이디")));
  reg_lay->addWidget(inp_uid, 1);
  reg_lay->addWidget(label(QStringLiteral("성명")));
  reg_lay->addWidget(inp_name, 1);
  reg_lay->addWidget(label(QStringLiteral("초기 비밀번호")));
  reg_lay->addWidget(inp_pw, 1);
  reg_lay->addWidget(label(QStringLiteral("담당 제품군")));
  reg_lay->addWidget(grp_register);
  reg_lay->addWidget(chk_admin);
  reg_lay->addWidget(btn_register);
  root->addWidget(reg_box);

  connect(btn_toggle, &QPushButton::clicked, this, &AdminWindow::_toggle_active);
  connect(btn_edit, &QPushButton::clicked, this, &AdminWindow::_edit_user);
  connect(btn_reset, &QPushButton::clicked, this, &AdminWindow::_reset_pw);
  connect(btn_refresh, &QPushButton::clicked, this, &AdminWindow::_load_users);
  connect(btn_register, &QPushButton::clicked, this, &AdminWindow::_register);
}

// Both outcomes end in _show_users: an answer with its records, a failure with an empty list and
// the reason. The button states are set after the request has gone out, because they depend on
// list_.waiting().
void AdminWindow::_load_users() {
  lbl_list_loading->show();
  list_.ask([](DataStore& s) { return s.get_all_users(); },
            [this](const QList<UserRecord>& users) { _show_users(users, QString()); },
            [this](const QString& failure) { _show_users({}, failure); });
  _update_buttons();
}

// Rebuilds the whole table from one answer. A failure arrives with no records, so old rows are
// removed and the error label explains the empty table.
void AdminWindow::_show_users(const QList<UserRecord>& users, const QString& failure) {
  lbl_list_loading->hide();
  _update_buttons();
  // The account that is selected stays selected by its ID: a reload may
  // bring new rows, and an action must never fall on another account.
  const int selected_row = selected_row_of(tbl_users);
  // The ID is copied as text here, since the items it comes from are deleted a few steps below.
  const QString selected =
      selected_row >= 0 ? tbl_users->item(selected_row, kId)->text() : QString();
  lbl_list_error->setText(
      failure.isEmpty() ? QString() : QStringLiteral("사용자 목록을 불러오지 못했습니다.\n%1").arg(failure));
  lbl_list_error->setVisible(!failure.isEmpty());
  _users = users;
  tbl_users->clearContents();
  tbl_users->setRowCount(0);
  tbl_users->setRowCount(static_cast<int>(users.size()));
  int reselect = -1;
  for (int row = 0; row < users.size(); ++row) {
    const UserRecord& u = users[row];
    const bool active = u.is_active == QLatin1String("Y");
    // Listed in the order of Column. A flag counts as set only when it is exactly "Y": any other
    // admin flag leaves the cell blank, and any other active flag reads as inactive, in red.
    const QString cells[kColumns] = {
        u.user_id, u.user_name, u.prd_grp_1,
        u.is_admin == QLatin1String("Y") ? QStringLiteral("Y") : QString(),
        active ? kActive : kInactive, u.reg_dt, u.last_login};
    for (int col = 0; col < kColumns; ++col) {
      auto* item = new QTableWidgetItem(cells[col]);
      if (col == kState && !active) {
        item->setForeground(QColor(QStringLiteral("#e53935")));
      }
      tbl_users->setItem(row, col, item);
    }
    if (!selected.isEmpty() && u.user_id == selected) {
      reselect = row;
    }
  }
  // The old row number means nothing in the new list. If the selected account was in row 1 and a
  // new one now sorts before it, reselect is 2 and that row is highlighted. If the account is
  // gone, no row is selected and the next action asks for a choice.
  tbl_users->clearSelection();
  if (reselect >= 0) {
    tbl_users->selectRow(reselect);
  }
}

// Both callbacks of a change must pass false here; one that forgot to would leave the four change
// buttons disabled for as long as the dialog lives.
void AdminWindow::_set_changing(bool changing) {
  _changing = changing;
  _update_buttons();
}

void AdminWindow::_update_buttons() {
  const bool loading = list_.waiting();
  btn_refresh->setEnabled(!loading);
  // A switch reads the state shown, which must be the stored one; and one
  // change at a time.
  btn_toggle->setEnabled(!_changing && !loading);
  // Editing starts from the loaded record, so it waits for the list as the switch does.
  btn_edit->setEnabled(!_changing && !loading);
  // Resetting and registering depend on an ID or on typed values, not on the state shown, so a
  // loading list does not hold them back.
  btn_reset->setEnabled(!_changing);
  btn_register->setEnabled(!_changing);
}

// Tells the user about a missing selection itself; callers that get no value just return.
std::optional<QString> AdminWindow::_selected_user_id() {
  const int row = selected_row_of(tbl_users);
  if (row < 0) {
    message_box::warning(this, QStringLiteral("선택 필요"),
                         QStringLiteral("목록에서 사용자를 선택하세요."));
    return std::nullopt;
  }
  return tbl_users->item(row, kId)->text();
}

void AdminWindow::_toggle_active() {
  const std::optional<QString> uid = _selected_user_id();
  if (!uid) {
    return;
  }
  // The row can be looked up a second time because _selected_user_id opens a box only when it
  // returns nothing, so the selection has not moved in between.
  const QTableWidgetItem* state = tbl_users->item(selected_row_of(tbl_users), kState);
  // An account shown as active gets "N"; any other state text, or a missing cell, gets "Y", which
  // goes out without a question.
  const QString next = state != nullptr && state->text() == kActive ? QStringLiteral("N")
                                                                    : QStringLiteral("Y");
  if (next == QLatin1String("N") &&
      !message_box::question(this, QStringLiteral("계정 비활성화"),
                             QStringLiteral("[%1] 계정을 비활성으로 전환하시겠습니까?\n비활성 계정은 로그인할 수 없습니다.")
                                 .arg(*uid))) {
    return;
  }
  _set_changing(true);
  _client.call(
      this,
      [uid = *uid, next, request = request_ledger::new_id()](DataStore& s) {
        return s.update_user_status(uid, next, request);
      },
      [this, uid = *uid, next](const DataStore::Result& result) {
        _set_changing(false);
        if (!result.first) {
          message_box::critical(this, QStringLiteral("오류"), result.second);
          return;
        }
        message_box::information(
            this, QStringLiteral("완료"),
            QStringLiteral("%1 → %2 처리되었습니다.").arg(uid, next == QLatin1String("N") ? kInactive : kActive));
        // Reloaded after a success only; a refused change leaves the table as it was.
        _load_users();
      },
      [this](const QString& failure) {
        _set_changing(false);
        message_box::critical(this, QStringLiteral("오류"), failure);
      });
}

void AdminWindow::_edit_user() {
  const std::optional<QString> uid = _selected_user_id();
  if (!uid) {
    return;
  }
  // Searches by ID instead of using the row as an index, so a mismatch between table and _users
  // could not open the wrong record. The iterator is used up before anything can replace _users.
  const auto account = std::find_if(_users.cbegin(), _users.cend(),
                                     [&](const UserRecord& u) { return u.user_id == *uid; });
  if (account == _users.cend()) {
    return;
  }
  // open() returns at once, so the dialog has to live on the heap and delete itself on closing. It
  // blocks this window while it is open, which is why _changing plays no part here.
  auto* dialog = new AccountEditDialog(_client, *account, group_codes(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, uid = *uid] {
    message_box::information(this, QStringLiteral("완료"), QStringLiteral("[%1] 사용자 정보가 수정되었습니다.").arg(uid));
    _load_users();
  });
  dialog->open();
}

void AdminWindow::_reset_pw() {
  const std::optional<QString> uid = _selected_user_id();
  if (!uid) {
    return;
  }
  const std::optional<QString>& initial = _initial_password;
  // Checked before the question, so that nobody confirms a reset that has no password to set.
  if (!initial) {
    message_box::warning(
        this, QStringLiteral("초기 비밀번호 미설정"),
        QStringLiteral("이 설치에는 초기 비밀번호가 설정되어 있지 않아 비밀번호를 초기화할 수 "
                       "없습니다.\nconfig.ini의 [ACCOUNT] initial_password를 설정하세요."));
    return;
  }
  if (!message_box::question(
          this, QStringLiteral("비밀번호 초기화"),
          QStringLiteral("[%1] 사용자의 비밀번호를 초기 비밀번호로 초기화하시겠습니까?").arg(*uid))) {
    return;
  }
  _set_changing(true);
  _client.call(
      this,
      [uid = *uid, password = *initial, request = request_ledger::new_id()](DataStore& s) {
        return s.reset_password(uid, password, request);
      },
      [this](const DataStore::Result& result) {
        _set_changing(false);
        if (!result.first) {
          message_box::critical(this, QStringLiteral("오류"), result.second);
          return;
        }
        // No reload follows, because no column of the table shows anything about the password.
        message_box::information(this, QStringLiteral("완료"),
                                 QStringLiteral("비밀번호가 초기화되었습니다."));
      },
      [this](const QString& failure) {
        _set_changing(false);
        message_box::critical(this, QStringLiteral("오류"), failure);
      });
}

// The inputs are not checked here: the store judges them, and its refusal text is shown as it
// comes.
void AdminWindow::_register() {
  const QString uid = inp_uid->text().trimmed();
  const QString name = inp_name->text().trimmed();
  const QString password = inp_pw->text().trimmed();
  const QString groups = grp_register->text();
  const QString is_admin = chk_admin->isChecked() ? QStringLiteral("Y") : QStringLiteral("N");
  _set_changing(true);
  _client.call(
      this,
      [uid, name, password, groups, is_admin, request = request_ledger::new_id()](DataStore& s) {
        return s.register_user(uid, name, password, groups, is_admin, request);
      },
      [this, uid, name](const DataStore::Result& result) {
        _set_changing(false);
        if (!result.first) {
          message_box::critical(this, QStringLiteral("등록 실패"), result.second);
          return;
        }
        // The two-argument arg() fills both places in one pass, so a "%2" inside an ID is not
        // taken for a placeholder.
        message_box::information(this, QStringLiteral("완료"),
                                 QStringLiteral("사용자 [%1] %2 이(가) 등록되었습니다.").arg(uid, name));
        // Prepares the form for the next account. The product groups stay as chosen; after a
        // refusal nothing is cleared, so the entry can be corrected.
        inp_uid->clear();
        inp_name->clear();
        inp_pw->setText(_initial_password.value_or(QString()));
        chk_admin->setChecked(false);
        _load_users();
      },
      [this](const QString& failure) {
        _set_changing(false);
        message_box::critical(this, QStringLiteral("등록 실패"), failure);
      });
}
