#pragma once

#include "store/route.h"

#include <QWidget>

struct AppConfig;
class QCloseEvent;

// The small window of start-up's connection test: while the route is
// decided (route::decide probes the database, then the relay; up to 8 s)
// it says that the client is connecting and names the routes it tries, in
// their order. The probe runs on a thread of its own, so the window keeps
// painting. It cannot be closed by the operator: the probe ends within its
// time-outs and start-up goes on from its outcome.
//
// Threads: the window is made, shown and destroyed on the UI thread; only
// route::decide runs on the probe's thread.
class ConnectingWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectingWindow(const AppConfig& cfg, QWidget* parent = nullptr);

  // Decides cfg's route on a thread of its own while a connecting window
  // shows and the UI thread's events are processed; returns the decision
  // once the probe's thread has ended, the window gone.
  static route::Decision decide(const AppConfig& cfg);

 protected:
  void closeEvent(QCloseEvent* event) override;
};
