#pragma once

#include "base/spc_error.h"
#include "drivers/base_driver.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

// A driver that plays a script of reads: each step takes `delay_ms` and then
// gives a value, no value, or throws. After the script every read gives no
// value after `idle_ms`. Records when each read started.
class ScriptedDriver : public BaseDriver {
 public:
  struct Step {
    enum Kind { kValue, kNone, kError } kind;
    double value = 0.0;
    int delay_ms = 0;
    QString error;
  };
  static Step value(double v, int delay_ms = 0) { return {Step::kValue, v, delay_ms, {}}; }
  static Step none(int delay_ms = 0) { return {Step::kNone, 0.0, delay_ms, {}}; }
  static Step error(const QString& text, int delay_ms = 0) { return {Step::kError, 0.0, delay_ms, text}; }

  explicit ScriptedDriver(std::vector<Step> script, int idle_ms = 5)
      : BaseDriver(InstrumentEntry{}), script_(std::move(script)), idle_ms_(idle_ms) {}

  bool connect() override { return true; }
  void disconnect() override { ++disconnects_; }
  bool is_connected() const override { return true; }

  std::optional<double> read_value() override {
    Step step = none(idle_ms_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      starts_ms_.push_back(elapsed_ms());
      if (next_ < script_.size()) {
        step = script_[next_++];
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
    switch (step.kind) {
      case Step::kValue:
        return step.value;
      case Step::kError:
        throw SpcError(step.error);
      default:
        return std::nullopt;
    }
  }

  // Milliseconds from construction at which each read started.
  std::vector<long> read_starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_ms_;
  }
  size_t reads() const { return read_starts().size(); }
  // How often disconnect() was called.
  int disconnects() const { return disconnects_; }

 private:
  long elapsed_ms() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - born_).count());
  }

  const std::chrono::steady_clock::time_point born_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  std::vector<Step> script_;
  size_t next_ = 0;
  int idle_ms_;
  std::vector<long> starts_ms_;
  std::atomic<int> disconnects_{0};
};
