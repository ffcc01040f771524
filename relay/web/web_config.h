#pragma once

#include <QString>

#include <set>

class IniFile;

// The [WEB] section of the relay's settings: the read-only pages for
// quality engineers on a listener of their own, off unless switched on.
//
//   enabled        yes/no (no)
//   host, port     where the pages listen (127.0.0.1, 8444)
//   cert, key      PEM files of that listener ([SERVER]'s when absent)
//   session_hours  how long a sign-in lasts (1 to 168; 8)
//   threads        worker threads of the pages (1 to 64; 2)
struct WebConfig {
  bool enabled = false;
  QString host = QStringLiteral("127.0.0.1");
  int port = 8444;
  QString cert;
  QString key;
  int session_hours = 8;
  int threads = 2;
  // The chart window and run tests ([CHART] subgroups and tests), as the
  // stations read them.
  int subgroups = 25;
  std::set<int> tests;
};

namespace web_config {

// Reads [WEB]; relative paths are taken from base_dir. Throws ConfigError
// naming the file, the section and the key.
WebConfig read(const IniFile& ini, const QString& file, const QString& base_dir, const QString& server_cert,
               const QString& server_key);

}  // namespace web_config
