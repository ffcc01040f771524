/*
 * Turns reader threads into numbered runs and drops whatever arrives for a run that is over. The
 * start functions stop the previous run, wire a new reader's signals to lambdas that carry the run
 * number, and hand it to begin(), which makes that number current and starts the thread. A run
 * leaves either through stop() or through one of the end functions, which call retire() before
 * they emit. Both ways set run_ to 0, so the comparison with run_ filters calls that were already
 * queued when the reader was disconnected.
 */
#include "instrument/instrument_session.h"

#include "drivers/driver_manager.h"
#include "base/log.h"
#include "base/spc_error.h"
#include "instrument/reader_threads.h"

#include <QPointer>
#include <QThread>

#include <algorithm>

#include <exception>
#include <utility>

namespace {

// Lets go of a reader that nothing listens to any more: deleted at once when
// it has ended, otherwise when its read returns.
void let_go(QThread* reader) {
  // Connecting before the check leaves no gap: a thread ending between a check and a later
  // connection would never be deleted. If both paths fire, the second deleteLater() does no harm.
  QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
  if (reader->isFinished()) {
    reader->deleteLater();  // it ended before the connection was made
  }
}

}  // namespace

InstrumentSession::InstrumentSession(QObject* parent) : QObject(parent) {}

InstrumentSession::~InstrumentSession() {
  stop();
  disconnect_driver();
}

InstrumentSession::Connection InstrumentSession::connection_test(const QString& instrument_id) {
  release();
  std::shared_ptr<BaseDriver> driver = driver_manager::get_driver(instrument_id);
  if (!driver) {
    return Connection::NoDriver;
  }
  if (!driver->connect()) {
    throw SpcError(QStringLiteral("connect() 가 False 반환"));
  }
  // Stored only after connect() succeeded, so an exception or a false result leaves driver_ null
  // after the release() above.
  driver_ = std::move(driver);
  return Connection::Connected;
}

// The driver passed must not be the one already held, because release() disconnects that one
// first.
void InstrumentSession::use_driver(std::shared_ptr<BaseDriver> driver) {
  release();
  driver_ = std::move(driver);
}

// ------------------------------------------------------------------- runs

quint64 InstrumentSession::begin(QThread* reader) {
  // A run reads what the instrument sends from its start on: a reading sent
  // while no run was active belongs to no run.
  try {
    driver_->discard_pending_input();
  } catch (const std::exception& e) {
    qCDebug(lc_instrument) << "pending input not discarded:" << error_text(e);
  }
  reader_ = reader;
  // Set before the thread starts, so its first signal already finds its run current. Numbers are
  // not reused, and 0 stays reserved for no run.
  run_ = ++last_run_;
  collected_.clear();
  const quint64 run = run_;
  // A reader that ends without a last word (a collection of no values).
  connect(reader, &QThread::finished, this, [this, run] { end_quietly(run); });
  reader->start();
  return run;
}

quint64 InstrumentSession::start_single_read() {
  stop();
  if (!driver_) {
    return 0;
  }
  auto* reader = new SingleReadThread(driver_);
  // Predicts the number begin() will assign, so no other run may start in between. With last_run_
  // at 4 the lambdas capture 5 and begin() sets run_ to 5; after a stop and a new start run_ is 6,
  // and a late call carrying 5 is dropped.
  const quint64 run = last_run_ + 1;
  connect(reader, &SingleReadThread::value_read, this, [this, run](double v) { end_with_value(run, v); });
  connect(reader, &SingleReadThread::read_failed, this,
          [this, run](const QString& m) { end_with_failure(run, m); });
  return begin(reader);
}

quint64 InstrumentSession::start_continuous_read() {
  stop();
  if (!driver_) {
    return 0;
  }
  auto* reader = new ContinuousReadThread(driver_);
  const quint64 run = last_run_ + 1;
  connect(reader, &ContinuousReadThread::value_received, this, [this, run](double v) {
    if (run == run_) {
      emit value(run, v);
    } else {
      qCDebug(lc_instrument) << "late value of run" << run << "dropped";
    }
  });
  connect(reader, &ContinuousReadThread::error_occurred, this,
          [this, run](const QString& m) { end_with_failure(run, m); });
  return begin(reader);
}

quint64 InstrumentSession::start_collection(int count, const QString& mode, int interval_ms,
                                            int timeout_sec) {
  stop();
  if (!driver_) {
    return 0;
  }
  auto* reader = new CollectNValuesThread(driver_, count, mode, interval_ms, timeout_sec);
  const quint64 run = last_run_ + 1;
  connect(reader, &CollectNValuesThread::value_received, this, [this, run](double v) {
    if (run == run_) {
      // Appended before the signal, since a listener may call stop(), which clears the list.
      collected_.append(v);
      emit value(run, v);
    } else {
      qCDebug(lc_instrument) << "late value of run" << run << "dropped";
    }
  });
  connect(reader, &CollectNValuesThread::collection_done, this, [this, run] { end_with_values(run); });
  connect(reader, &CollectNValuesThread::read_failed, this,
          [this, run](const QString& m) { end_with_failure(run, m); });
  return begin(reader);
}

void InstrumentSession::retire() {
  QThread* reader = std::exchange(reader_, nullptr);
  run_ = 0;
  if (reader == nullptr) {
    return;
  }
  // Must come before let_go(): this removes every connection of the reader, including the one that
  // deletes it.
  QObject::disconnect(reader, nullptr, nullptr, nullptr);
  // Its last signal was sent just before run() returned: the wait is short.
  reader->wait(kStopWaitMs);
  let_go(reader);
}

void InstrumentSession::end_with_value(quint64 run, double v) {
  if (run != run_) {
    qCDebug(lc_instrument) << "late value of run" << run << "dropped";
    return;
  }
  // Retiring first lets a listener start the next run from inside the signal. A listener may also
  // delete the session, hence the guarded pointer before the second signal.
  retire();
  const QPointer<InstrumentSession> self(this);
  emit value(run, v);
  if (self) {
    emit finished(run);
  }
}

void InstrumentSession::end_with_values(quint64 run) {
  if (run != run_) {
    qCDebug(lc_instrument) << "late end of collection" << run << "dropped";
    return;
  }
  retire();
  // Moved out before emitting, because a run started by a listener clears collected_.
  const QList<double> all = std::exchange(collected_, {});
  const QPointer<InstrumentSession> self(this);
  emit values(run, all);
  if (self) {
    emit finished(run);
  }
}

void InstrumentSession::end_with_failure(quint64 run, const QString& message) {
  if (run != run_) {
    qCDebug(lc_instrument) << "late failure of run" << run << "dropped:" << message;
    return;
  }
  retire();
  const QPointer<InstrumentSession> self(this);
  emit failed(run, message);
  if (self) {
    emit finished(run);
  }
}

void InstrumentSession::end_quietly(quint64 run) {
  if (run != run_) {
    return;
  }
  retire();
  // The last statement, so no guard is needed if a listener deletes the session.
  emit finished(run);
}

bool InstrumentSession::stop(int wait_ms) {
  QThread* reader = std::exchange(reader_, nullptr);
  const quint64 run = std::exchange(run_, 0);
  collected_.clear();
  if (reader == nullptr) {
    return true;
  }
  // From here on nothing the reader emits reaches anyone.
  QObject::disconnect(reader, nullptr, nullptr, nullptr);
  // A single read has no stop request; it can only be waited for.
  if (auto* continuous = qobject_cast<ContinuousReadThread*>(reader)) {
    continuous->stop();
  } else if (auto* collect = qobject_cast<CollectNValuesThread*>(reader)) {
    collect->stop();
  }
  // A negative wait becomes 0, which merely asks whether the thread has ended; cast directly to
  // unsigned it would become a huge wait.
  const bool ended = reader->wait(static_cast<unsigned long>(std::max(0, wait_ms)));
  if (!ended) {
    qCDebug(lc_instrument) << "reader of run" << run << "still in a read after" << wait_ms
                           << "ms; detached";
  }
  let_go(reader);
  return ended;
}

void InstrumentSession::disconnect_driver() {
  if (!driver_) {
    return;
  }
  // Nothing may escape here, as the destructor calls this and an exception leaving it would
  // terminate the program.
  try {
    driver_->disconnect();
  } catch (const std::exception& e) {
    // A driver that fails to let go is forgotten all the same.
    qCDebug(lc_instrument) << "disconnect failed:" << error_text(e);
  } catch (...) {
    qCDebug(lc_instrument) << "disconnect failed";
  }
  driver_.reset();
}

void InstrumentSession::release() {
  stop();
  if (!driver_) {
    return;
  }
  disconnect_driver();
  // Emitted last, so listeners already find driver() null and no run active.
  emit released();
}
