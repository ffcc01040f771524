/*
 * Builds the closing page of a measurement: a card that sums up the study and the number of
 * measurements made, above two buttons. The texts are taken from the flow once, in the
 * constructor, and the flow is not kept, so it must already hold the finished session. The buttons
 * only emit signals; leaving the page is up to whoever receives them.
 */
#include "ui/gage_rr_completion_screen.h"

#include "ui/gage_rr_flow.h"
#include "ui/gage_rr_look.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace look = gage_rr_look;

namespace {

// The role property is what tells the card's labels apart for styling.
QLabel* centred(const QString& text, const char* role, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setProperty("role", QString::fromLatin1(role));
  l->setAlignment(Qt::AlignCenter);
  return l;
}

}  // namespace

GageRRCompletionScreen::GageRRCompletionScreen(const GageRRFlow& flow, QWidget* parent) : QWidget(parent) {
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(14);
  const StudyAuth& auth = flow.auth();
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("completion"));
  auto* cl = new QVBoxLayout(card);
  cl->setContentsMargins(24, 24, 24, 24);
  cl->setSpacing(14);
  cl->setAlignment(Qt::AlignCenter);
  cl->addWidget(centred(QStringLiteral("✅"), "done-icon", card));
  cl->addWidget(centred(QStringLiteral("측정이 모두 완료되었습니다."), "done-title", card));
  const QString code = auth.study_code.isEmpty() ? QStringLiteral("—") : auth.study_code;
  // Holds markup of its own, so only the operator's name inside it is escaped. It is empty when
  // the operator measured in person.
  const QString proxy_note =
      auth.is_proxy ? QStringLiteral("<br><span style='color:#fff59d;'>(admin이 [%1] 명의로 대리 측정)</span>")
                          .arg(auth.operator_name.toHtmlEscaped())
                    : QString();
  QLabel* summary =
      centred(QStringLiteral("스터디: <b>%1</b> · %2<br>측정 완료: <b>%3</b> 건 (Part × Trial)%4")
                  .arg(code.toHtmlEscaped(), auth.study_name.toHtmlEscaped())
                  .arg(flow.share())
                  .arg(proxy_note),
              "summary", card);
  summary->setObjectName(QStringLiteral("lbl_summary"));
  summary->setTextFormat(Qt::RichText);
  cl->addWidget(summary);
  QLabel* note = centred(QStringLiteral("전체 측정자의 측정이 완료되면 관리자가 ANOVA 분석을 진행합니다."), "done-note", card);
  note->setWordWrap(true);
  cl->addWidget(note);
  body->addWidget(card);
  body->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* back = look::button(QStringLiteral("← 인증 화면으로"), "ghost");
  connect(back, &QPushButton::clicked, this, &GageRRCompletionScreen::back_asked);
  buttons->addWidget(back);
  QPushButton* close = look::button(QStringLiteral("✓ 닫기"), "primary");
  connect(close, &QPushButton::clicked, this, &GageRRCompletionScreen::close_asked);
  buttons->addWidget(close);
  body->addLayout(buttons);
}
