#pragma once

#include <QByteArray>
#include <QString>

// A real pseudo-terminal pair standing in for an instrument on a serial
// cable: the driver opens the terminal side by its path, the test plays the
// instrument on the controlling side. The terminal side stays open here too,
// so bytes sent before the driver connects wait in its input queue.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // The device path a driver opens (/dev/pts/N).
  QString path() const { return path_; }
  // Sends bytes as the instrument.
  void send(const QByteArray& bytes);
  // Everything the driver wrote within `wait_ms` (stops early once no byte
  // came for 100 ms after the first).
  QByteArray receive(int wait_ms);
  // The instrument hangs up: closes both of its ends.
  void hang_up();

 private:
  int controller_ = -1;
  int terminal_ = -1;
  QString path_;
};
