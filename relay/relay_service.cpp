#include "relay/relay_service.h"

#include "core/db_connection.h"
#include "core/db_manager.h"
#include "relay/pin_hash.h"
#include "relay/grr_store.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cmath>

namespace {

// A short, printable form of a client-supplied value for a message.
QString shown(const QString& v) {
  QString s = v.left(40);
  for (QChar& c : s) {
    if (c.isNonCharacter() || c.category() == QChar::Other_Control) {
      c = QLatin1Char('?');
    }
  }
  return v.size() > 40 ? s + QStringLiteral("…") : s;
}

QString missing(const char* name) {
  return QStringLiteral("필수 항목이 없습니다: %1").arg(QLatin1String(name));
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

}  // namespace

bool ActionFields::has(const char* name) const { return fields_.contains(QLatin1String(name)); }

QString ActionFields::text(const char* name) const {
  const auto it = fields_.constFind(QLatin1String(name));
  if (it == fields_.constEnd()) {
    throw ActionError(missing(name));
  }
  return it.value();
}

QString ActionFields::non_empty(const char* name) const {
  const QString v = text(name);
  if (v.isEmpty()) {
    throw ActionError(missing(name));
  }
  return v;
}

QString ActionFields::optional_text(const char* name, const QString& fallback) const {
  return fields_.value(QLatin1String(name), fallback);
}

qint64 ActionFields::integer(const char* name) const {
  const QString v = text(name);
  bool ok = false;
  const qint64 n = v.toLongLong(&ok);
  if (!ok) {
    throw ActionError(QStringLiteral("'%1' 값이 정수가 아닙니다: '%2'").arg(QLatin1String(name), shown(v)));
  }
  return n;
}

double ActionFields::number(const char* name) const {
  const QString v = text(name);
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) {
    throw ActionError(QStringLiteral("'%1' 값이 숫자가 아닙니다: '%2'").arg(QLatin1String(name), shown(v)));
  }
  return d;
}

QString ActionFields::flag(const char* name) const {
  const QString v = text(name);
  if (v != QLatin1String("Y") && v != QLatin1String("N")) {
    throw ActionError(QStringLiteral("'%1' 값은 Y 또는 N이어야 합니다: '%2'").arg(QLatin1String(name), shown(v)));
  }
  return v;
}

QVariantList ActionFields::values(const char* name) const {
  const QString v = text(name);
  const QString bad =
      QStringLiteral("'%1' 값은 숫자, 문자열, null로 된 JSON 배열이어야 합니다.").arg(QLatin1String(name));
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(v.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isArray()) {
    throw ActionError(bad);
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
      throw ActionError(bad);
    }
  }
  return out;
}

QJsonObject refusal(const QString& msg) {
  return {{QStringLiteral("ok"), false},
          {QStringLiteral("msg"), msg},
          {QStringLiteral("data"), QJsonValue(QJsonValue::Null)}};
}

RelayService::RelayService(const DatabaseConfig& db, const QString& api_key, Logger log)
    : db_(db), api_key_(api_key.toUtf8()), log_(std::move(log)) {
  AppConfig cfg;
  cfg.file = QStringLiteral("(relay)");
  cfg.db = db;
  cfg.api_url.clear();
  cfg.api_key.clear();
  db_manager::init(cfg);  // direct route, on this database
  add_account_actions(actions_);
  add_data_actions(actions_);
  add_grr_actions(actions_);
}

QJsonObject RelayService::answer(const FormFields& form, const QString& client_host,
                                 QString* action_for_log) const {
  if (!pin_hash::equal_secret(form.value(QStringLiteral("api_key")).toUtf8(), api_key_)) {
    return refusal(QStringLiteral("API 키가 올바르지 않습니다."));
  }
  const QString action = form.value(QStringLiteral("action"));
  if (action.isEmpty()) {
    return refusal(missing("action"));
  }
  const auto it = actions_.find(action);
  if (it == actions_.end()) {
    return refusal(QStringLiteral("알 수 없는 action입니다: %1").arg(shown(action)));
  }
  if (action_for_log != nullptr) {
    *action_for_log = action;
  }
  const auto test_mode = app_config::parse_bool(form.value(QStringLiteral("test_mode")));
  if (!test_mode) {
    return refusal(form.contains(QStringLiteral("test_mode"))
                       ? QStringLiteral("'test_mode' 값은 true 또는 false여야 합니다.")
                       : missing("test_mode"));
  }

  const ActionFields fields(form);
  const db_manager::ScopedTableSet tables(db_manager::table_set(db_, *test_mode));
  try {
    const QJsonValue data = it->second(ActionContext{fields, db_, *test_mode, client_host});
    return {{QStringLiteral("ok"), true}, {QStringLiteral("msg"), QString()}, {QStringLiteral("data"), data}};
  } catch (const DbError& e) {
    // The driver's text stays in the relay's log; the client gets a
    // reference to it.
    const QString ref = QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                  QLatin1Char('0'));
    if (log_) {
      log_(QStringLiteral("database error [%1] in %2: %3").arg(ref, action, one_line(e.message())));
    }
    return refusal(QStringLiteral("중계 서버의 데이터베이스 오류입니다. (참조 %1)").arg(ref));
  } catch (const SpcError& e) {
    return refusal(e.message());
  } catch (const std::exception& e) {
    const QString ref = QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                  QLatin1Char('0'));
    if (log_) {
      log_(QStringLiteral("internal error [%1] in %2: %3").arg(ref, action, QString::fromUtf8(e.what())));
    }
    return refusal(QStringLiteral("중계 서버 내부 오류입니다. (참조 %1)").arg(ref));
  }
}

QByteArray RelayService::handle(const RelayRequest& request) const {
  QElapsedTimer timer;
  timer.start();
  QString action = QStringLiteral("-");
  QJsonObject reply;
  if (!request.content_type.trimmed().startsWith(QLatin1String("application/x-www-form-urlencoded"),
                                                 Qt::CaseInsensitive)) {
    reply = refusal(QStringLiteral("요청은 application/x-www-form-urlencoded 형식이어야 합니다."));
  } else {
    QString error;
    const auto form = form_body::parse(request.body, &error);
    reply = form ? answer(*form, request.client_host, &action) : refusal(error);
  }
  if (log_) {
    const bool ok = reply.value(QStringLiteral("ok")).toBool();
    log_(QStringLiteral("%1 %2 %3 %4 ms%5")
             .arg(request.client_host, action, ok ? QStringLiteral("ok") : QStringLiteral("refused"))
             .arg(timer.elapsed())
             .arg(ok ? QString() : QStringLiteral(": ") + one_line(reply.value(QStringLiteral("msg")).toString())));
  }
  return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
