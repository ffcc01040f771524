#pragma once

#include <QDateTime>
#include <QLabel>

#include <optional>

class QTimer;

// When the chosen characteristic is due to be measured, in the status bar:
// "다음 측정까지 12분", and once the time has passed "측정 지연 5분" in the
// status bar's warning colour. Hidden while no time is due (no sampling
// interval, no sample yet). Counts down on its own timer; UI thread only.
class DueTimeLabel : public QLabel {
  Q_OBJECT

 public:
  explicit DueTimeLabel(QWidget* parent = nullptr);

  // The time the next sample is due, or none.
  void set_due(const std::optional<QDateTime>& due);
  const std::optional<QDateTime>& due() const { return due_; }
  bool overdue() const { return overdue_; }

  // The text for due as seen at now.
  static QString text_for(const QDateTime& due, const QDateTime& now);

 private:
  void _refresh();

  std::optional<QDateTime> due_;
  bool overdue_ = false;
  QTimer* timer_ = nullptr;
};
