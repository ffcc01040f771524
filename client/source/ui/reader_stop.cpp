#include "ui/reader_stop.h"

#include "instrument/reader_threads.h"

#include <QThread>

namespace {

// Set on a reader once a window let go of it.
constexpr char kLetGo[] = "spc_reader_let_go";

}  // namespace

bool stop_reader(QThread* reader, int wait_ms) {
  if (reader == nullptr) {
    return true;
  }
  if (reader->property(kLetGo).toBool()) {
    // Already stopped and waited for by another owner (the window lets go
    // of a grid's reader, then the grid hears of it): one stop waits once.
    return reader->isFinished();
  }
  reader->setProperty(kLetGo, true);
  if (auto* continuous = qobject_cast<ContinuousReadThread*>(reader)) {
    continuous->stop();
  } else if (auto* collect = qobject_cast<CollectNValuesThread*>(reader)) {
    collect->stop();
  }
  const bool ended = reader->wait(static_cast<unsigned long>(wait_ms));
  // From here on nothing the reader emits reaches a window, and no parent
  // may destroy it while it still runs.
  QObject::disconnect(reader, nullptr, nullptr, nullptr);
  reader->setParent(nullptr);
  if (ended) {
    reader->deleteLater();
    return true;
  }
  QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
  if (reader->isFinished()) {
    reader->deleteLater();  // it ended between the wait and the connection
  }
  return false;
}
