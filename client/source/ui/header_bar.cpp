/*
 * Builds the header once from the run context: title and test badge on the left, then a stretch
 * that pushes the user and the buttons to the right. Clicks leave as the class's own signals, so
 * the receiver decides what they do. Name and rights are read here, at construction; a later
 * change of session does not reach the widgets.
 */
#include "ui/header_bar.h"

#include "ui/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

HeaderBar::HeaderBar(const RunContext& run, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("header"));
  setFixedHeight(52);
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(16, 0, 16, 0);
  lay->setSpacing(8);

  lay->addWidget(style::label(QStringLiteral("Veltra  SPC 작업자 입력 시스템"), true, 13,
                              QStringLiteral("white"), this));
  if (run.config.test_mode) {
    auto* badge = new QLabel(QStringLiteral("[ TEST MODE ]"), this);
    badge->setObjectName(QStringLiteral("lbl_test_badge"));
    lay->addWidget(badge, 0, Qt::AlignVCenter);
  }
  lay->addStretch();

  const auth_manager::Session& user = run.session;
  // Both strings go in with one arg call, so a "%2" inside the name is not taken for a
  // placeholder.
  auto* name = style::label(QStringLiteral("👤 %1 (%2)").arg(user.user_name, user.user_id), false, 11,
                            QStringLiteral("white"), this);
  name->setObjectName(QStringLiteral("lbl_user"));
  lay->addWidget(name);
  lay->addSpacing(6);

  // Connects signal to signal; the checked flag of clicked is dropped because the target signals
  // take no argument.
  const auto button = [this, lay](const char* object_name, const QString& text, void (HeaderBar::*signal)()) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(object_name));
    b->setFixedHeight(30);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, signal);
    lay->addWidget(b);
  };
  // "&&": a single ampersand would make the next letter a shortcut key.
  button("btn_gage_rr", QStringLiteral("🎯 Gage R&&R 측정"), &HeaderBar::gage_rr_requested);
  if (user.is_admin) {
    button("btn_admin", QStringLiteral("⚙ 사용자 관리"), &HeaderBar::admin_requested);
  }
  button("btn_logout", QStringLiteral("로그아웃"), &HeaderBar::logout_requested);
}
