/*
 * Shows the whole minutes until a due time, or since it passed, and redraws them from the clock
 * every 15 seconds while a time is set.
 */
#include "ui/due_time_label.h"

#include "ui/style.h"

#include <QTimer>

DueTimeLabel::DueTimeLabel(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("lbl_due_time"));
  timer_ = new QTimer(this);
  timer_->setInterval(15 * 1000);
  connect(timer_, &QTimer::timeout, this, &DueTimeLabel::_refresh);
  hide();
}

void DueTimeLabel::set_due(const std::optional<QDateTime>& due) {
  due_ = due;
  // Refreshes at once, as the timer first fires after a full interval.
  _refresh();
  if (due_) {
    timer_->start();
  } else {
    timer_->stop();
  }
}

QString DueTimeLabel::text_for(const QDateTime& due, const QDateTime& now) {
  const qint64 secs = now.secsTo(due);
  if (secs > 0) {
    // Rounds up, so 61 seconds left read as 2 minutes and 1 second as 1; lateness below rounds
    // down, 119 seconds giving 1.
    return QStringLiteral("다음 측정까지 %1분").arg((secs + 59) / 60);
  }
  return QStringLiteral("측정 지연 %1분").arg(-secs / 60);
}

void DueTimeLabel::_refresh() {
  if (!due_) {
    overdue_ = false;
    clear();
    hide();
    return;
  }
  const QDateTime now = QDateTime::currentDateTime();
  overdue_ = now >= *due_;
  setText(text_for(*due_, now));
  // Late: as the status bar's outbox notice warns (style sheet).
  style::set_state(this, style::VERDICT, overdue_ ? QStringLiteral("warn") : QString());
  setToolTip(QStringLiteral("측정 예정 시각 %1").arg(due_->toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
  show();
}
