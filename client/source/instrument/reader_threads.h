#pragma once

#include "drivers/base_driver.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

// The threads on which a window reads its instrument, so that a blocking
// read_value() never blocks the UI. Each object runs once. The driver is
// shared with the window: a thread that outlives the window's wait still
// holds a live driver. Signals reach the window by queued connection.

// Reads one value and reports it with exactly one signal.
class SingleReadThread : public QThread {
  Q_OBJECT
 public:
  explicit SingleReadThread(std::shared_ptr<BaseDriver> driver, QObject* parent = nullptr);

 signals:
  void value_read(double value);
  void read_failed(const QString& message);

 protected:
  void run() override;

 private:
  std::shared_ptr<BaseDriver> driver_;
};

// Collects `target_count` values within `timeout_sec` seconds. In mode
// "active" it pauses `interval_ms` after every value but the last.
class CollectNValuesThread : public QThread {
  Q_OBJECT
 public:
  CollectNValuesThread(std::shared_ptr<BaseDriver> driver, int target_count = 5,
                       const QString& mode = QStringLiteral("passive"), int interval_ms = 500,
                       int timeout_sec = 60, QObject* parent = nullptr);

  // Asks the thread to end before its next read; returns at once.
  void stop();

 signals:
  void value_received(double value);
  void collection_done();
  void read_failed(const QString& message);

 protected:
  void run() override;

 private:
  std::shared_ptr<BaseDriver> driver_;
  int target_count_;
  QString mode_;
  int interval_ms_;
  int timeout_sec_;
  int collected_ = 0;  // touched by the worker only
  std::atomic<bool> running_{true};
};

// Reads until stopped or until the driver raises an error.
class ContinuousReadThread : public QThread {
  Q_OBJECT
 public:
  explicit ContinuousReadThread(std::shared_ptr<BaseDriver> driver, QObject* parent = nullptr);

  // Asks the thread to end before its next read; returns at once.
  void stop();

 signals:
  void value_received(double value);
  void error_occurred(const QString& message);

 protected:
  void run() override;

 private:
  std::shared_ptr<BaseDriver> driver_;
  std::atomic<bool> running_{true};
};
