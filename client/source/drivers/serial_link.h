#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

// How one serial port is to be opened.
struct SerialSettings {
  QString port = QStringLiteral("COM6");
  int baudrate = 19200;
  int bytesize = 8;
  QSerialPort::Parity parity = QSerialPort::NoParity;
  QSerialPort::StopBits stopbits = QSerialPort::OneStop;
  double timeout = 1.0;  // seconds
};

// An open serial port that lives on a thread of its own.
//
// The QSerialPort is created, used and closed only on that thread; other
// threads reach it through posted calls. Received bytes collect in a buffer
// that read_line() waits on, so a reader never touches the port itself and
// close() from any thread simply wakes it up. Keep the link in a shared_ptr
// while reading: it must outlive every read in progress.
class SerialLink {
 public:
  // Opens and configures the port, then discards everything already
  // received. Throws SpcError with the operator's text on failure.
  static std::shared_ptr<SerialLink> open(const SerialSettings& settings);

  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Closes the port and ends its thread. A read_line() waiting at that time
  // returns nothing at once. Idempotent.
  void close();

  bool is_open() const;

  // Queues bytes for sending; returns at once.
  void write(const QByteArray& bytes);

  // One line: the bytes up to and including a line feed. When no further
  // byte arrives within `timeout`, whatever came so far (maybe nothing).
  // Nothing at all when the link is closed or the port failed.
  std::optional<QByteArray> read_line(std::chrono::milliseconds timeout);

  // Drops every byte received and not yet read. When they end inside a
  // line, the rest of that line is dropped too as it arrives: everything up
  // to its line feed, or up to the first time-out of read_line().
  void discard_input();

 private:
  friend class SerialIoThread;
  SerialLink() = default;

  // Called on the port's thread.
  void on_bytes(const QByteArray& bytes);
  void on_failed();

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  QByteArray buffer_;
  quint64 received_total_ = 0;
  bool skip_line_rest_ = false;  // drop incoming bytes up to the next line feed
  bool closed_ = false;
  bool failed_ = false;
  QSerialPort* port_ = nullptr;  // set and cleared on the port's thread
  std::unique_ptr<QThread> thread_;
  std::once_flag close_once_;
};
