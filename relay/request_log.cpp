/*
 * Formats key=value pairs and writes finished lines to standard error; write() decides once per
 * process whether they need a syslog priority prefix, and one mutex covers each line's output.
 */
#include "relay/request_log.h"

#include <QByteArray>
#include <QDateTime>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace request_log {
namespace {

// True when standard error is the journal's stream (systemd sets
// JOURNAL_STREAM to "<device>:<inode>" of it).
bool stderr_is_journal() {
  const char* env = std::getenv("JOURNAL_STREAM");
  if (env == nullptr) {
    return false;
  }
  struct stat st {};
  if (fstat(fileno(stderr), &st) != 0) {
    return false;
  }
  // A child process can inherit JOURNAL_STREAM while its standard error goes elsewhere, so the
  // variable counts only when it matches the stream's own device and inode.
  const QByteArray expected = QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
                              QByteArray::number(static_cast<qulonglong>(st.st_ino));
  return expected == QByteArray(env);
}

}  // namespace

QString field(const QString& key, const QString& value) {
  // An empty value is quoted too, giving key="", while a "b" comes out as key="a \"b\"".
  bool plain = !value.isEmpty();
  for (const QChar c : value) {
    if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('=') || c == QLatin1Char('\\') ||
        c.category() == QChar::Other_Control) {
      plain = false;
      break;
    }
  }
  if (plain) {
    return key + QLatin1Char('=') + value;
  }
  QString quoted;
  for (const QChar c : value) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
      quoted += c;
    } else if (c.category() == QChar::Other_Control) {
      quoted += QLatin1Char(' ');  // a line stays one line
    } else {
      quoted += c;
    }
  }
  return key + QStringLiteral("=\"") + quoted + QLatin1Char('"');
}

void write(const QString& line, Level level) {
  static const bool journal = stderr_is_journal();
  static std::mutex m;
  QByteArray b;
  if (journal) {
    b = level == Level::Error ? "<3>" : level == Level::Warning ? "<4>" : "<6>";
  }
  b += QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
  b += ' ';
  b += line.toUtf8();
  b += '\n';
  // The line is complete before the lock is taken, so the mutex covers only the write and the
  // flush.
  std::lock_guard<std::mutex> lock(m);
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
  std::fflush(stderr);
}

}  // namespace request_log
