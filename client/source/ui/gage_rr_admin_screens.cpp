/*
 * Two screens through which an administrator picks a study and then the operator in whose name it
 * is measured. Both read their lists from the shared GageRRFlow, use a radio button's id as the
 * index into them, and pass that index back. The study screen is filled in two parts, its heading
 * at once and the rest when studies_listed arrives. Buttons that start a request are disabled
 * first, and on the study screen the flow's later signals enable them again.
 */
#include "ui/gage_rr_admin_screens.h"

#include "ui/gage_rr_flow.h"
#include "ui/gage_rr_look.h"
#include "ui/gage_rr_results.h"
#include "ui/message_box.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace look = gage_rr_look;

// ---------------------------------------------------------------- study list

GageRRStudyListScreen::GageRRStudyListScreen(GageRRFlow& flow, QWidget* parent) : QWidget(parent), flow_(flow) {
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(14);
  look::add_heading(body_, QStringLiteral("Step 1.  ADMIN 대리측정 — 스터디 선택"));
  body_->addWidget(look::box(
      QStringLiteral("⚠ <b>대리측정 모드</b> — admin이 측정 가능한 모든 스터디(대기 중·측정 중)를 "
                     "표시합니다.<br>측정 시 어떤 측정자 명의로 등록할지 선택해야 하며, 등록 데이터는 "
                     "감사 로그에 표시됩니다."),
      "amber"));
  connect(&flow_, &GageRRFlow::studies_listed, this, &GageRRStudyListScreen::show_lists);
  // choose() disabled the button before asking; this answer and the refusal below leave the
  // administrator on this screen, so both give it back for another choice.
  connect(&flow_, &GageRRFlow::proxy_empty, this, [this] {
    next_->setEnabled(true);
    message_box::warning(this, QStringLiteral("오류"), QStringLiteral("측정자 명단이 비어있어 대리측정이 불가합니다."));
  });
  connect(&flow_, &GageRRFlow::proxy_refused, this, [this](const QString& message) {
    next_->setEnabled(true);
    message_box::critical(this, QStringLiteral("인증 실패"), message);
  });
  connect(&flow_, &GageRRFlow::report_ready, this, [this](const gage_rr_report::Report& report) {
    // Comes before the dialog because exec() does not return until the dialog is closed.
    enable_views(true);
    GageRRResultsDialog view(report, this);
    view.exec();
  });
  connect(&flow_, &GageRRFlow::report_failed, this, [this](const QString& message) {
    enable_views(true);
    message_box::critical(this, QStringLiteral("조회 실패"), message);
  });
  // Asked last, after the connections, so that an answer is not missed even if the flow gives it
  // at once.
  flow_.list_studies();
}

// Appends the rest of the screen to body_. A failure adds a red box and then carries on with
// whatever lists the flow holds, so the screen still gets its buttons.
void GageRRStudyListScreen::show_lists(const QString& error) {
  if (!error.isEmpty()) {
    body_->addWidget(look::box(QStringLiteral("⚠️ 스터디 목록 조회 실패:<br><span style='color:#666;'>%1</span>")
                                   .arg(error.toHtmlEscaped()),
                               "red"));
  }
  const QList<StudyRow>& open = flow_.open_studies();
  // Shared by both branches below, so finished studies can be viewed even when none is open. A
  // null list means there is nothing to add.
  const auto finished = [this] {
    if (QWidget* list = gage_rr_results::finished_list(flow_.finished_studies(),
                                                       [this](const StudyRow& s) { view_results(s); })) {
      body_->addWidget(list);
    }
  };
  // With nothing to choose, the screen ends in a single close button and no selection list is
  // built.
  if (open.isEmpty()) {
    QLabel* empty = look::box(QStringLiteral("📭 측정 가능한 스터디가 없습니다."), "empty");
    empty->setAlignment(Qt::AlignCenter);
    body_->addWidget(empty);
    finished();
    body_->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* close = look::button(QStringLiteral("닫기"), "ghost");
    connect(close, &QPushButton::clicked, this, &GageRRStudyListScreen::close_asked);
    row->addWidget(close);
    body_->addLayout(row);
    return;
  }

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("study_scroll"));
  // Lets the list follow the width of the scroll area, which the wrapped detail lines need.
  scroll->setWidgetResizable(true);
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("study_list"));
  auto* ll = new QVBoxLayout(list);
  ll->setSpacing(8);
  studies_ = new QButtonGroup(list);
  studies_->setExclusive(true);
  for (int i = 0; i < open.size(); ++i) {
    const StudyRow& s = open.at(i);
    auto* row = new QFrame(list);
    row->setObjectName(QStringLiteral("row"));
    auto* rl = new QHBoxLayout(row);
    auto* radio = new QRadioButton(row);
    // The id is the study's position in open_studies(). choose() hands it to the flow unchanged,
    // so the rows must keep the order of that list.
    studies_->addButton(radio, i);
    rl->addWidget(radio, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    first->addWidget(look::label(s.study_code, "row-code"));
    first->addWidget(look::label(s.study_name, "row-name"));
    if (s.is_guard_band) {
      auto* pill = new QLabel(QStringLiteral("⚠️ 가드밴드 적용 중"));
      pill->setProperty("role", QStringLiteral("pill"));
      first->addWidget(pill);
    }
    first->addStretch();
    lines->addLayout(first);
    // The label is rich text, so stored names are escaped before they go in; otherwise a "<" in a
    // name would be read as markup. Filling the markers in one call also keeps a "%3" inside a
    // name from being taken for a marker.
    auto* second = new QLabel(
        QStringLiteral("관리번호: <b>%1</b> (%2)  ·  설계: %3 × %4 × %5  ·  진행: %6 / %7<br>"
                       "측정자: <span style='color:#1a237e;'>%8</span>")
            .arg(s.dev_id.toHtmlEscaped(), s.dev_name.toHtmlEscaped(), s.num_operators, s.num_parts,
                 s.num_trials, s.completed, s.total, s.operator_names.toHtmlEscaped()));
    second->setTextFormat(Qt::RichText);
    second->setWordWrap(true);
    second->setProperty("role", QStringLiteral("row-detail"));
    lines->addWidget(second);
    rl->addLayout(lines, 1);
    ll->addWidget(row);
  }
  ll->addStretch();
  scroll->setWidget(list);
  body_->addWidget(scroll, 1);
  finished();

  auto* buttons = new QHBoxLayout;
  QPushButton* cancel = look::button(QStringLiteral("취소"), "ghost");
  connect(cancel, &QPushButton::clicked, this, &GageRRStudyListScreen::close_asked);
  buttons->addWidget(cancel);
  buttons->addStretch();
  next_ = look::button(QStringLiteral("▶ 다음 (대리측정 측정자 선택)"), "success");
  connect(next_, &QPushButton::clicked, this, &GageRRStudyListScreen::choose);
  buttons->addWidget(next_);
  body_->addLayout(buttons);
}

void GageRRStudyListScreen::choose() {
  if (flow_.busy()) {
    return;
  }
  const int index = studies_->checkedId();
  // checkedId() is -1 while no radio button is checked, which is how the screen starts.
  if (index < 0) {
    message_box::warning(this, QStringLiteral("선택 필요"), QStringLiteral("스터디를 선택하세요."));
    return;
  }
  // Stays disabled until the flow reports that the choice failed.
  next_->setEnabled(false);
  flow_.choose_study(index);
}

// Finds the buttons by object name, since the finished list creates them and this class keeps no
// pointers to them. Without such buttons it does nothing.
void GageRRStudyListScreen::enable_views(bool enabled) {
  for (QPushButton* view : findChildren<QPushButton*>(QStringLiteral("btn_view_results"))) {
    view->setEnabled(enabled);
  }
}

void GageRRStudyListScreen::view_results(const StudyRow& study) {
  // Tested before the buttons are disabled, because a request that is not sent would bring no
  // answer to enable them again.
  if (flow_.busy()) {
    return;
  }
  enable_views(false);  // one analysis at a time: every "결과 보기" waits with the one clicked
  flow_.ask_report(study);
}

// ---------------------------------------------------------------- proxy choice

GageRRProxyScreen::GageRRProxyScreen(GageRRFlow& flow, QWidget* parent) : QWidget(parent), flow_(flow) {
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(14);
  look::add_heading(body, QStringLiteral("Step 1-2.  대리측정 측정자 선택"));
  // The flow must already hold the chosen study when this screen is made: its code and candidates
  // are read once, here, and not refreshed.
  body->addWidget(look::box(
      QStringLiteral("본인은 <b>admin</b>입니다. <b>%1</b> 스터디의 누구 명의로 측정하시겠습니까?<br>"
                     "<span style='color:#c62828;'>⚠ 대리 측정은 감사 로그(CLIENT_HOST)에 'admin proxy'로 "
                     "기록됩니다.</span>")
          .arg(flow_.chosen_code().toHtmlEscaped()),
      "amber"));
  QFrame* list = look::card(this);
  auto* ll = new QVBoxLayout(list);
  ll->setContentsMargins(16, 12, 16, 12);
  candidates_ = new QButtonGroup(list);
  candidates_->setExclusive(true);
  const QList<StudyOperator>& candidates = flow_.candidates();
  for (int i = 0; i < candidates.size(); ++i) {
    const StudyOperator& c = candidates.at(i);
    auto* row = new QHBoxLayout;
    auto* radio = new QRadioButton(list);
    // As in the study list, the id is the index into the flow's list, here candidates(), and
    // confirm() passes it to measure_for().
    candidates_->addButton(radio, i);
    row->addWidget(radio);
    row->addWidget(look::label(c.operator_name, "candidate"));
    row->addWidget(look::label(QStringLiteral("(%1)").arg(c.operator_id), "candidate-id"));
    row->addStretch();
    ll->addLayout(row);
  }
  body->addWidget(list);
  body->addStretch();
  auto* buttons = new QHBoxLayout;
  QPushButton* back = look::button(QStringLiteral("← 스터디 선택으로"), "ghost");
  connect(back, &QPushButton::clicked, this, &GageRRProxyScreen::back_asked);
  buttons->addWidget(back);
  buttons->addStretch();
  start_ = look::button(QStringLiteral("▶ 측정 시작"), "success");
  connect(start_, &QPushButton::clicked, this, &GageRRProxyScreen::confirm);
  buttons->addWidget(start_);
  body->addLayout(buttons);
}

// Starts the measurement in the chosen operator's name. It does nothing while the flow is busy,
// and asks for a choice when no candidate is checked.
void GageRRProxyScreen::confirm() {
  if (flow_.busy()) {
    return;
  }
  const int index = candidates_->checkedId();
  if (index < 0) {
    message_box::warning(this, QStringLiteral("선택 필요"), QStringLiteral("대리측정할 측정자를 선택하세요."));
    return;
  }
  start_->setEnabled(false);  // a failure comes back to a new screen
  flow_.measure_for(index);
}
