/*
 * Decides at start-up whether a run works on the database or through the relay, and builds the
 * stores for either. decide() tries a database login first and pings the relay only when that
 * fails; each way out returns a Decision whose message the operator can read. The worker factories
 * repeat no probe: the caller passes in the route taken. They copy what they need out of the
 * configuration, so they can run later and on another thread.
 */
#include "store/route.h"

#include "base/log.h"
#include "store/db_manager.h"
#include "store/kept_connection.h"
#include "store/relay_actions.h"
#include "store/relay_client.h"
#include "store/relay_store.h"
#include "store/relay_study_store.h"
#include "store/sql_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace route {
namespace {

QString mode_name(const AppConfig& cfg) {
  return cfg.test_mode ? QStringLiteral("TEST") : QStringLiteral("LIVE");
}

// The relay's answer to the ping: ok, or why it refused (its msg, or
// "API 오류" when it gave none). Throws SpcError when no answer or no JSON
// comes back.
struct PingAnswer {
  bool ok = false;
  QString refusal;
};

// The body alone decides here; the HTTP status is not looked at. An empty body is a parse error
// too, so it ends in the throw and not in a refusal.
PingAnswer ping_relay(const RelayEndpoint& to) {
  const relay_client::HttpResponse resp = relay_client::post_form(
      to.url, relay_client::envelope(to, QLatin1String(relay_actions::PING), {}), 5, to.ca_bundle);
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(resp.body, &err);
  if (err.error != QJsonParseError::NoError) {
    throw SpcError(err.errorString());
  }
  // Only a JSON true counts as ok. The number 1, the text "true" or a document that is an array
  // gives a refusal, with the general text when there is no msg.
  const QJsonValue ok = doc.object().value(QStringLiteral("ok"));
  if (ok.isBool() && ok.toBool()) {
    return {true, {}};
  }
  const QString msg = doc.object().value(QStringLiteral("msg")).toString().trimmed();
  return {false, msg.isEmpty() ? QStringLiteral("API 오류") : msg};
}

}  // namespace

std::unique_ptr<SqlStore> direct_store(const AppConfig& cfg) {
  // Copied because the store keeps the lambda and calls it for later operations, when cfg may be
  // gone.
  const DatabaseConfig db = cfg.db;
  auto store = std::make_unique<SqlStore>(
      [db](int login_timeout_s) { return DbConnection::open(db, login_timeout_s); },
      db_manager::table_set(db, cfg.test_mode));
  store->set_settings(SqlStore::Settings::from(cfg));
  return store;
}

StoreClient::Factory worker_store(const AppConfig& cfg, bool via_relay) {
  if (via_relay) {
    return [relay = RelayEndpoint::from(cfg)] { return std::make_unique<RelayStore>(relay); };
  }
  return [db = cfg.db, tables = db_manager::table_set(cfg.db, cfg.test_mode),
          settings = SqlStore::Settings::from(cfg)]() {
    // Made when the factory runs, so each store has a kept connection of its own. Both lambdas
    // share it: the store borrows through the first and drops a broken connection through the
    // second, and it lives as long as the store holds them.
    auto kept = std::make_shared<KeptConnection>(db);
    auto store = std::make_unique<SqlStore>(
        [kept](int login_timeout_s) { return kept->lend(login_timeout_s); }, tables, QString(),
        [kept] { kept->discard(); });
    store->set_settings(settings);
    return store;
  };
}

StoreClient::StudyFactory worker_studies(const AppConfig& cfg) {
  return [relay = RelayEndpoint::from(cfg)] { return std::make_unique<RelayStudyStore>(relay); };
}

Decision decide(const AppConfig& cfg) {
  const DatabaseConfig db = cfg.db;
  QString db_failure;
  try {
    // A login is the whole test: no table is read, so a missing table shows only when the store
    // first uses it.
    DbConnection probe = DbConnection::open(db, 3);
    probe.close();
    return {direct_store(cfg), QStringLiteral("내부망 DB 직접 연결 [%1 모드]").arg(mode_name(cfg))};
  } catch (const SpcError& e) {
    // Named only when the relay does not answer either.
    db_failure = e.message();
    qCDebug(lc_db) << "direct route refused, trying the relay:" << db_failure;
  }

  // Each line names a route and why it failed; the start-up box adds the
  // advice to check config.ini once.
  const QString db_line = QStringLiteral("내부망 DB 직접 연결 실패: %1").arg(db_failure);
  const RelayEndpoint relay = RelayEndpoint::from(cfg);
  if (!relay.configured()) {
    return {nullptr, QStringLiteral("DB 연결 실패.\n%1\nAPI 중계: 설정되지 않음 ([API] url, api_key)").arg(db_line)};
  }
  try {
    const PingAnswer answer = ping_relay(relay);
    if (answer.ok) {
      return {std::make_unique<RelayStore>(relay),
              QStringLiteral("외부망 API 중계 연결 [%1 모드]").arg(mode_name(cfg))};
    }
    qCWarning(lc_db).noquote() << "relay refused the ping:" << answer.refusal;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the database's error
    // text stays as it is.
    return {nullptr, QStringLiteral("DB 연결 실패.\n%1\nAPI 중계 연결 거부: %2").arg(db_line, answer.refusal)};
  } catch (const SpcError& e) {
    // Also reached when something answered but not in JSON, since ping_relay throws for that as
    // well.
    return {nullptr, QStringLiteral("내부망 직접 연결 및 API 연결 모두 실패\n%1\nAPI 중계 연결 실패: %2")
                         .arg(db_line, e.message())};
  }
}

}  // namespace route
