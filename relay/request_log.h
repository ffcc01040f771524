#pragma once

#include <QString>

// The relay's log: one line per event on standard error, as key=value
// pairs after a UTC time stamp, e.g.
//
//   2026-03-04T05:06:07.089Z request client=10.0.0.7 action=save_measurement
//       test_mode=true outcome=ok duration_ms=3
//
// (one line). Values with blanks or quotes are quoted. When standard error
// is the systemd journal (JOURNAL_STREAM names it), each line starts with
// its syslog priority ("<6>", "<4>", "<3>") so the journal files it at the
// right level. Nothing the client sent as a field value goes into a line.
//
// Threads: write() may be called from any thread; lines never interleave.
namespace request_log {

enum class Level { Info, Warning, Error };

// key=value, quoted when needed.
QString field(const QString& key, const QString& value);

// Writes one line (the time stamp is added) to standard error.
void write(const QString& line, Level level = Level::Info);

}  // namespace request_log
