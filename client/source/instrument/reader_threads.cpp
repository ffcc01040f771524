/*
 * Runs the driver's blocking read_value() on worker threads and reports the results as signals.
 * The three loops differ in when they end: after one read, after a target count or time limit, or
 * on request. Exceptions are caught around each read and sent on as text, because one that left
 * run() would end the program. A stop request sets an atomic flag that is looked at between reads,
 * and a reader ended that way sends no closing signal of its own.
 */
#include "instrument/reader_threads.h"

#include "base/spc_error.h"

#include <QElapsedTimer>

#include <exception>
#include <optional>

namespace {

const QString kNoValue = QStringLiteral("장비에서 값을 수신하지 못했습니다.");

}  // namespace

SingleReadThread::SingleReadThread(std::shared_ptr<BaseDriver> driver, QObject* parent)
    : QThread(parent), driver_(std::move(driver)) {}

void SingleReadThread::run() {
  std::optional<double> value;
  try {
    value = driver_->read_value();
  } catch (...) {
    emit read_failed(error_text(std::current_exception()));
    return;
  }
  // An empty result counts as a failure here, while the two looping readers simply read again.
  if (value) {
    emit value_read(*value);
  } else {
    emit read_failed(kNoValue);
  }
}

CollectNValuesThread::CollectNValuesThread(std::shared_ptr<BaseDriver> driver, int target_count,
                                           const QString& mode, int interval_ms, int timeout_sec,
                                           QObject* parent)
    : QThread(parent),
      driver_(std::move(driver)),
      target_count_(target_count),
      mode_(mode),
      interval_ms_(interval_ms),
      timeout_sec_(timeout_sec) {}

void CollectNValuesThread::stop() { running_ = false; }

void CollectNValuesThread::run() {
  QElapsedTimer started;
  started.start();
  const bool active = mode_ == QLatin1String("active");
  // With a target of 0 or less the loop is never entered and only QThread's finished signal is
  // sent.
  while (running_ && collected_ < target_count_) {
    // The limit is tested only here: a read that has begun runs to its end.
    if (started.elapsed() > static_cast<qint64>(timeout_sec_) * 1000) {
      emit read_failed(QStringLiteral("타임아웃: %1초 내 %2개를 수신하지 못했습니다. (%3개 수신)")
                           .arg(timeout_sec_)
                           .arg(target_count_)
                           .arg(collected_));
      return;
    }
    std::optional<double> value;
    try {
      value = driver_->read_value();
    } catch (...) {
      emit read_failed(error_text(std::current_exception()));
      return;
    }
    if (!value) {
      // There is no pause on this path, so the driver's own wait sets the pace. Empty reads do not
      // count, but the time limit still runs.
      continue;  // nothing this time: read again at once
    }
    ++collected_;
    emit value_received(*value);
    if (collected_ >= target_count_) {
      // Sent after the last value_received, so a queued receiver has every value by then.
      emit collection_done();
      return;
    }
    if (active && interval_ms_ > 0) {
      // A stop request does not cut this pause short. Five values with 500 ms between them make
      // four pauses.
      QThread::msleep(static_cast<unsigned long>(interval_ms_));
    }
  }
}

ContinuousReadThread::ContinuousReadThread(std::shared_ptr<BaseDriver> driver, QObject* parent)
    : QThread(parent), driver_(std::move(driver)) {}

void ContinuousReadThread::stop() { running_ = false; }

void ContinuousReadThread::run() {
  while (running_) {
    std::optional<double> value;
    try {
      value = driver_->read_value();
    } catch (...) {
      emit error_occurred(error_text(std::current_exception()));
      return;
    }
    if (value) {
      emit value_received(*value);
    }
  }
}
