#pragma once

#include "ui/run_context.h"

#include <QDateTime>
#include <QFrame>

#include <optional>

class DueTimeLabel;
class QPushButton;

// The main window's status bar, a panel of its own: the run's route and
// tables and the operator's product groups; and while there is something to
// say, when the chosen characteristic is due, how many of its events wait
// for cause and action ("조치 미입력 {n}건") and what the station's outbox
// keeps ("미전송 {n}건"). It follows the outbox counts of the run's store
// client itself; the window tells it the rest. UI thread only.
class StatusBar : public QFrame {
  Q_OBJECT

 public:
  StatusBar(const RunContext& run, QWidget* parent);

  // Events of the chosen characteristic waiting for cause and action.
  void set_open_events(int count);
  // When the chosen characteristic is due; none hides the time.
  void set_due(const std::optional<QDateTime>& due);

 signals:
  void outbox_requested();       // the outbox notice was clicked
  void open_events_requested();  // the open-events notice was clicked
  // The count of waiting samples fell: kept samples were stored meanwhile.
  void samples_stored();

 private:
  void show_outbox_counts(int queued, int refused);

  QPushButton* outbox_ = nullptr;
  QPushButton* open_events_ = nullptr;
  DueTimeLabel* due_ = nullptr;
  int queued_shown_ = 0;
};
