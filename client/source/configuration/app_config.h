#pragma once

#include "base/spc_error.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <set>

class IniFile;

// The most subgroups a control chart covers (and samples one load returns).
constexpr int MAX_CHART_SUBGROUPS = 1000;

// The database engines the data layer can run on.
enum class Engine { MsSql, PostgreSql, Sqlite };

QString engine_name(Engine engine);

struct DatabaseConfig {
  Engine engine = Engine::MsSql;
  // mssql and postgresql
  QString server;
  QString database;
  QString username;
  QString password;
  QString driver;
  // mssql
  QString trust_cert = QStringLiteral("no");
  QString encrypt = QStringLiteral("yes");
  // postgresql
  QString port = QStringLiteral("5432");
  QString schema = QStringLiteral("dbo");
  // sqlite: absolute path of the database file
  QString path;
  // Days a change's request id and answer are kept (a change sent again
  // within them is recognised and not carried out twice).
  int request_retention_days = 7;
  // The oldest station time a sample may carry when it is stored late
  // (forwarded from a station's outbox).
  int outbox_max_age_days = 7;
};

// Everything config.ini says, checked and with defaults applied.
struct AppConfig {
  QString file;  // the config.ini that was read
  DatabaseConfig db;
  bool test_mode = true;
  QString api_url;
  QString api_key;
  QString ca_bundle;  // optional CA file for the relay's certificate
  // [ACCOUNT] initial_password: pre-filled for new accounts and set by a
  // password reset; absent when the installation has none.
  std::optional<QString> initial_password;
  // [CHART] subgroups: the samples a control chart shows (the newest K).
  int chart_subgroups = 25;
  // [CHART] tests: the run tests flagged on the chart, by their number.
  std::set<int> chart_tests = {1, 2, 3, 5, 6};
  // [CHART] require_cause: a sample out of specification or out of control
  // must have its cause and action recorded before the next save of its
  // characteristic.
  bool require_cause = false;
  // Sections and keys of the file that this program does not know (a typo,
  // or a plant's own entry), one Korean line each; they are ignored.
  QStringList warnings;
};

// Relay endpoint used when [API] url is absent.
extern const char* const DEFAULT_API_URL;

// A configuration that cannot be used. The message is Korean and names the
// file, and where it applies the section and the key; it never contains a
// password or key value.
class ConfigError : public SpcError {
 public:
  ConfigError(const QString& message, QString file, QString section, QString key);
  const QString& file() const noexcept { return file_; }
  const QString& section() const noexcept { return section_; }
  const QString& key() const noexcept { return key_; }

 private:
  QString file_;
  QString section_;
  QString key_;
};

namespace app_config {

// Reads and checks config.ini. Throws ConfigError when the file is missing
// or unreadable, a required key is absent, a value cannot be understood or
// a %(...)s reference is broken; its message then ends with the unknown
// entries too (a misspelt section head is often why a key is missing).
AppConfig load(const QString& path);

// One line per section of config.ini that the program does not read, and
// per unknown key of the sections it reads.
QStringList unknown_entries(const IniFile& ini, const QString& file);

// Same checks on an already parsed file. Relative paths (the SQLite file,
// the CA bundle) are taken relative to base_dir.
AppConfig from_ini(const IniFile& ini, const QString& file, const QString& base_dir);

// Accepts 1/yes/true/on and 0/no/false/off in any letter case.
std::optional<bool> parse_bool(const QString& text);

}  // namespace app_config
