/*
 * Writes an INI file into a temporary folder, starts the relay program on it and learns its
 * addresses from the first lines of its standard output. Standard error goes to a file in the same
 * folder, which log() reads for the caller and for the constructor's error messages. The
 * destructor drops the client's kept connection before it stops the process.
 */
#include "support/relay_child.h"

#include "store/relay_client.h"
#include "base/spc_error.h"
#include "support/child_guard.h"
#include "support/https_test_server.h"

#include <QFile>

#include <algorithm>
#include <csignal>

QString database_section(const DatabaseConfig& db) {
  QString ini = QStringLiteral("[DATABASE]\n");
  if (db.engine == Engine::Sqlite) {
    ini += QStringLiteral("engine = sqlite\npath = %1\n").arg(db.path);
  } else {
    // One arg() call with all seven values fills them in a single pass, so a password holding "%1"
    // is kept as it is; chained calls would replace it.
    ini += QStringLiteral("engine = postgresql\nserver = %1\nport = %2\ndatabase = %3\nusername = %4\n"
                          "password = %5\nschema = %6\ndriver = %7\n")
               .arg(db.server, db.port, db.database, db.username, db.password, db.schema, db.driver);
  }
  return ini;
}

RelayChild::RelayChild(const QString& program, const DatabaseConfig& db, const QString& api_key,
                       int threads, const QStringList& server_lines, const QString& sections) {
  QString ini = database_section(db);
  // A port of the caller's (a balancer's backend), or one the system picks.
  const bool own_port =
      std::any_of(server_lines.begin(), server_lines.end(),
                  [](const QString& l) { return l.trimmed().startsWith(QLatin1String("port")); });
  ini += QStringLiteral("[SERVER]\nhost = 127.0.0.1\n%2cert = %1/server.pem\nkey = %1/server.key\n")
             .arg(test_certificate_dir(), own_port ? QString() : QStringLiteral("port = 0\n"));
  if (threads > 0) {
    ini += QStringLiteral("threads = %1\n").arg(threads);
  }
  // These lines have to stand before [API], or the relay's configuration would hold them in the
  // wrong section.
  for (const QString& line : server_lines) {
    ini += line + QLatin1Char('\n');
  }
  ini += QStringLiteral("[API]\napi_key = %1\n").arg(api_key);
  ini += sections;
  const QString file = dir_.filePath(QStringLiteral("relay.ini"));
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly)) {
    throw SpcError(QStringLiteral("cannot write %1").arg(file));
  }
  f.write(ini.toUtf8());
  // Closing writes out what is still buffered, so the child finds the whole configuration when it
  // starts.
  f.close();

  process_.setProcessChannelMode(QProcess::SeparateChannels);
  // Has to be set before start(), because the modifier runs in the child between fork and exec.
  end_with_parent(process_);
  process_.setStandardErrorFile(dir_.filePath(QStringLiteral("relay.log")));
  process_.start(program, {QStringLiteral("--config"), file});
  if (!process_.waitForStarted(10000)) {
    throw SpcError(QStringLiteral("spc-relay did not start"));
  }
  // "listening on URL", and "web pages on URL" after it when [WEB] is on.
  const int lines = sections.contains(QLatin1String("[WEB]")) ? 2 : 1;
  QByteArray out;
  // Output can arrive in pieces, so newlines are counted until the expected lines are complete.
  // Each wait lasts up to 20 s; a time-out or an early exit ends the loop, and the checks below
  // then throw.
  while (out.count('\n') < lines && process_.waitForReadyRead(20000)) {
    out += process_.readAllStandardOutput();
  }
  const QStringList text = QString::fromUtf8(out).trimmed().split(QLatin1Char('\n'));
  // value() gives an empty string for a missing line. After a throw here ~RelayChild() does not
  // run; the QProcess member's own destructor kills the child.
  if (!text.value(0).startsWith(QLatin1String("listening on "))) {
    throw SpcError(QStringLiteral("spc-relay did not come up: %1 %2").arg(text.join(QLatin1Char(' ')), log()));
  }
  // Both prefixes, "listening on " and "web pages on ", are 13 characters long.
  url_ = text.value(0).mid(13).trimmed();
  if (lines == 2) {
    if (!text.value(1).startsWith(QLatin1String("web pages on "))) {
      throw SpcError(QStringLiteral("spc-relay did not open its web pages: %1 %2").arg(text.join(QLatin1Char(' ')), log()));
    }
    web_url_ = text.value(1).mid(13).trimmed();
  }
}

RelayChild::~RelayChild() {
  relay_client::drop_connection();
  if (running()) {
    terminate(10000);
  }
}

// Call it while running(): waitForFinished() also returns false for a process that has already
// ended. An end by a signal counts as a crash and gives -1 as well.
int RelayChild::terminate(int wait_ms) {
  process_.terminate();
  if (!process_.waitForFinished(wait_ms)) {
    process_.kill();
    process_.waitForFinished(5000);
    return -1;
  }
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void RelayChild::kill_hard() {
  ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
  process_.waitForFinished(10000);
}

QString RelayChild::log() const {
  QFile f(dir_.filePath(QStringLiteral("relay.log")));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
