#pragma once

#include "relay/relay_routes.h"
#include "relay/relay_server.h"
#include "relay/relay_service.h"
#include "support/relay_child.h"
#include "support/temp_database.h"

#include <QJsonObject>
#include <QProcess>
#include <QVariantList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

void PrintTo(Engine e, std::ostream* os);

extern const char* const RELAY_TEST_KEY;

using FieldList = std::vector<std::pair<QString, QString>>;

// An answer as it came over HTTPS.
struct RelayAnswer {
  int status = 0;
  QJsonObject body;
  bool ok() const { return body.value(QStringLiteral("ok")).toBool(); }
  QString msg() const { return body.value(QStringLiteral("msg")).toString(); }
  QJsonValue data() const { return body.value(QStringLiteral("data")); }
};

// The relay served in-process on an ephemeral port over a fresh database
// (with the study tables) of the test's engine. The data services of this
// process run the direct route on that database.
class RelayInProcess : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // POSTs a form body as it stands.
  RelayAnswer post_raw(const QByteArray& body,
                       const char* content_type = "application/x-www-form-urlencoded");
  // action, api_key, test_mode, then the fields, properly encoded.
  RelayAnswer call(const QString& action, const FieldList& fields, bool test_mode = true);

  int scalar(const QString& sql, const QVariantList& params = {});

  // A test's own server settings, before the server starts.
  virtual void adjust(RelayServer::Settings&) {}
  // GET /healthz's check, set in adjust(); unset: always ok.
  relay_routes::Health health_;
  // The log lines of the service and of the HTTP layer so far.
  QStringList log_lines() const;

  std::unique_ptr<TempDatabase> db_;
  std::unique_ptr<RelayService> service_;
  std::unique_ptr<RelayServer> server_;

 private:
  void log(const QString& line);
  mutable std::mutex log_mutex_;
  QStringList log_;
};

// spc-relay started as a child process over its own fresh database.
class RelayProcess : public RelayChild {
 public:
  explicit RelayProcess(const DatabaseConfig& db, const QStringList& server_lines = {})
      : RelayChild(QStringLiteral(SPC_RELAY_EXE), db, QLatin1String(RELAY_TEST_KEY), 0, server_lines) {}
  QString ca_file() const;
};

// Form body text for fields, encoded as the client encodes them.
QByteArray form_text(const FieldList& fields);

#define SPC_RELAY_ENGINES(suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                        \
                           ::testing::Values(Engine::Sqlite, Engine::PostgreSql), \
                           [](const ::testing::TestParamInfo<Engine>& i) {        \
                             return engine_name(i.param).toStdString();           \
                           })
