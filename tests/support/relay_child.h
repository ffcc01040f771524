#pragma once

#include "configuration/app_config.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The [DATABASE] section of a configuration file that opens db (SQLite or
// PostgreSQL), for the programs the tests start.
QString database_section(const DatabaseConfig& db);

// spc-relay as a child process on 127.0.0.1, port chosen by the system, over
// db: its configuration (the test certificates, api_key, and `threads`
// worker threads when above 0) in a folder of its own, standard error in
// relay.log there. The constructor returns once the relay listens and
// throws SpcError when it does not come up. Use from one thread.
class RelayChild {
 public:
  // server_lines: further "key = value" lines of its [SERVER] section (a
  // "port = N" line replaces the port the system would pick); sections:
  // further sections as INI text (e.g. "[WEB]\nenabled = yes\nport = 0\n").
  RelayChild(const QString& program, const DatabaseConfig& db, const QString& api_key, int threads = 0,
             const QStringList& server_lines = {}, const QString& sections = {});
  // Drops this thread's kept connection (else the relay waits for it), then
  // terminate(10000) when still running.
  ~RelayChild();
  RelayChild(const RelayChild&) = delete;
  RelayChild& operator=(const RelayChild&) = delete;

  QString url() const { return url_; }
  // https://127.0.0.1:PORT/ of the web pages, when [WEB] is on.
  QString web_url() const { return web_url_; }
  qint64 pid() const { return process_.processId(); }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  // Sends SIGTERM and waits up to wait_ms for the end; the exit code, or
  // -1 when it did not end (it is then killed).
  int terminate(int wait_ms);
  void kill_hard();  // SIGKILL, then reaped
  // What it wrote to standard error so far.
  QString log() const;

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString url_;
  QString web_url_;
};
