/*
 * Builds a form of two cards and turns what is typed there into requests to the flow. The first
 * card sends a study code through look_up(); the flow's roster_found signal then leads to
 * show_roster(), which fills and enables the second card, where authenticate() takes over. Both
 * methods return at once while the flow is busy and disable their button before asking. Answers
 * arrive as flow signals, connected in the constructor, and those handlers enable the buttons
 * again.
 */
#include "ui/gage_rr_entry_screen.h"

#include "ui/gage_rr_flow.h"
#include "ui/gage_rr_look.h"
#include "ui/message_box.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace look = gage_rr_look;

namespace {

QGridLayout* card_grid(QFrame* card) {
  auto* g = new QGridLayout(card);
  g->setContentsMargins(16, 14, 16, 14);
  g->setHorizontalSpacing(12);
  g->setVerticalSpacing(10);
  g->setColumnStretch(1, 1);
  return g;
}

}  // namespace

GageRREntryScreen::GageRREntryScreen(GageRRFlow& flow, QWidget* parent) : QWidget(parent), flow_(flow) {
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(14);
  look::add_heading(body, QStringLiteral("Step 1.  측정 인증"));
  body->addWidget(look::box(QStringLiteral("관리자가 알려준 <b>STUDY_CODE</b>와 본인 이름, 6자리 <b>PIN</b>으로 인증하세요.<br>"
                                           "PIN은 측정이 끝나면 자동 폐기됩니다."),
                            "blue"));

  QFrame* card1 = look::card(this);
  QGridLayout* g1 = card_grid(card1);
  g1->addWidget(look::label(QStringLiteral("스터디 코드 *"), "field"), 0, 0);
  code_ = new QLineEdit(card1);
  code_->setObjectName(QStringLiteral("inp_code"));
  code_->setPlaceholderText(QStringLiteral("예: GRR-2026-0001"));
  // The Return key stays live while lookup_ is disabled, so it is the busy() test in look_up()
  // that stops a second request from here.
  connect(code_, &QLineEdit::returnPressed, this, &GageRREntryScreen::look_up);
  g1->addWidget(code_, 0, 1);
  lookup_ = look::button(QStringLiteral("▶ 측정자 목록 불러오기"), "primary", card1);
  connect(lookup_, &QPushButton::clicked, this, &GageRREntryScreen::look_up);
  g1->addWidget(lookup_, 0, 2);
  body->addWidget(card1);

  operator_card_ = look::card(this);
  // Disabling the frame disables its children too, so neither Return in the PIN field nor the
  // button reaches authenticate() before show_roster() has run.
  operator_card_->setEnabled(false);
  QGridLayout* g2 = card_grid(operator_card_);
  g2->addWidget(look::label(QStringLiteral("측정자 *"), "field"), 0, 0);
  operators_ = new QComboBox(operator_card_);
  operators_->setObjectName(QStringLiteral("cmb_operator"));
  operators_->setMinimumWidth(220);
  g2->addWidget(operators_, 0, 1);
  study_info_ = look::label(QString(), "info");
  study_info_->setObjectName(QStringLiteral("lbl_study_info"));
  g2->addWidget(study_info_, 0, 2);
  g2->addWidget(look::label(QStringLiteral("PIN (6자리) *"), "field"), 1, 0);
  pin_ = new QLineEdit(operator_card_);
  pin_->setObjectName(QStringLiteral("inp_pin"));
  pin_->setMaxLength(6);
  pin_->setPlaceholderText(QStringLiteral("······"));
  pin_->setAlignment(Qt::AlignCenter);
  pin_->setEchoMode(QLineEdit::Password);
  connect(pin_, &QLineEdit::returnPressed, this, &GageRREntryScreen::authenticate);
  g2->addWidget(pin_, 1, 1);
  auth_ = look::button(QStringLiteral("▶ 인증 후 측정 시작"), "success", operator_card_);
  connect(auth_, &QPushButton::clicked, this, &GageRREntryScreen::authenticate);
  g2->addWidget(auth_, 1, 2);
  body->addWidget(operator_card_);
  body->addStretch();

  // Passing this as the context object ends the connection with the screen, since the flow can
  // outlive it. Each of the three lookup outcomes has to enable lookup_ again, or no further
  // lookup could be started by the button.
  connect(&flow_, &GageRRFlow::roster_found, this, [this] {
    lookup_->setEnabled(true);
    show_roster();
  });
  // The second card is left alone: the flow keeps its previous roster in this case, so a list
  // already shown still belongs to the study that authenticate() would use.
  connect(&flow_, &GageRRFlow::roster_empty, this, [this] {
    lookup_->setEnabled(true);
    message_box::warning(this, QStringLiteral("오류"), QStringLiteral("이 스터디에는 등록된 측정자가 없습니다."));
  });
  connect(&flow_, &GageRRFlow::lookup_failed, this, [this](const QString& message) {
    lookup_->setEnabled(true);
    message_box::critical(this, QStringLiteral("조회 실패"), message);
  });
  // The chosen operator stays selected; only the PIN has to be typed again.
  connect(&flow_, &GageRRFlow::auth_failed, this, [this](const QString& message) {
    auth_->setEnabled(true);
    message_box::critical(this, QStringLiteral("인증 실패"), message);
    pin_->clear();
    pin_->setFocus();
  });

  flow_.set_status(QStringLiteral("STUDY_CODE 입력 대기"));
  code_->setFocus();
}

void GageRREntryScreen::look_up() {
  if (flow_.busy()) {
    return;
  }
  const QString code = code_->text().trimmed();
  if (code.isEmpty()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("스터디 코드를 입력하세요."));
    return;
  }
  lookup_->setEnabled(false);
  flow_.look_up(code);
}

// Runs after each successful lookup, so the old entries are cleared first; otherwise a second
// study's operators would be appended to the first's.
void GageRREntryScreen::show_roster() {
  const StudyRoster& roster = flow_.roster();
  operators_->clear();
  for (const StudyOperator& op : roster.operators) {
    // The visible text is for reading only; the id goes along as item data, which authenticate()
    // sends. Name Kim with id 17 shows as "Kim (17)" and sends "17".
    operators_->addItem(QStringLiteral("%1 (%2)").arg(op.operator_name, op.operator_id), op.operator_id);
  }
  // The three numbers are operators × parts × trials: 3 × 10 × 2 means three operators measuring
  // ten parts twice each.
  study_info_->setText(QStringLiteral("📋 %1  ·  %2 × %3 × %4  ·  가드밴드: %5")
                           .arg(roster.study_name)
                           .arg(roster.num_operators)
                           .arg(roster.num_parts)
                           .arg(roster.num_trials)
                           .arg(roster.is_guard_band ? QStringLiteral("⚠️ 적용") : QStringLiteral("미적용")));
  operator_card_->setEnabled(true);
  pin_->setFocus();
}

void GageRREntryScreen::authenticate() {
  if (flow_.busy()) {
    return;
  }
  // A combo box without a selection, for instance an empty one, reports index -1.
  if (operators_->currentIndex() < 0) {
    message_box::warning(this, QStringLiteral("선택 필요"), QStringLiteral("측정자를 선택하세요."));
    return;
  }
  const QString pin = pin_->text().trimmed();
  if (pin.isEmpty()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("PIN을 입력하세요."));
    pin_->setFocus();
    return;
  }
  // The PIN stays text throughout, so leading zeros count: "012345" passes, while "12345" and
  // "12a456" are refused here without a request.
  static const QRegularExpression six_digits(QStringLiteral("^[0-9]{6}$"));
  if (!six_digits.match(pin).hasMatch()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("PIN은 6자리 숫자여야 합니다."));
    pin_->setFocus();
    return;
  }
  // Stays disabled while the study is loaded; a failure there comes back
  // to a new entry screen.
  auth_->setEnabled(false);
  flow_.authenticate(operators_->currentData().toString(), pin);
}
