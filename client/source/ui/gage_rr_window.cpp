// The study dialog: frame and step 1 (operator PIN or administrator
// proxy).
#include "ui/gage_rr_window.h"

#include "drivers/driver_manager.h"
#include "instrument/instrument_session.h"
#include "ui/app_font.h"
#include "ui/gage_rr_results.h"
#include "ui/gage_rr_styles.h"
#include "ui/message_box.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace style = gage_rr_style;

namespace {

// Only the starting family: _lbl() then sets the list from app_font::families(), which takes
// precedence over it.
const QString kFont = QStringLiteral("맑은 고딕");
// Must stay lower case, because the constructor lowers the user id before comparing. The same text
// is passed to the store as the administrator's id.
const QString kAdminId = QStringLiteral("admin");

// The object name is what the card style sheets select on; without it the frame has no border or
// background. A null parent is fine for a card that goes into a layout, since the layout's widget
// adopts it.
QFrame* card(QWidget* parent, bool list = false) {
  auto* f = new QFrame(parent);
  f->setObjectName(QStringLiteral("card"));
  f->setStyleSheet(list ? style::kListCard : style::kCard);
  return f;
}

QPushButton* button(const QString& text, const QString& look, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setStyleSheet(look);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

// The order matters: _build_frame() reads _is_admin_user and _route_text, and _show_step1() needs
// the body_layout_ and status_label_ that _build_frame() creates.
GageRRWindow::GageRRWindow(StoreClient& client, const auth_manager::Session& session, QWidget* parent)
    : QDialog(parent), _client(client), _user(session) {
  // Owned by the dialog through its Qt parent, so it needs no delete here.
  _session = new InstrumentSession(this);
  _wire_session();
  setWindowTitle(QStringLiteral("Gage R&R 측정"));
  setMinimumSize(920, 720);
  setModal(true);

  // Tolerant of case and outer blanks: " Admin " becomes "admin" and gets the proxy screens
  // instead of the PIN screen.
  _is_admin_user = _user.user_id.trimmed().toLower() == kAdminId;
  _instruments = driver_manager::load_instruments();
  _route_text = _client.via_relay() ? QStringLiteral("외부망 API") : QStringLiteral("내부망 직접");
  _build_frame();
  _show_step1();
}

// Covers a dialog destroyed without being closed first. After a normal close this is a repeated
// call, so _disconnect_driver() has to bear running more than once.
GageRRWindow::~GageRRWindow() { _disconnect_driver(); }

// accept() and reject() both end here, so every close button that calls reject() drops the pending
// answer and the instrument before the dialog finishes.
void GageRRWindow::done(int result) {
  _forget_request();
  _disconnect_driver();
  QDialog::done(result);
}

// For a visible dialog QDialog::closeEvent() calls reject(), which leads to done(), so both
// cleanup steps run a second time on this path.
void GageRRWindow::closeEvent(QCloseEvent* event) {
  _forget_request();
  _disconnect_driver();
  QDialog::closeEvent(event);
}

// Return and Enter act only through the widget that has them: the value
// field registers, the code field looks up, the PIN field authenticates, a
// focused button clicks. The dialog itself never turns them into a click of
// its default button, which would be "✕ 닫기" or a step run a second time
// (a new lookup resets the chosen operator). The dialog closes only through
// its close buttons.
void GageRRWindow::keyPressEvent(QKeyEvent* event) {
  // Key_Return is the main key and Key_Enter the one on the number pad. Accepting the event also
  // keeps it from travelling on to the parent widget.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  // Other keys keep QDialog's handling, including Escape, which calls reject() and so passes
  // through done().
  QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------- frame

void GageRRWindow::_build_frame() {
  // Runs once, from the constructor. Header and footer stay for the life of the dialog; the steps
  // only exchange what is inside body_layout_.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("header"));
  header->setFixedHeight(52);
  header->setStyleSheet(QStringLiteral(
      "QFrame#header{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #1a237e,stop:1 #283593);}"));
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(20, 0, 20, 0);
  hl->addWidget(_lbl(QStringLiteral("🎯 Gage R&R 측정"), true, 14, QStringLiteral("white")));
  if (_is_admin_user) {
    auto* badge = new QLabel(QStringLiteral("[ ADMIN 대리측정 ]"), header);
    badge->setStyleSheet(QStringLiteral("QLabel{font-weight:bold;font-size:11px;color:#ffe082;"
                                        "background:rgba(0,0,0,0.2);border-radius:3px;padding:2px 6px;}"));
    hl->addWidget(badge, 0, Qt::AlignVCenter);
  }
  hl->addStretch();
  // The two-argument arg() fills both places in one pass, so a "%2" inside a user name is not
  // mistaken for a placeholder.
  hl->addWidget(_lbl(QStringLiteral("👤 %1 (%2)").arg(_user.user_name, _user.user_id), false, 11,
                     QStringLiteral("white")));
  auto* close = new QPushButton(QStringLiteral("✕ 닫기"), header);
  close->setFixedHeight(30);
  close->setStyleSheet(QStringLiteral(
      "QPushButton{color:white;background:rgba(255,255,255,0.15);border:1px solid "
      "rgba(255,255,255,0.4);border-radius:4px;padding:0 12px;}"
      "QPushButton:hover{background:rgba(255,255,255,0.3);}"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  hl->addWidget(close);
  root->addWidget(header);

  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("body"));
  body->setStyleSheet(QStringLiteral("QWidget#body{background:#f5f7fa;}"));
  // Every screen adds its widgets here and _clear_body() empties it again. The stretch of 1 in the
  // root layout gives the body all spare height between the fixed header and footer.
  body_layout_ = new QVBoxLayout(body);
  body_layout_->setContentsMargins(20, 18, 20, 18);
  body_layout_->setSpacing(14);
  root->addWidget(body, 1);

  auto* footer = new QFrame(this);
  footer->setObjectName(QStringLiteral("footer"));
  footer->setFixedHeight(28);
  footer->setStyleSheet(QStringLiteral("QFrame#footer{background:#e0e0e0;}"));
  auto* fl = new QHBoxLayout(footer);
  fl->setContentsMargins(20, 0, 20, 0);
  // Lives in the footer, outside the body, so it survives _clear_body() and is not among the
  // pointers reset there.
  status_label_ = _lbl(QStringLiteral("준비됨"));
  status_label_->setObjectName(QStringLiteral("status"));
  fl->addWidget(status_label_);
  fl->addStretch();
  fl->addWidget(_lbl(QStringLiteral("📡 %1").arg(_route_text), false, 10, QStringLiteral("#1a237e")));
  root->addWidget(footer);
}

// Sets the colour with each text, so a call without a colour after a red failure message returns
// to the default colour rather than staying red.
void GageRRWindow::_set_status(const QString& text, const QString& color) {
  status_label_->setText(text);
  status_label_->setStyleSheet(QStringLiteral("color:%1;").arg(color));
}

// A new screen: the answer the old one waits for is no longer wanted.
void GageRRWindow::_clear_body() {
  // Has to come before the widgets go: the answer callbacks use members such as btn_lookup_
  // without a null check, and these are null once this method ends.
  _forget_request();
  while (QLayoutItem* item = body_layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden and detached at once, but deleted later, because the caller may be running inside a
      // signal of one of these widgets. The back button of the proxy screen, for example, starts
      // _show_step1() from its own click.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* l = item->layout()) {
      // Nested layouts hold widgets of their own.
      while (QLayoutItem* inner = l->takeAt(0)) {
        // Goes one level down only. Widgets in a layout nested deeper would stay on the body, so
        // rows added straight to body_layout_ should hold just widgets and stretches.
        if (QWidget* w = inner->widget()) {
          w->hide();
          w->setParent(nullptr);
          w->deleteLater();
        }
        delete inner;
      }
    }
    // takeAt() hands over the item, so it is deleted here. For a nested layout the item is the
    // layout itself, which is why it is emptied first.
    delete item;
  }
  // These pointers belong to the old screen, whose objects are about to be deleted. Add any new
  // per-screen member to this list; the handlers rely on null to tell that a button group is
  // absent.
  inp_code_ = nullptr;
  cmb_operator_ = nullptr;
  lbl_study_info_ = nullptr;
  card2_ = nullptr;
  inp_pin_ = nullptr;
  btn_lookup_ = nullptr;
  btn_auth_ = nullptr;
  btn_next_ = nullptr;
  btn_start_ = nullptr;
  study_group_ = nullptr;
  proxy_group_ = nullptr;
  inp_value_ = nullptr;
  btn_register_ = nullptr;
  cmb_instrument_ = nullptr;
  lbl_connection_ = nullptr;
  lbl_auto_hint_ = nullptr;
}

// Created without a parent: the layout it is added to takes care of that. The transparent
// background lets the header gradient and the card colours show through.
QLabel* GageRRWindow::_lbl(const QString& text, bool bold, int size, const QString& color) {
  auto* l = new QLabel(text);
  QFont f(kFont);
  f.setFamilies(app_font::families());
  f.setPointSize(size);
  f.setBold(bold);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(color));
  return l;
}

void GageRRWindow::_add_heading(const QString& text) {
  body_layout_->addWidget(_lbl(text, true, 14, QStringLiteral("#1a237e")));
  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  rule->setStyleSheet(QStringLiteral("color:#cfd8dc;background:#cfd8dc;"));
  rule->setFixedHeight(1);
  body_layout_->addWidget(rule);
}

// The text is read as HTML, so callers must pass names, codes and error messages through
// toHtmlEscaped() before building it in.
QLabel* GageRRWindow::_box(const QString& rich_text, const QString& kind) {
  auto* l = new QLabel(rich_text);
  l->setTextFormat(Qt::RichText);
  l->setWordWrap(true);
  l->setStyleSheet(style::box(kind));
  return l;
}

// ---------------------------------------------------------------- step 1

void GageRRWindow::_show_step1() {
  // Both the first screen and the way back to it. It releases the instrument, clears the screen
  // along with any pending answer, and drops _auth and _cur_meta so that nothing of an earlier
  // operator or study carries over.
  _disconnect_driver();
  _clear_body();
  _auth.reset();
  _cur_meta = StudyMeta();
  if (_is_admin_user) {
    _build_step1_admin();
  } else {
    _build_step1_general();
  }
}

void GageRRWindow::_build_step1_general() {
  // Two cards in sequence: the first looks up the operators of a study code, the second takes
  // operator and PIN and is opened by _on_operators_found().
  _add_heading(QStringLiteral("Step 1.  측정 인증"));
  body_layout_->addWidget(_box(QStringLiteral(
      "관리자가 알려준 <b>STUDY_CODE</b>와 본인 이름, 6자리 <b>PIN</b>으로 인증하세요.<br>"
      "PIN은 측정이 끝나면 자동 폐기됩니다."),
                               QStringLiteral("blue")));

  QFrame* card1 = card(nullptr);
  auto* g1 = new QGridLayout(card1);
  g1->setContentsMargins(16, 14, 16, 14);
  g1->setHorizontalSpacing(12);
  g1->setVerticalSpacing(10);
  g1->setColumnStretch(1, 1);
  g1->addWidget(_lbl(QStringLiteral("스터디 코드 *"), true, 11, QStringLiteral("#1a237e")), 0, 0);
  inp_code_ = new QLineEdit(card1);
  inp_code_->setObjectName(QStringLiteral("inp_code"));
  inp_code_->setPlaceholderText(QStringLiteral("예: GRR-2026-0001"));
  inp_code_->setStyleSheet(style::kField);
  // Enter in the field and the button lead to the same slot, so the slot itself has to guard
  // against a second start.
  connect(inp_code_, &QLineEdit::returnPressed, this, &GageRRWindow::_on_lookup_operators);
  g1->addWidget(inp_code_, 0, 1);
  btn_lookup_ = button(QStringLiteral("▶ 측정자 목록 불러오기"), style::kPrimary, card1);
  connect(btn_lookup_, &QPushButton::clicked, this, &GageRRWindow::_on_lookup_operators);
  g1->addWidget(btn_lookup_, 0, 2);
  body_layout_->addWidget(card1);

  card2_ = card(nullptr);
  // Disabling the frame disables the operator list, the PIN field and the button inside it, so
  // nobody can authenticate before a roster is loaded.
  card2_->setEnabled(false);
  auto* g2 = new QGridLayout(card2_);
  g2->setContentsMargins(16, 14, 16, 14);
  g2->setHorizontalSpacing(12);
  g2->setVerticalSpacing(10);
  g2->setColumnStretch(1, 1);
  g2->addWidget(_lbl(QStringLiteral("측정자 *"), true, 11, QStringLiteral("#1a237e")), 0, 0);
  cmb_operator_ = new QComboBox(card2_);
  cmb_operator_->setObjectName(QStringLiteral("cmb_operator"));
  cmb_operator_->setMinimumWidth(220);
  cmb_operator_->setStyleSheet(style::kCombo);
  g2->addWidget(cmb_operator_, 0, 1);
  lbl_study_info_ = _lbl(QString(), false, 10, QStringLiteral("#666"));
  lbl_study_info_->setObjectName(QStringLiteral("lbl_study_info"));
  g2->addWidget(lbl_study_info_, 0, 2);
  g2->addWidget(_lbl(QStringLiteral("PIN (6자리) *"), true, 11, QStringLiteral("#1a237e")), 1, 0);
  inp_pin_ = new QLineEdit(card2_);
  inp_pin_->setObjectName(QStringLiteral("inp_pin"));
  // Agrees with the six-digit check in _on_auth_submit(); the two have to change together.
  inp_pin_->setMaxLength(6);
  inp_pin_->setPlaceholderText(QStringLiteral("······"));
  inp_pin_->setAlignment(Qt::AlignCenter);
  inp_pin_->setEchoMode(QLineEdit::Password);
  inp_pin_->setStyleSheet(style::kPin);
  connect(inp_pin_, &QLineEdit::returnPressed, this, &GageRRWindow::_on_auth_submit);
  g2->addWidget(inp_pin_, 1, 1);
  btn_auth_ = button(QStringLiteral("▶ 인증 후 측정 시작"), style::kSuccess, card2_);
  connect(btn_auth_, &QPushButton::clicked, this, &GageRRWindow::_on_auth_submit);
  g2->addWidget(btn_auth_, 1, 2);
  body_layout_->addWidget(card2_);
  body_layout_->addStretch();

  _set_status(QStringLiteral("STUDY_CODE 입력 대기"));
  inp_code_->setFocus();
}

void GageRRWindow::_on_lookup_operators() {
  // Disabling btn_lookup_ stops clicks but not Enter in the code field, so this check keeps a
  // second request from starting while one is pending.
  if (_waiting()) {
    return;
  }
  const QString code = inp_code_->text().trimmed();
  if (code.isEmpty()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("스터디 코드를 입력하세요."));
    return;
  }
  _set_status(QStringLiteral("측정자 목록 조회 중…"), QStringLiteral("#0277bd"));
  btn_lookup_->setEnabled(false);
  // The first function does the store call and captures only a copy of the code, no widget. The
  // other two receive the result or the error text and update the screen; both enable the button
  // again.
  _ask([code](StudyStore& studies) { return studies.get_study_operators(code); },
       [this](StudyRoster roster) {
         btn_lookup_->setEnabled(true);
         _on_operators_found(roster);
       },
       [this](const QString& message) {
         btn_lookup_->setEnabled(true);
         message_box::critical(this, QStringLiteral("조회 실패"), message);
         _set_status(QStringLiteral("실패: %1").arg(message), QStringLiteral("#c62828"));
       });
}

void GageRRWindow::_on_operators_found(const StudyRoster& roster) {
  if (roster.operators.isEmpty()) {
    message_box::warning(this, QStringLiteral("오류"),
                         QStringLiteral("이 스터디에는 등록된 측정자가 없습니다."));
    return;
  }
  // A repeated lookup must replace the earlier operators, not add to them. The first item added
  // becomes the current one, so a filled list already has a choice.
  cmb_operator_->clear();
  for (const StudyOperator& op : roster.operators) {
    // The id is stored as item data beside the visible "name (id)" text, so _on_auth_submit()
    // reads it back without taking the text apart.
    cmb_operator_->addItem(QStringLiteral("%1 (%2)").arg(op.operator_name, op.operator_id), op.operator_id);
  }
  // The design reads operators × parts × trials: 3 operators, 10 parts and 2 trials show as "3 ×
  // 10 × 2".
  lbl_study_info_->setText(QStringLiteral("📋 %1  ·  %2 × %3 × %4  ·  가드밴드: %5")
                               .arg(roster.study_name)
                               .arg(roster.num_operators)
                               .arg(roster.num_parts)
                               .arg(roster.num_trials)
                               .arg(roster.is_guard_band ? QStringLiteral("⚠️ 적용") : QStringLiteral("미적용")));
  // Kept for the PIN step, which sends _lookup.study_code rather than the code field. Editing the
  // field after the lookup therefore cannot pair these operators with another study's code.
  _lookup = roster;
  card2_->setEnabled(true);
  inp_pin_->setFocus();
  _set_status(QStringLiteral("%1명의 측정자 — PIN 입력 대기").arg(_lookup.operators.size()));
}

void GageRRWindow::_on_auth_submit() {
  if (_waiting()) {
    return;
  }
  // The index is -1 while the list has no current item, as when it is still empty.
  if (cmb_operator_->currentIndex() < 0) {
    message_box::warning(this, QStringLiteral("선택 필요"), QStringLiteral("측정자를 선택하세요."));
    return;
  }
  const QString pin = inp_pin_->text().trimmed();
  if (pin.isEmpty()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("PIN을 입력하세요."));
    inp_pin_->setFocus();
    return;
  }
  // Static, so the pattern is compiled once. The PIN stays text throughout: "012345" passes and
  // keeps its leading zero, while "12345" and "12345a" are turned down before any request is sent.
  static const QRegularExpression six_digits(QStringLiteral("^[0-9]{6}$"));
  if (!six_digits.match(pin).hasMatch()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("PIN은 6자리 숫자여야 합니다."));
    inp_pin_->setFocus();
    return;
  }
  const QString operator_id = cmb_operator_->currentData().toString();
  _set_status(QStringLiteral("PIN 인증 중…"), QStringLiteral("#0277bd"));
  // Stays disabled while the study is loaded; a failure rebuilds the screen.
  btn_auth_->setEnabled(false);
  // Code, operator id and PIN are captured by value, because this method has returned by the time
  // the answer is handled.
  _ask(
      [code = _lookup.study_code, operator_id, pin](StudyStore& studies) {
        return studies.authenticate_operator(code, operator_id, pin);
      },
      [this, pin](OperatorEntry entry) {
        // Study and operator come from the store's answer, not from the screen. Only the PIN is
        // taken from the input, which is why the callback captures it too.
        StudyAuth auth;
        auth.study_id = entry.study_id;
        auth.study_code = entry.study_code;
        auth.study_name = entry.study_name;
        auth.operator_id = entry.operator_id;
        auth.operator_name = entry.operator_name;
        auth.pin = pin;
        auth.is_proxy = false;
        _auth = auth;
        _show_step2();
      },
      [this](const QString& message) {
        // Code and chosen operator stay for another try; only the PIN is emptied. That happens
        // after the message box, so the cursor ends up in the PIN field.
        btn_auth_->setEnabled(true);
        message_box::critical(this, QStringLiteral("인증 실패"), message);
        _set_status(QStringLiteral("인증 실패: %1").arg(message), QStringLiteral("#c62828"));
        inp_pin_->clear();
        inp_pin_->setFocus();
      });
}

void GageRRWindow::_build_step1_admin() {
  // Heading and notice appear at once; the lists are added below them when the answer arrives.
  // Leaving the screen early is fine, as _clear_body() drops the request.
  _add_heading(QStringLiteral("Step 1.  ADMIN 대리측정 — 스터디 선택"));
  body_layout_->addWidget(_box(
      QStringLiteral("⚠ <b>대리측정 모드</b> — admin이 측정 가능한 모든 스터디(대기 중·측정 중)를 "
                     "표시합니다.<br>측정 시 어떤 측정자 명의로 등록할지 선택해야 하며, 등록 데이터는 "
                     "감사 로그에 표시됩니다."),
      QStringLiteral("amber")));
  _set_status(QStringLiteral("스터디 목록 조회 중…"), QStringLiteral("#0277bd"));
  // Forgets the choice of an earlier pass before new lists are loaded.
  _admin_selected_study.reset();
  _ask([](StudyStore& studies) { return studies.list_my_studies(kAdminId); },
       [this](StudyLists lists) {
         _admin_studies = std::move(lists.studies);
         _admin_finished_studies = std::move(lists.finished_studies);
         _build_step1_admin_lists();
       },
       [this](const QString& message) {
         // Both lists are emptied so that rows of an earlier load do not reappear. The list
         // builder then draws its empty form under the red box, which still gives the user a close
         // button.
         _admin_studies.clear();
         _admin_finished_studies.clear();
         body_layout_->addWidget(
             _box(QStringLiteral("⚠️ 스터디 목록 조회 실패:<br><span style='color:#666;'>%1</span>")
                      .arg(message.toHtmlEscaped()),
                  QStringLiteral("red")));
         _build_step1_admin_lists();
       });
}

void GageRRWindow::_build_step1_admin_lists() {
  // Finished studies are shown even when none is left to measure. No selection group or next
  // button is made here, so both members stay null from _clear_body().
  if (_admin_studies.isEmpty()) {
    QLabel* empty = _box(QStringLiteral("📭 측정 가능한 스터디가 없습니다."), QStringLiteral("empty"));
    empty->setAlignment(Qt::AlignCenter);
    body_layout_->addWidget(empty);
    _add_finished_list();
    body_layout_->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = button(QStringLiteral("닫기"), style::kGhost, nullptr);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    body_layout_->addLayout(row);
    return;
  }

  auto* scroll = new QScrollArea;
  // Lets the list follow the width of the scroll area, so the word-wrapped detail lines break
  // there instead of running out sideways.
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:white;border:1px solid #cfd8dc;"
                                       "border-radius:6px;}"));
  auto* list = new QWidget;
  list->setStyleSheet(QStringLiteral("background:white;"));
  auto* ll = new QVBoxLayout(list);
  ll->setSpacing(8);
  // Belongs to the list widget and is deleted with it; _clear_body() only has to reset the
  // pointer.
  study_group_ = new QButtonGroup(list);
  study_group_->setExclusive(true);
  for (int i = 0; i < _admin_studies.size(); ++i) {
    const StudyRow& s = _admin_studies.at(i);
    auto* row = new QFrame(list);
    row->setObjectName(QStringLiteral("row"));
    row->setStyleSheet(style::kListRow);
    auto* rl = new QHBoxLayout(row);
    auto* radio = new QRadioButton(row);
    // The button id is the row's index in _admin_studies, and _on_admin_step1_next() uses it as
    // such. The vector must not be reordered or reloaded while this screen is up.
    study_group_->addButton(radio, i);
    rl->addWidget(radio, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    first->addWidget(_lbl(s.study_code, true, 12, QStringLiteral("#1a237e")));
    first->addWidget(_lbl(s.study_name, false, 12, QStringLiteral("#37474f")));
    if (s.is_guard_band) {
      auto* pill = new QLabel(QStringLiteral("⚠️ 가드밴드 적용 중"));
      pill->setStyleSheet(style::kPill);
      first->addWidget(pill);
    }
    first->addStretch();
    lines->addLayout(first);
    // Rich text, so the texts from the store are escaped. One arg() call fills all eight places in
    // a single pass; with chained calls, a "%3" inside a device name would be replaced by a later
    // value.
    auto* second = new QLabel(
        QStringLiteral("관리번호: <b>%1</b> (%2)  ·  설계: %3 × %4 × %5  ·  진행: %6 / %7<br>"
                       "측정자: <span style='color:#1a237e;'>%8</span>")
            .arg(s.dev_id.toHtmlEscaped(), s.dev_name.toHtmlEscaped(), s.num_operators, s.num_parts,
                 s.num_trials, s.completed, s.total, s.operator_names.toHtmlEscaped()));
    second->setTextFormat(Qt::RichText);
    second->setWordWrap(true);
    second->setStyleSheet(QStringLiteral("font-size:11px;color:#666;background:transparent;border:none;"));
    lines->addWidget(second);
    rl->addLayout(lines, 1);
    ll->addWidget(row);
  }
  // Keeps a few rows together at the top instead of spreading them over the height.
  ll->addStretch();
  scroll->setWidget(list);
  body_layout_->addWidget(scroll, 1);
  _add_finished_list();

  auto* buttons = new QHBoxLayout;
  auto* cancel = button(QStringLiteral("취소"), style::kGhost, nullptr);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  buttons->addStretch();
  btn_next_ = button(QStringLiteral("▶ 다음 (대리측정 측정자 선택)"), style::kSuccess, nullptr);
  connect(btn_next_, &QPushButton::clicked, this, &GageRRWindow::_on_admin_step1_next);
  buttons->addWidget(btn_next_);
  body_layout_->addLayout(buttons);
  _set_status(QStringLiteral("%1 건 — 스터디 선택").arg(_admin_studies.size()));
}

void GageRRWindow::_on_admin_step1_next() {
  if (_waiting()) {
    return;
  }
  // checkedId() is -1 when nothing is selected. The ids given to the radio buttons start at 0, so
  // a negative value cannot be a row.
  const int index = study_group_ != nullptr ? study_group_->checkedId() : -1;
  if (index < 0) {
    message_box::warning(this, QStringLiteral("선택 필요"), QStringLiteral("스터디를 선택하세요."));
    return;
  }
  // Kept as a member because the proxy screen shows its code after this list has been cleared
  // away.
  _admin_selected_study = _admin_studies.at(index);
  // Refused: the list and its status line stay as they were.
  const QString shown = status_label_->text();
  // Text and colour are saved before the progress message overwrites them. The lambda below holds
  // copies, since it runs after this method has returned.
  const QString look = status_label_->styleSheet();
  const auto back_to_list = [this, shown, look] {
    btn_next_->setEnabled(true);
    status_label_->setText(shown);
    status_label_->setStyleSheet(look);
  };
  _set_status(QStringLiteral("대리측정 인증 중…"), QStringLiteral("#0277bd"));
  btn_next_->setEnabled(false);
  _ask(
      [code = _admin_selected_study->study_code](StudyStore& studies) {
        return studies.authenticate_admin(code, kAdminId);
      },
      [this, back_to_list](ProxyEntry entry) {
        // An empty roster is treated like a refusal, because the next screen would offer nobody to
        // choose. The list is restored before the box opens, so the right status line stands
        // behind it.
        if (entry.candidates.isEmpty()) {
          back_to_list();
          message_box::warning(this, QStringLiteral("오류"),
                               QStringLiteral("측정자 명단이 비어있어 대리측정이 불가합니다."));
          return;
        }
        // Stored before the switch, because the proxy screen builds its rows from
        // _admin_entry.candidates.
        _admin_entry = std::move(entry);
        _show_step1_admin_proxy();
      },
      [this, back_to_list](const QString& message) {
        back_to_list();
        message_box::critical(this, QStringLiteral("인증 실패"), message);
      });
}

void GageRRWindow::_show_step1_admin_proxy() {
  _clear_body();
  _add_heading(QStringLiteral("Step 1-2.  대리측정 측정자 선택"));
  const QString code = _admin_selected_study ? _admin_selected_study->study_code : QString();
  body_layout_->addWidget(_box(
      QStringLiteral("본인은 <b>admin</b>입니다. <b>%1</b> 스터디의 누구 명의로 측정하시겠습니까?<br>"
                     "<span style='color:#c62828;'>⚠ 대리 측정은 감사 로그(CLIENT_HOST)에 'admin proxy'로 "
                     "기록됩니다.</span>")
          .arg(code.toHtmlEscaped()),
      QStringLiteral("amber")));
  QFrame* list = card(nullptr);
  auto* ll = new QVBoxLayout(list);
  ll->setContentsMargins(16, 12, 16, 12);
  proxy_group_ = new QButtonGroup(list);
  proxy_group_->setExclusive(true);
  // As in the study list, the button id is the index into the candidates, which
  // _on_admin_proxy_confirm() reads back from the same vector.
  for (int i = 0; i < _admin_entry.candidates.size(); ++i) {
    const StudyOperator& c = _admin_entry.candidates.at(i);
    auto* row = new QHBoxLayout;
    auto* radio = new QRadioButton(list);
    proxy_group_->addButton(radio, i);
    row->addWidget(radio);
    row->addWidget(_lbl(c.operator_name, true, 13, QStringLiteral("#1a237e")));
    row->addWidget(_lbl(QStringLiteral("(%1)").arg(c.operator_id), false, 11,
                        QStringLiteral("#666")));
    row->addStretch();
    ll->addLayout(row);
  }
  body_layout_->addWidget(list);
  body_layout_->addStretch();
  auto* buttons = new QHBoxLayout;
  auto* back = button(QStringLiteral("← 스터디 선택으로"), style::kGhost, nullptr);
  // Goes through the full first step, so the studies are requested from the store again and the
  // earlier selection is dropped.
  connect(back, &QPushButton::clicked, this, &GageRRWindow::_show_step1);
  buttons->addWidget(back);
  buttons->addStretch();
  btn_start_ = button(QStringLiteral("▶ 측정 시작"), style::kSuccess, nullptr);
  connect(btn_start_, &QPushButton::clicked, this, &GageRRWindow::_on_admin_proxy_confirm);
  buttons->addWidget(btn_start_);
  body_layout_->addLayout(buttons);
  _set_status(QStringLiteral("대리측정 명의 선택"));
}

void GageRRWindow::_on_admin_proxy_confirm() {
  if (_waiting()) {
    return;
  }
  const int index = proxy_group_ != nullptr ? proxy_group_->checkedId() : -1;
  if (index < 0) {
    message_box::warning(this, QStringLiteral("선택 필요"),
                         QStringLiteral("대리측정할 측정자를 선택하세요."));
    return;
  }
  // A reference into _admin_entry, used only to copy the fields below into auth.
  const StudyOperator& c = _admin_entry.candidates.at(index);
  // Filled from the administrator's entry and the chosen candidate. No PIN is set, since none was
  // asked for; is_proxy marks the difference from an operator who signed in.
  StudyAuth auth;
  auth.study_id = _admin_entry.study_id;
  auth.study_code = _admin_entry.study_code;
  auth.study_name = _admin_entry.study_name;
  auth.operator_id = c.operator_id;
  auth.operator_name = c.operator_name;
  auth.is_proxy = true;
  _auth = auth;
  // Has to stand before _show_step2(): once a screen is cleared, btn_start_ is null.
  btn_start_->setEnabled(false);  // a failure rebuilds the screen
  _show_step2();
}
