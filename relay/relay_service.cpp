/*
 * Turns one form-encoded relay request into a JSON reply with ok, msg and data. handle parses the
 * body, passes the form to answer, then writes the request's log line from the RequestOutcome that
 * answer filled in. answer checks the API key, action and test_mode in that order, then runs the
 * handler found in the action table on a SqlStore. Handlers read their input through ActionFields,
 * whose checks throw, and answer maps a handler's exceptions to refusals. Worker threads share the
 * service, so the outage counters sit behind one mutex and SQLite writes behind another.
 */
#include "relay/relay_service.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/sql_store.h"
#include "relay/pin_hash.h"
#include "relay/grr_store.h"
#include "store/field_widths.h"
#include "store/kept_connection.h"
#include "store/relay_actions.h"
#include "store/request_ledger.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cmath>

namespace {

// A short, printable form of a client-supplied value for a message.
QString shown(const QString& v) {
  // The cut comes before the clean-up, so a huge value costs no more than 40 characters of work.
  QString s = v.left(40);
  for (QChar& c : s) {
    if (c.isNonCharacter() || c.category() == QChar::Other_Control) {
      c = QLatin1Char('?');
    }
  }
  // The original length decides: 40 characters come back unmarked, 41 come back as the first 40
  // plus the ellipsis.
  return v.size() > 40 ? s + QStringLiteral("…") : s;
}

QString missing(const char* name) {
  return QStringLiteral("필수 항목이 없습니다: %1").arg(QLatin1String(name));
}

// The error carries two texts: the message for the client and a short reason for the log that
// names the field.
ActionError missing_field(const char* name) {
  return ActionError(missing(name), QStringLiteral("%1: missing").arg(QLatin1String(name)));
}

// Here message may quote what the client sent, while the log reason is built from name and what
// alone, so callers must keep client values out of those two.
ActionError bad_field(const QString& message, const char* name, const char* what) {
  return ActionError(message, QStringLiteral("%1: %2").arg(QLatin1String(name), QLatin1String(what)));
}

// Log lines stay on one line whatever a message contains.
QString one_line(QString s) {
  for (QChar& c : s) {
    if (c.category() == QChar::Other_Control) {
      c = QLatin1Char(' ');
    }
  }
  return s;
}

// A random 32-bit number as 8 hex digits, padded with zeros: 48879 gives 0000beef. Nothing checks
// for repeats, so a reference helps to find a log line but is no unique key.
QString new_reference() {
  return QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// An optional minus sign and 1 to 18 digits (always inside qint64).
bool is_integer_text(const QString& v) {
  const qsizetype start = v.startsWith(QLatin1Char('-')) ? 1 : 0;
  const qsizetype digits = v.size() - start;
  // A lone minus sign leaves 0 digits and is refused. The largest accepted value, eighteen nines,
  // is below the qint64 limit of about 9.22e18, which is why integer can convert without checking
  // for overflow.
  if (digits < 1 || digits > 18) {
    return false;
  }
  for (qsizetype i = start; i < v.size(); ++i) {
    if (v.at(i) < QLatin1Char('0') || v.at(i) > QLatin1Char('9')) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Tells presence, not content: a field sent with an empty value counts as there.
bool ActionFields::has(const char* name) const { return fields_.contains(QLatin1String(name)); }

// The other typed readers get their value through here, so the NUL check covers them too. An
// absent field throws, while an empty one is returned as it is; use non_empty where that matters.
QString ActionFields::text(const char* name) const {
  const auto it = fields_.constFind(QLatin1String(name));
  if (it == fields_.constEnd()) {
    throw missing_field(name);
  }
  // No field of any action may hold a NUL: some ODBC drivers cut bound text
  // there, so the database would see another text than the one checked.
  if (it.value().contains(QChar(0))) {
    throw bad_field(QStringLiteral("'%1' 값에 NUL 문자가 있어 처리할 수 없습니다.").arg(QLatin1String(name)), name,
                    "holds a NUL character");
  }
  return it.value();
}

QString ActionFields::non_empty(const char* name) const {
  const QString v = text(name);
  if (v.isEmpty()) {
    throw missing_field(name);
  }
  return v;
}

// The fallback stands in for an absent field only. One sent empty gives an empty text, and one
// holding a NUL still throws.
QString ActionFields::optional_text(const char* name, const QString& fallback) const {
  return has(name) ? text(name) : fallback;
}

qint64 ActionFields::integer(const char* name) const {
  const QString v = text(name);
  if (!is_integer_text(v)) {
    throw bad_field(QStringLiteral("'%1' 값이 정수가 아닙니다: '%2'").arg(QLatin1String(name), shown(v)), name,
                    "not an integer");
  }
  return v.toLongLong();
}

QString ActionFields::request_id() const {
  const QString v = optional_text("request_id");
  // An empty id passes, so a caller must be ready for a request without one.
  if (!v.isEmpty() && !request_ledger::is_request_id(v)) {
    throw bad_field(QStringLiteral("'request_id' 값이 UUID가 아닙니다: '%1'").arg(shown(v)), "request_id",
                    "not a UUID");
  }
  return v;
}

double ActionFields::number(const char* name) const {
  const QString v = text(name);
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) {
    throw bad_field(QStringLiteral("'%1' 값이 숫자가 아닙니다: '%2'").arg(QLatin1String(name), shown(v)), name,
                    "not a finite number");
  }
  return d;
}

QString ActionFields::flag(const char* name) const {
  const QString v = text(name);
  // The comparison is case-sensitive: "y" is refused.
  if (v != QLatin1String("Y") && v != QLatin1String("N")) {
    throw bad_field(QStringLiteral("'%1' 값은 Y 또는 N이어야 합니다: '%2'").arg(QLatin1String(name), shown(v)),
                    name, "not Y or N");
  }
  return v;
}

// Order and positions are kept, so [1,"a",null] gives three entries: the double 1.0, the text a
// and an invalid QVariant. An empty array gives an empty list. A boolean, object or nested array
// refuses the whole field, not just that element.
QVariantList ActionFields::values(const char* name) const {
  const QString v = text(name);
  const QString bad =
      QStringLiteral("'%1' 값은 숫자, 문자열, null로 된 JSON 배열이어야 합니다.").arg(QLatin1String(name));
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(v.toUtf8(), &err);
  const char* what = "not a JSON array of numbers, texts and nulls";
  if (err.error != QJsonParseError::NoError || !doc.isArray()) {
    throw bad_field(bad, name, what);
  }
  QVariantList out;
  for (const QJsonValue& e : doc.array()) {
    if (e.isDouble()) {
      out.append(e.toDouble());
    } else if (e.isString()) {
      out.append(e.toString());
    } else if (e.isNull()) {
      out.append(QVariant());
    } else {
      throw bad_field(bad, name, what);
    }
  }
  return out;
}

// Has the same three keys as the success reply in answer, so a client can read data without first
// looking at ok.
QJsonObject refusal(const QString& msg) {
  return {{QStringLiteral("ok"), false},
          {QStringLiteral("msg"), msg},
          {QStringLiteral("data"), QJsonValue(QJsonValue::Null)}};
}

RelayService::RelayService(const DatabaseConfig& db, const QString& api_key, Logger log)
    : db_(db), api_key_(api_key.toUtf8()), log_(std::move(log)) {
  // The action table is filled here, and answer refuses a name that is not in it. A new group of
  // actions has to be registered in this list to be reachable.
  add_account_actions(actions_);
  add_data_actions(actions_);
  add_grr_actions(actions_);
  add_event_actions(actions_);
}

// Returns true for the refusal that opens an outage, which gets its own log line, and false for
// later ones, which are just counted. With five refusals in a row the first is logged and the
// count stands at 4.
bool RelayService::count_outage_refusal() const {
  const std::lock_guard<std::mutex> lock(outage_mutex_);
  if (!in_outage_) {
    in_outage_ = true;
    outage_since_ = std::chrono::steady_clock::now();
    outage_count_ = 0;
    return true;
  }
  ++outage_count_;
  return false;
}

// Writes the summary of the refusals counted so far. With ended false it does nothing until
// outage_interval_ms_ has passed, then starts a new interval within the same outage. With ended
// true it reports at once and closes the outage, so that the next failure is logged in full again.
void RelayService::flush_outage(bool ended) const {
  long count = 0;
  qint64 seconds = 0;
  {
    const std::lock_guard<std::mutex> lock(outage_mutex_);
    if (!in_outage_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - outage_since_).count();
    if (!ended && span < outage_interval_ms_) {
      return;
    }
    count = outage_count_;
    // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
    seconds = (span + 500) / 1000;
    outage_count_ = 0;
    outage_since_ = now;
    in_outage_ = !ended;
  }
  // Runs after the lock is released, so a slow logger does not hold up other workers. A count of 0
  // means the opening refusal was the only one, and that already has its line.
  if (log_ && count > 0) {
    log_(QStringLiteral("최근 %1초 동안 데이터베이스 연결 실패로 %2건 거절").arg(seconds).arg(count),
         request_log::Level::Warning);
  }
}

bool RelayService::healthy(KeptConnection* worker) const {
  try {
    // The 3 is the login timeout in seconds, so an unreachable database does not hold the check
    // for long.
    DbConnection conn = worker != nullptr ? worker->lend(3) : DbConnection::open(db_, 3);
    conn.exec(QStringLiteral("SELECT 1"));
    return true;
  } catch (const SpcError&) {
    if (worker != nullptr) {
      worker->discard();
    }
    return false;
  }
}

// Each call makes a new KeptConnection, so workers do not share one. It has to outlive the
// requests that get it as a raw pointer in answer and healthy.
std::shared_ptr<KeptConnection> RelayService::worker_scope() const {
  return std::make_shared<KeptConnection>(db_);
}

QJsonObject RelayService::answer(const FormFields& form, const QString& client_host,
                                 RequestOutcome* outcome, KeptConnection* worker) const {
  RequestOutcome local;
  RequestOutcome& out = outcome != nullptr ? *outcome : local;
  const auto refuse = [&out](const QString& msg, const QString& reason) {
    out.outcome = QStringLiteral("refused");
    out.reason = reason;
    return refusal(msg);
  };
  // Comes before the other checks, so a caller refused here is not told whether the action exists.
  if (!pin_hash::equal_secret(form.value(QStringLiteral("api_key")).toUtf8(), api_key_)) {
    return refuse(QStringLiteral("API 키가 올바르지 않습니다."), QStringLiteral("api_key: wrong or missing"));
  }
  const QString action = form.value(QStringLiteral("action"));
  if (action.isEmpty()) {
    return refuse(missing("action"), QStringLiteral("action: missing"));
  }
  const auto it = actions_.find(action);
  if (it == actions_.end()) {
    return refuse(QStringLiteral("알 수 없는 action입니다: %1").arg(shown(action)),
                  QStringLiteral("action: unknown"));
  }
  // Set only after the lookup succeeded, so the log line carries a registered action name and not
  // text chosen by the client.
  out.action = action;
  const auto test_mode = app_config::parse_bool(form.value(QStringLiteral("test_mode")));
  if (!test_mode) {
    // There is no default, because the value picks the set of tables the store works on. A missing
    // field and an unreadable one are told apart in the reply.
    return form.contains(QStringLiteral("test_mode"))
               ? refuse(QStringLiteral("'test_mode' 값은 true 또는 false여야 합니다."),
                        QStringLiteral("test_mode: not true or false"))
               : refuse(missing("test_mode"), QStringLiteral("test_mode: missing"));
  }
  out.test_mode = *test_mode ? QStringLiteral("true") : QStringLiteral("false");

  const ActionFields fields(form);
  db_manager::ConnectionSource source;
  // With a worker the store borrows that thread's kept connection; without one, each call of
  // source opens a new connection.
  if (worker != nullptr) {
    source = [worker](int login_timeout_s) { return worker->lend(login_timeout_s); };
  } else {
    source = [db = db_](int login_timeout_s) { return DbConnection::open(db, login_timeout_s); };
  }
  const QString actor = fields.optional_text("actor_id");
  if (const QString refusal = field_widths::too_long(actor, field_widths::ACTOR_ID); !refusal.isEmpty()) {
    return refuse(refusal, QStringLiteral("actor_id: too long"));
  }
  SqlStore store(std::move(source), db_manager::table_set(db_, *test_mode), actor);
  SqlStore::Settings settings = SqlStore::Settings::from(db_);
  settings.chart_subgroups = chart_subgroups_;
  settings.chart_tests = chart_tests_;
  store.set_settings(settings);
  // After a failure the worker's connection is not trusted any more.
  const auto drop_connection = [worker] {
    if (worker != nullptr) {
      worker->discard();
    }
  };
  std::unique_lock<std::mutex> write_turn;
  // SQLite allows one writer at a time, so actions that may change something take turns here. The
  // lock is declared outside the try and held until answer returns, which covers the handling of a
  // failure too. Read-only actions and other engines leave write_turn without a lock.
  if (db_.engine == Engine::Sqlite && !relay_actions::changes_nothing(action.toStdString())) {
    write_turn = std::unique_lock<std::mutex>(sqlite_writes_);
  }
  try {
    const QJsonValue data = it->second(ActionContext{fields, store, db_, *test_mode, client_host});
    // A handler that returned ends a running outage, and the refusals still counted are logged
    // now.
    flush_outage(true);
    return {{QStringLiteral("ok"), true}, {QStringLiteral("msg"), QString()}, {QStringLiteral("data"), data}};
  } catch (const DbError& e) {
    drop_connection();
    if (e.is_connection_failure()) {
      // The database cannot be reached: one line for the outage, not one
      // per request.
      out.outcome = QStringLiteral("refused");
      out.reason = QStringLiteral("database unreachable");
      // From the second refusal of an outage on, quiet is set, and handle then skips the request
      // line as well.
      out.quiet = !count_outage_refusal();
      if (!out.quiet && log_) {
        log_(QStringLiteral("database-unreachable action=%1 %2")
                 .arg(action, request_log::field(QStringLiteral("detail"), one_line(e.message()))),
             request_log::Level::Error);
      }
      return refusal(QString::fromUtf8(relay_actions::DB_UNREACHABLE_TEXT));
    }
    // The driver's text stays in the relay's log; the client gets a
    // reference to it.
    out.outcome = QStringLiteral("error");
    // The same reference goes into the client's message, the detail line here and the ref of
    // handle's request line, which ties the three together.
    out.ref = new_reference();
    if (log_) {
      log_(QStringLiteral("database-error ref=%1 action=%2 %3")
               .arg(out.ref, action, request_log::field(QStringLiteral("detail"), one_line(e.message()))),
           request_log::Level::Error);
    }
    return refusal(QStringLiteral("중계 서버의 데이터베이스 오류입니다. (참조 %1)").arg(out.ref));
  } catch (const ActionError& e) {
    // Broken rules leave the worker's connection in place. The message goes to the client, while
    // the log gets the separate reason, or a fixed text if there is none, since the message may
    // quote a field value.
    return refuse(e.message(), e.log_reason().isEmpty() ? QStringLiteral("action rule") : e.log_reason());
  } catch (const SpcError& e) {
    return refuse(e.message(), QStringLiteral("action rule"));
  } catch (const std::exception& e) {
    // An unexpected exception says nothing about the state the connection was left in, so it is
    // dropped as after a database error.
    drop_connection();
    out.outcome = QStringLiteral("error");
    out.ref = new_reference();
    if (log_) {
      log_(QStringLiteral("internal-error ref=%1 action=%2 %3")
               .arg(out.ref, action,
                    request_log::field(QStringLiteral("detail"), one_line(QString::fromUtf8(e.what())))),
           request_log::Level::Error);
    }
    return refusal(QStringLiteral("중계 서버 내부 오류입니다. (참조 %1)").arg(out.ref));
  }
}

QByteArray RelayService::handle(const RelayRequest& request, KeptConnection* worker) const {
  // Started before parsing, so duration_ms also includes the time spent waiting for a SQLite write
  // turn.
  QElapsedTimer timer;
  timer.start();
  RequestOutcome out;
  QJsonObject reply;
  // Compares the start only, because parameters may follow, as in "; charset=UTF-8".
  if (!request.content_type.trimmed().startsWith(QLatin1String("application/x-www-form-urlencoded"),
                                                 Qt::CaseInsensitive)) {
    reply = refusal(QStringLiteral("요청은 application/x-www-form-urlencoded 형식이어야 합니다."));
    out.outcome = QStringLiteral("refused");
    out.reason = QStringLiteral("body: not form-encoded");
  } else {
    QString error;
    QString log_reason;
    const auto form = form_body::parse(request.body, &error, &log_reason);
    if (form) {
      reply = answer(*form, request.client_host, &out, worker);
    } else {
      reply = refusal(error);
      out.outcome = QStringLiteral("refused");
      out.reason = log_reason;
    }
  }
  // A quiet refusal gets no line of its own. It gives flush_outage the chance to write the
  // interval's summary, so a long outage keeps showing up in the log.
  if (out.quiet) {
    flush_outage(false);
  } else if (log_) {
    QString line = QStringLiteral("request client=%1 action=%2 test_mode=%3 outcome=%4 duration_ms=%5")
                       .arg(request.client_host, out.action, out.test_mode, out.outcome)
                       .arg(timer.elapsed());
    if (!out.reason.isEmpty()) {
      line += QLatin1Char(' ') + request_log::field(QStringLiteral("reason"), out.reason);
    }
    if (!out.ref.isEmpty()) {
      line += QStringLiteral(" ref=") + out.ref;
    }
    const auto level = out.outcome == QLatin1String("error")     ? request_log::Level::Error
                       : out.outcome == QLatin1String("refused") ? request_log::Level::Warning
                                                                 : request_log::Level::Info;
    log_(line, level);
  }
  return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
