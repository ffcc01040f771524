#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// The longest gap between the ticks of a 10 ms timer on the calling (UI)
// thread, from construction or the last restart on: how long the thread's
// event loop was kept from running.
class TickGaps {
 public:
  TickGaps() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    restart();
    timer_.start(10);
  }
  void restart() {
    clock_.start();
    last_ = 0;
    longest_ = 0;
  }
  qint64 longest() const { return longest_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};
