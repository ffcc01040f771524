/*
 * Shows the run's route, tables and product groups as fixed text, and beside it notices that
 * appear only when there is something to report. Outbox counts come by signal from the store
 * client; open events and the due time are set from outside. A click on a notice is passed on as a
 * signal, and a fall in the queued count is announced as samples_stored.
 */
#include "ui/status_bar.h"

#include "store/store_client.h"
#include "ui/due_time_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QPushButton* notice(const char* name, const QString& tip, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setToolTip(tip);
  // Starts hidden; the setters show it once there is a count above zero.
  b->hide();
  return b;
}

}  // namespace

StatusBar::StatusBar(const RunContext& run, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("status_bar"));
  setFixedHeight(26);
  // Read once for the label, which is not updated afterwards. An empty list is shown as all
  // groups.
  const QStringList& groups = run.session.prd_grp_1;
  // The route of the run: the database, or in relay mode the relay. The
  // direct route is "DB: ZAR" whatever the engine; its file or server is for
  // plant IT (--print-config), not the operator.
  const QString route = run.client.via_relay() ? QStringLiteral("외부망 API 중계") : QStringLiteral("DB: ZAR");
  auto* status = new QLabel(QStringLiteral("  %1 (%2)  |  담당 제품군: %3")
                                .arg(route,
                                     run.config.test_mode ? QStringLiteral("TEST 테이블")
                                                          : QStringLiteral("LIVE 테이블"),
                                     groups.isEmpty() ? QStringLiteral("전체") : groups.join(QStringLiteral(", "))),
                            this);
  status->setObjectName(QStringLiteral("lbl_status"));
  outbox_ = notice("btn_outbox", QStringLiteral("미전송 보관함 열기"), this);
  connect(outbox_, &QPushButton::clicked, this, &StatusBar::outbox_requested);
  open_events_ = notice("btn_ooc_open", QStringLiteral("원인과 조치 입력하기"), this);
  connect(open_events_, &QPushButton::clicked, this, &StatusBar::open_events_requested);
  due_ = new DueTimeLabel(this);

  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 8, 0);
  lay->setSpacing(8);
  lay->addWidget(status, 1);
  lay->addWidget(due_);
  lay->addWidget(open_events_);
  lay->addWidget(outbox_);

  connect(&run.client, &StoreClient::outbox_changed, this, &StatusBar::show_outbox_counts);
  // Fills in the counts that stood before the connection. queued_shown_ is still 0, so this first
  // call cannot emit samples_stored.
  show_outbox_counts(run.client.outbox_queued(), run.client.outbox_refused());
}

void StatusBar::set_open_events(int count) {
  open_events_->setText(QStringLiteral("조치 미입력 %1건").arg(count));
  open_events_->setVisible(count > 0);
}

void StatusBar::set_due(const std::optional<QDateTime>& due) { due_->set_due(due); }

void StatusBar::show_outbox_counts(int queued, int refused) {
  QStringList parts;
  // Zero counts are left out: 3 queued and 0 refused show one part, 3 and 1 show two with a dot
  // between, and 0 and 0 hide the button.
  if (queued > 0) {
    parts << QStringLiteral("미전송 %1건").arg(queued);
  }
  if (refused > 0) {
    parts << QStringLiteral("미전송 보관함 %1건").arg(refused);
  }
  outbox_->setText(parts.join(QStringLiteral("  ·  ")));
  outbox_->setVisible(!parts.isEmpty());
  // Compared before the old count is overwritten: 5 then 3 emits, 3 then 5 does not. The new count
  // is stored before the signal, so a call made from a listener compares with the current value.
  const bool fell = queued < queued_shown_;
  queued_shown_ = queued;
  if (fell) {
    emit samples_stored();
  }
}
