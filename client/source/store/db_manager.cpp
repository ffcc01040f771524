#include "store/db_manager.h"

#include "base/log.h"
#include "store/relay_client.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

namespace db_manager {

const char* const APP_VERSION = "0.50";

namespace {

struct RunState {
  bool initialised = false;
  AppConfig config;
  TableSet tables;
};

RunState& state() {
  static RunState s;
  return s;
}

std::atomic<bool> g_use_api_mode{false};
thread_local const TableSet* t_override = nullptr;
thread_local const ConnectionSource* t_source = nullptr;

QString mode_name() { return TEST_MODE() ? QStringLiteral("TEST") : QStringLiteral("LIVE"); }

}  // namespace

QString qualified_table(const DatabaseConfig& db, const QString& table, bool test_mode) {
  QString prefix;
  switch (db.engine) {
    case Engine::MsSql:
      prefix = QStringLiteral("ZAR.dbo.");
      break;
    case Engine::PostgreSql:
      prefix = db.schema + QLatin1Char('.');
      break;
    case Engine::Sqlite:
      break;
  }
  return prefix + table + (test_mode ? QStringLiteral("_TEST") : QString());
}

TableSet table_set(const DatabaseConfig& db, bool test_mode) {
  const auto name = [&](const char* table) {
    return qualified_table(db, QLatin1String(table), test_mode);
  };
  return {name("SPC_CHAR_MASTER"), name("SPC_MEASURE_GROUP"), name("SPC_MEASURE_RAW"),
          name("SPC_OPERATOR_USER"), name("SPC_WEIGHT_REFERENCE"), name("SPC_SAMPLE_AUDIT"),
          name("SPC_ACCOUNT_AUDIT")};
}

void init(const AppConfig& cfg) {
  RunState& s = state();
  s.config = cfg;
  s.tables = table_set(cfg.db, cfg.test_mode);
  s.initialised = true;
  g_use_api_mode = false;
}

bool is_initialised() { return state().initialised; }

const AppConfig& config() { return state().config; }

bool TEST_MODE() { return state().config.test_mode; }
bool USE_API_MODE() { return g_use_api_mode.load(); }
void set_use_api_mode(bool on) { g_use_api_mode = on; }
QString API_URL() { return state().config.api_url; }
QString API_KEY() { return state().config.api_key; }

const TableSet& tables() { return t_override != nullptr ? *t_override : state().tables; }
QString TBL_MASTER() { return tables().master; }
QString TBL_GROUP() { return tables().group; }
QString TBL_RAW() { return tables().raw; }
QString TBL_USER() { return tables().user; }
QString TBL_WREF() { return tables().wref; }
QString TBL_SAMPLE_AUDIT() { return tables().sample_audit; }
QString TBL_ACCOUNT_AUDIT() { return tables().account_audit; }

ScopedTableSet::ScopedTableSet(TableSet set) : set_(std::move(set)), previous_(t_override) {
  t_override = &set_;
}

ScopedTableSet::~ScopedTableSet() { t_override = previous_; }

QString _conn_str() { return odbc_connection_string(state().config.db); }

DbConnection get_connection(int login_timeout_s) {
  if (t_source != nullptr) {
    return (*t_source)(login_timeout_s);
  }
  return DbConnection::open(state().config.db, login_timeout_s);
}

ScopedConnectionSource::ScopedConnectionSource(ConnectionSource source)
    : source_(std::move(source)), previous_(t_source) {
  t_source = &source_;
}

ScopedConnectionSource::~ScopedConnectionSource() { t_source = previous_; }

std::pair<bool, QString> test_connection() {
  try {
    DbConnection probe = get_connection(3);
    probe.close();
    set_use_api_mode(false);
    return {true, QStringLiteral("내부망 DB 직접 연결 [%1 모드]").arg(mode_name())};
  } catch (const SpcError& e) {
    // The probe's failure is not reported: the relay is tried instead.
    qCDebug(lc_db) << "direct route refused, trying the relay:" << e.message();
  }

  if (API_KEY().isEmpty() || API_URL().isEmpty()) {
    return {false, QStringLiteral("DB 연결 실패. config.ini 설정을 확인하세요.")};
  }
  QJsonValue ok;
  try {
    const relay_client::HttpResponse resp = relay_client::post_form(
        API_URL(), relay_client::envelope(QStringLiteral("ping"), {}), 5, config().ca_bundle);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(resp.body, &err);
    if (err.error != QJsonParseError::NoError) {
      throw SpcError(err.errorString());
    }
    ok = doc.object().value(QStringLiteral("ok"));
  } catch (const SpcError& e) {
    return {false, QStringLiteral("내부망 직접 연결 및 API 연결 모두 실패\n%1").arg(e.message())};
  }
  if (ok.isBool() && ok.toBool()) {
    set_use_api_mode(true);
    return {true, QStringLiteral("외부망 API 중계 연결 [%1 모드]").arg(mode_name())};
  }
  return {false, QStringLiteral("DB 연결 실패. config.ini 설정을 확인하세요.")};
}

}  // namespace db_manager
