#pragma once

#include "drivers/base_driver.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QThread;

// The instrument of a window: the one connected driver and at most one
// reader thread reading from it. Windows and layouts call start and stop and
// listen to the signals; none of them creates, tracks or stops a reader.
//
// Each start begins a run and returns its number; every signal names the run
// it belongs to. A stopped run is over at once: whatever its reader still
// delivers is dropped here, so a late value reaches nobody. A stop waits for
// the reader once, at most the given time (a read blocked in a device can
// outlast any stop request); a reader still running then is detached and
// deletes itself when its read returns. It keeps its own reference to the
// driver, so a late read never touches a freed object.
//
// Threads: every member is called on the UI thread, which owns the session;
// the signals arrive there (the readers' signals are queued to it). Only
// the reader threads call the driver's read_value().
class InstrumentSession : public QObject {
  Q_OBJECT

 public:
  // The longest one stop waits for a reader.
  static constexpr int kStopWaitMs = 2000;

  enum class Connection {
    Connected,  // the driver is connected and held
    NoDriver,   // manual input or a driver key this program does not know
  };

  explicit InstrumentSession(QObject* parent = nullptr);
  // Stops the run and lets go of the driver, without the released signal.
  ~InstrumentSession() override;

  // The connection test: lets go of the current driver, creates the
  // instrument's driver and connects it. Raises what the registry or the
  // driver raises (nothing is held then); a driver whose connect() returns
  // false is not held either and raises SpcError.
  Connection connection_test(const QString& instrument_id);
  // Holds an already connected driver (lets go of the current one first).
  void use_driver(std::shared_ptr<BaseDriver> driver);
  // The held driver, or null.
  const std::shared_ptr<BaseDriver>& driver() const { return driver_; }
  // The running reader, or null; for watching, never for stopping.
  QThread* reader() const { return reader_; }
  bool reading() const { return reader_ != nullptr; }
  // The number of the running run, 0 when none runs.
  quint64 current_run() const { return run_; }

  // Each start stops a running run first (with the bounded wait), has the
  // driver discard what the instrument sent before (a reading that arrived
  // while no run was active never lands in a run) and returns the new run's
  // number, or 0 when no driver is held.
  // One value: value then finished, or failed then finished.
  quint64 start_single_read();
  // Values until stopped: value per value; a driver error gives failed then
  // finished.
  quint64 start_continuous_read();
  // `count` values within `timeout_sec`; in mode "active" a pause of
  // `interval_ms` after every value but the last. value per value, then
  // values with all of them and finished; a failure or the time limit gives
  // failed then finished.
  quint64 start_collection(int count, const QString& mode, int interval_ms, int timeout_sec);

  // Ends the run (nothing of it is delivered from now on) and waits for its
  // reader at most wait_ms. True when the reader had ended (or none ran).
  bool stop(int wait_ms = kStopWaitMs);
  // Stops the run, disconnects the driver and lets go of it; emits released
  // when a driver was held.
  void release();

 signals:
  void value(quint64 run, double value);
  void values(quint64 run, const QList<double>& values);
  void failed(quint64 run, const QString& message);
  void finished(quint64 run);
  // The driver was let go of; runs reading from it are over.
  void released();

 private:
  quint64 begin(QThread* reader);
  // Takes the reader of a run that ended by itself and lets it go.
  void retire();
  // Ends the run: the signals of `run` that follow, then finished.
  void end_with_value(quint64 run, double v);
  void end_with_values(quint64 run);
  void end_with_failure(quint64 run, const QString& message);
  void end_quietly(quint64 run);
  void disconnect_driver();

  std::shared_ptr<BaseDriver> driver_;
  QThread* reader_ = nullptr;
  quint64 run_ = 0;
  quint64 last_run_ = 0;
  QList<double> collected_;  // the values of the running collection
};
