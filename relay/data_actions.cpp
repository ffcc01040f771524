// Characteristic master, measurement saving, cycles and weight reference
// over the relay, carried out by the request's SQL store.
#include "relay/relay_service.h"

#include "store/data_logic.h"
#include "store/relay_actions.h"
#include "store/sql_store.h"

#include <QDateTime>
#include <QJsonArray>

#include <optional>

namespace {

// The range is tested on the 64-bit value, before the cast. Without the test 4294967297 (2^32 + 1)
// would be cut down to 1 and address another characteristic.
int char_id(const ActionFields& f) {
  const qint64 v = f.integer("char_id");
  if (v < INT_MIN || v > INT_MAX) {
    throw ActionError(QStringLiteral("'char_id' 값이 범위를 벗어났습니다."));
  }
  return static_cast<int>(v);
}

// prod travels as empty text when the sample has none.
std::optional<QString> prod_field(const ActionFields& f) {
  // Missing and empty both become nullopt, so the store sees a single form of "no product".
  const QString p = f.optional_text("prod");
  return p.isEmpty() ? std::nullopt : std::optional<QString>(p);
}

// An empty memo is stored as NULL, as the client's direct route stores the
// memo of a sample saved without one.
QString memo_field(const ActionFields& f) {
  const QString m = f.optional_text("memo");
  // The null QString matters: Qt binds it as SQL NULL, whereas an empty but non-null string would
  // be bound as empty text.
  return m.isEmpty() ? QString() : m;
}

// The station's time of a sample stored late: YYYY-MM-DD HH:MM:SS, or
// empty (the relay's clock).
QString measured_at_field(const ActionFields& f) {
  const QString v = f.optional_text("measured_at");
  // The parse serves only as a check, and the text itself is passed on. It tests the calendar as
  // well as the layout: 2026-02-30 10:00:00 has the right shape but is refused because the day
  // does not exist.
  if (!v.isEmpty() && !QDateTime::fromString(v, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid()) {
    throw ActionError(QStringLiteral("'measured_at' 값은 YYYY-MM-DD HH:MM:SS 형식이어야 합니다."),
                      QStringLiteral("measured_at: not a time"));
  }
  return v;
}

QJsonValue load_char_master(const ActionContext& c) {
  return json_list(c.store.load_char_master(c.fields.text("prd_grp_1")));
}

QJsonValue load_today_records(const ActionContext& c) {
  return json_list(c.store.load_today_records(char_id(c.fields)));
}

// A characteristic that is not found is not an error here: the answer is a JSON null, which the
// caller has to tell from an object.
QJsonValue load_char_record(const ActionContext& c) {
  const auto record = c.store.load_char_record(char_id(c.fields));
  return record ? QJsonValue(record->to_json()) : QJsonValue(QJsonValue::Null);
}

QJsonValue load_recent_samples(const ActionContext& c) {
  const int id = char_id(c.fields);
  const qint64 limit = c.fields.integer("limit");
  // Both bounds are tested before the cast to int below, so the narrowing cannot change the value.
  // A limit out of range is refused and not clamped, so the caller never gets fewer rows than
  // asked for without notice.
  if (limit < 1 || limit > data_logic::MAX_RECENT_SAMPLES) {
    throw ActionError(QStringLiteral("'limit' 값은 1 이상 %1 이하여야 합니다.")
                          .arg(data_logic::MAX_RECENT_SAMPLES));
  }
  return json_list(c.store.load_recent_samples(id, static_cast<int>(limit)));
}

QJsonValue load_control_plan(const ActionContext& c) {
  return c.store.load_control_plan(char_id(c.fields)).to_json();
}

// A save's answer with what the store decided about the sample, for a
// station that shows it (stations that read only the answer's values work
// as before).
QJsonObject with_verdict(const ActionContext& c, QJsonObject answer) {
  if (const auto verdict = c.store.last_verdict()) {
    answer.insert(QStringLiteral("verdict"), verdict->to_json());
  }
  return answer;
}

QJsonValue save_measurement(const ActionContext& c) {
  const int id = char_id(c.fields);
  const QString group = c.fields.text("prd_grp_1");
  const QString worker = c.fields.text("worker_id");
  const QVariantList values = c.fields.values("values");
  const auto [rep, lot] =
      c.store.save_measurement(id, group, worker, values, c.fields.optional_text("lot_no"),
                               memo_field(c.fields), prod_field(c.fields), c.fields.request_id(),
                               measured_at_field(c.fields));
  return with_verdict(c, {{QStringLiteral("rep_val"), rep}, {QStringLiteral("lot_no"), lot}});
}

// A re-measure in one transaction: the new sample, the replaced one's
// deletion (traced with the request's actor_id) and the verdict.
QJsonValue save_replacing(const ActionContext& c) {
  const int id = char_id(c.fields);
  const qint64 replaced = c.fields.integer("replaced_group_id");
  if (replaced <= 0) {
    throw ActionError(QStringLiteral("'replaced_group_id' 값은 1 이상이어야 합니다."));
  }
  const auto [rep, lot] =
      c.store.save_replacing(id, c.fields.text("prd_grp_1"), c.fields.text("worker_id"), c.fields.values("values"),
                             c.fields.optional_text("lot_no"), memo_field(c.fields), replaced, c.fields.request_id());
  return with_verdict(c, {{QStringLiteral("rep_val"), rep}, {QStringLiteral("lot_no"), lot}});
}

// Answers with a list, so the caller has to be ready for several characteristics sharing a name,
// or for none.
QJsonValue find_all_char_ids_by_name(const ActionContext& c) {
  return json_list(c.store.find_all_char_ids_by_name(c.fields.text("char_name")));
}

QJsonValue fetch_reference(const ActionContext& c) {
  const QString prod = c.fields.text("prod");
  const auto ref = c.store.fetch_reference(prod, char_id(c.fields));
  return QJsonObject{{QStringLiteral("ref_val"), json_number(ref)}};
}

QJsonValue save_measurement_with_reference(const ActionContext& c) {
  const int id = char_id(c.fields);
  const QString group = c.fields.text("prd_grp_1");
  const QString worker = c.fields.text("worker_id");
  const QVariantList values = c.fields.values("values");
  return with_verdict(c, c.store
                             .save_measurement_with_reference(id, group, worker, prod_field(c.fields), values,
                                                              c.fields.optional_text("lot_no"),
                                                              memo_field(c.fields), c.fields.request_id())
                             .to_json());
}

QJsonValue delete_cycle_record(const ActionContext& c) {
  const int id = char_id(c.fields);
  const QString group = c.fields.text("prd_grp_1");
  const qint64 index = c.fields.integer("cycle_index");
  // Index 0 is accepted, so the first cycle can be addressed. The upper bound keeps the cast to
  // int below from changing the value.
  if (index < 0 || index > INT_MAX) {
    throw ActionError(QStringLiteral("'cycle_index' 값은 0 이상이어야 합니다."));
  }
  // Optional: the sample measured in place of the deleted one, for its trace.
  std::optional<qint64> replaced_by;
  // Leaving the field out is the way to say "no replacement". A field that is present must hold a
  // positive id, so 0 is refused and not read as "none".
  if (c.fields.has("replaced_by_group_id")) {
    replaced_by = c.fields.integer("replaced_by_group_id");
    if (*replaced_by <= 0) {
      throw ActionError(QStringLiteral("'replaced_by_group_id' 값은 1 이상이어야 합니다."));
    }
  }
  // The trace names the request's actor_id (the store's actor).
  c.store.delete_cycle_record(id, group, static_cast<int>(index), replaced_by, c.fields.request_id());
  return QJsonValue::Null;
}

}  // namespace

void add_data_actions(ActionTable& t) {
  t[QLatin1String(relay_actions::LOAD_CHAR_MASTER)] = load_char_master;
  t[QLatin1String(relay_actions::LOAD_TODAY_RECORDS)] = load_today_records;
  t[QLatin1String(relay_actions::LOAD_CHAR_RECORD)] = load_char_record;
  t[QLatin1String(relay_actions::LOAD_RECENT_SAMPLES)] = load_recent_samples;
  t[QLatin1String(relay_actions::LOAD_CONTROL_PLAN)] = load_control_plan;
  t[QLatin1String(relay_actions::SAVE_MEASUREMENT)] = save_measurement;
  t[QLatin1String(relay_actions::SAVE_REPLACING)] = save_replacing;
  t[QLatin1String(relay_actions::FIND_ALL_CHAR_IDS_BY_NAME)] = find_all_char_ids_by_name;
  t[QLatin1String(relay_actions::FETCH_REFERENCE)] = fetch_reference;
  t[QLatin1String(relay_actions::SAVE_MEASUREMENT_WITH_REFERENCE)] = save_measurement_with_reference;
  t[QLatin1String(relay_actions::DELETE_CYCLE_RECORD)] = delete_cycle_record;
}
