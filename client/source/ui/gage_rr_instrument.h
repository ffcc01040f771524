#pragma once

#include "drivers/base_driver.h"

#include <QList>
#include <QObject>
#include <QString>

class InstrumentSession;

// The study dialog's instrument: the instrument in use, its driver (through
// an InstrumentSession of its own) and its one automatic read at a time. It
// outlives the measuring screens, so that the next cell's screen keeps the
// instrument connected. No widgets; UI thread only.
class GageRRInstrument : public QObject {
  Q_OBJECT

 public:
  // What the connection label shows.
  enum class State { Manual, Idle, Connected, Failed };

  explicit GageRRInstrument(QObject* parent = nullptr);
  ~GageRRInstrument() override;

  // The instrument list, read once at construction.
  const QList<InstrumentEntry>& instruments() const { return instruments_; }
  const QString& current_id() const { return current_id_; }
  bool manual() const;
  bool connected() const;
  State state() const;

  // Another instrument: the driver of the previous one is released.
  void choose(const QString& instrument_id);
  // Connects the current instrument (a second test reconnects instead of
  // opening the device twice) and starts one automatic read. Throws the
  // driver's error (SpcError when no driver could be made); the state is
  // Failed then.
  void connection_test();
  // One automatic read into value() or read_failed(); a running one is
  // stopped first. Nothing without a connected driver.
  void start_read();
  // Stops the read and releases the driver.
  void release();

 signals:
  void value(double v);
  void read_failed(const QString& message);

 private:
  void stop_read();

  QList<InstrumentEntry> instruments_;
  QString current_id_;
  InstrumentSession* session_ = nullptr;  // child
  quint64 run_ = 0;                       // the session run of the automatic read, 0 when none
  bool failed_ = false;  // the last connection test failed
};
