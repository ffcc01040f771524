// The study dialog's instrument: the connection test, one automatic read
// at a time, and the release of the driver.
#include "ui/gage_rr_instrument.h"

#include "base/spc_error.h"
#include "drivers/driver_manager.h"
#include "instrument/instrument_session.h"

namespace {

// Stands in whenever no instrument is chosen: at construction and when choose() gets an empty id.
const QString kManualId = QStringLiteral("INST_MANUAL");

}  // namespace

GageRRInstrument::GageRRInstrument(QObject* parent)
    : QObject(parent),
      instruments_(driver_manager::load_instruments()),
      current_id_(kManualId),
      session_(new InstrumentSession(this)) {
  connect(session_, &InstrumentSession::value, this, [this](quint64 run, double v) {
    // Run numbers sort out late signals: once run 8 has replaced run 7, a value of run 7 is
    // dropped. The test for 0 keeps a signal numbered 0 from matching the idle state.
    if (run != 0 && run == run_) {
      emit value(v);
    }
  });
  connect(session_, &InstrumentSession::failed, this, [this](quint64 run, const QString& m) {
    if (run != 0 && run == run_) {
      emit read_failed(m);
    }
  });
}

// Done here because session_ is a child, which QObject's destructor deletes only after this body.
GageRRInstrument::~GageRRInstrument() { release(); }

bool GageRRInstrument::manual() const { return driver_manager::is_manual(current_id_); }

bool GageRRInstrument::connected() const { return session_->driver() != nullptr; }

GageRRInstrument::State GageRRInstrument::state() const {
  if (manual()) {
    return State::Manual;
  }
  // Tested before connected(), so a failed test shows as Failed whatever the session holds.
  if (failed_) {
    return State::Failed;
  }
  return connected() ? State::Connected : State::Idle;
}

void GageRRInstrument::choose(const QString& instrument_id) {
  release();
  current_id_ = instrument_id.isEmpty() ? kManualId : instrument_id;
}

void GageRRInstrument::connection_test() {
  release();
  try {
    // A missing driver is turned into an exception, so it takes the same path as a driver's own
    // error: failed_ is set and the error goes on to the caller.
    if (session_->connection_test(current_id_) == InstrumentSession::Connection::NoDriver) {
      throw SpcError(QStringLiteral("드라이버 인스턴스 생성 실패"));
    }
  } catch (...) {
    failed_ = true;
    throw;
  }
  start_read();
}

void GageRRInstrument::start_read() {
  if (!connected()) {
    return;
  }
  stop_read();
  run_ = session_->start_single_read();
}

void GageRRInstrument::stop_read() {
  // Whatever the read delivers from now on is dropped.
  run_ = 0;
  session_->stop();
}

void GageRRInstrument::release() {
  stop_read();
  // The read is stopped before its driver is taken away.
  session_->release();
  failed_ = false;
}
