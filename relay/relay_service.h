#pragma once

#include "relay/form_body.h"
#include "relay/request_log.h"

#include "configuration/app_config.h"
#include "base/spc_error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class SqlStore;
class KeptConnection;

// One request as the HTTP layer hands it over.
struct RelayRequest {
  QByteArray body;
  QString content_type;
  QString client_host;
};

// A refusal of an action: the answer is ok false with this text. The log
// gets log_reason() instead of the text, which may quote what the client
// sent: a field name and what is wrong with it, never the value. Without
// one the log says only that a rule of the action refused the request.
class ActionError : public SpcError {
 public:
  explicit ActionError(const QString& message) : SpcError(message) {}
  ActionError(const QString& message, QString log_reason)
      : SpcError(message), log_reason_(std::move(log_reason)) {}
  const QString& log_reason() const noexcept { return log_reason_; }

 private:
  QString log_reason_;
};

// The fields of one request, with readers that refuse a missing or
// malformed value with an ActionError naming the field.
class ActionFields {
 public:
  explicit ActionFields(FormFields fields) : fields_(std::move(fields)) {}

  bool has(const char* name) const;
  // Required; may be empty.
  QString text(const char* name) const;
  // Required and not empty.
  QString non_empty(const char* name) const;
  QString optional_text(const char* name, const QString& fallback = QString()) const;
  // Only an optional minus sign and digits; anything around them (blanks,
  // a NUL, a sign '+') is refused.
  qint64 integer(const char* name) const;
  // A finite decimal number.
  double number(const char* name) const;
  // "Y" or "N".
  QString flag(const char* name) const;
  // A JSON array of numbers, texts and nulls, as the sample values travel.
  QVariantList values(const char* name) const;
  // The optional request_id of a change: a UUID, or empty when absent.
  QString request_id() const;

 private:
  FormFields fields_;
};

// What an action works on: the request's fields and a data store on the
// relay's database with the request's table set (live or _TEST) and actor
// (the field actor_id), on the worker's connection when there is one.
struct ActionContext {
  const ActionFields& fields;
  SqlStore& store;
  const DatabaseConfig& db;
  bool test_mode;
  QString client_host;
};

// An action returns the answer's data or throws.
using Action = std::function<QJsonValue(const ActionContext&)>;
using ActionTable = std::map<QString, Action>;

// Records as a JSON array of their to_json() objects, as actions answer lists.
template <typename T>
QJsonArray json_list(const QList<T>& rows) {
  QJsonArray out;
  for (const T& r : rows) {
    out.append(r.to_json());
  }
  return out;
}

void add_account_actions(ActionTable& table);
void add_data_actions(ActionTable& table);
void add_grr_actions(ActionTable& table);
void add_event_actions(ActionTable& table);

// How one request ended, for the log line.
struct RequestOutcome {
  QString action = QStringLiteral("-");  // only names of known actions
  QString test_mode = QStringLiteral("-");
  QString outcome = QStringLiteral("ok");  // ok, refused, error
  QString reason;                          // refused: what was wrong, never a value
  QString ref;                             // error: the reference the client was given
  bool quiet = false;  // counted in the database outage summary instead of a line
};

// The relay's request handling: checks the envelope (form encoding, key,
// test_mode), runs the named action on the live or _TEST tables and
// answers {ok, msg, data}. Safe to call from many threads at once. Given a
// worker's connection (worker_scope()) the actions use it; without one
// each opens its own.
class RelayService {
 public:
  using Logger = std::function<void(const QString& line, request_log::Level level)>;

  // Serves on db. log receives one line per request, never a
  // field value, a key, a PIN, a password or a digest; database error
  // details go there instead of to the client.
  RelayService(const DatabaseConfig& db, const QString& api_key, Logger log = {});

  // The JSON answer text. worker: the calling worker thread's connection,
  // or null.
  QByteArray handle(const RelayRequest& request, KeptConnection* worker = nullptr) const;

  // True when the database answers a trivial statement on the worker's
  // connection (or a new one without a worker) within 3 s (GET /healthz).
  bool healthy(KeptConnection* worker) const;

  // The answer object for already decoded fields.
  QJsonObject answer(const FormFields& fields, const QString& client_host,
                     RequestOutcome* outcome = nullptr, KeptConnection* worker = nullptr) const;

  // For a worker thread: the connection it keeps for its requests, to be
  // released on the same thread.
  std::shared_ptr<KeptConnection> worker_scope() const;

  // While the database cannot be reached, requests are refused at once
  // with relay_actions::DB_UNREACHABLE_TEXT; the first refusal of an outage is logged in
  // full, the rest are counted and summed up in one line per interval
  // ("최근 10초 동안 데이터베이스 연결 실패로 N건 거절"), and once more when a
  // request gets through again.
  void set_outage_interval_ms(qint64 ms) { outage_interval_ms_ = ms; }

  // The chart a new sample is judged on ([CHART] subgroups and tests of the
  // relay's configuration; the stations' defaults otherwise).
  void set_chart(int subgroups, const std::set<int>& tests) {
    chart_subgroups_ = subgroups;
    chart_tests_ = tests;
  }

 private:
  // Counts a refusal for want of a database; true when it is the first of
  // an outage (logged in full).
  bool count_outage_refusal() const;
  // Writes the summary when the interval is over (or, with `ended`, when
  // requests get through again).
  void flush_outage(bool ended) const;

  DatabaseConfig db_;
  QByteArray api_key_;
  Logger log_;
  ActionTable actions_;
  qint64 outage_interval_ms_ = 10000;
  int chart_subgroups_ = 25;
  std::set<int> chart_tests_ = {1, 2, 3, 5, 6};
  // On SQLite one write at a time: writers of one file otherwise compete
  // for its lock, and under load some give up after the busy time-out.
  mutable std::mutex sqlite_writes_;
  mutable std::mutex outage_mutex_;
  mutable long outage_count_ = 0;    // refusals not yet summed up
  mutable bool in_outage_ = false;
  mutable std::chrono::steady_clock::time_point outage_since_;
};

// {ok:false, msg, data:null}
QJsonObject refusal(const QString& msg);
