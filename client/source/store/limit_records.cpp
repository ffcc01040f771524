/*
 * Turns limit sets and control plans into JSON and back, and cuts a set down to the fields the
 * chart judges by. The to_json and from_json pairs share their keys, so a key changed in one has
 * to change in the other. Numbers are rounded on the way out, so a set that went through JSON
 * holds the rounded center and sigma, while fixed() copies them as they are.
 */
#include "store/limit_records.h"

#include "stats/rep_val.h"
#include "store/records.h"

spc_stats::FixedLimits LimitSet::fixed() const {
  spc_stats::FixedLimits f;
  f.set_id = set_id;
  f.type = chart;
  f.center = center;
  f.sigma_within = sigma_within;
  f.r_center = r_center;
  f.effective_from = effective_from;
  f.ended_at = ended_at;
  return f;
}

QJsonObject LimitSet::to_json() const {
  // Only the two end fields go out as null when empty; from_json turns null back into an empty
  // string, so "not ended" survives the round trip.
  const auto text_or_null = [](const QString& v) { return v.isEmpty() ? QJsonValue() : QJsonValue(v); };
  return {{QStringLiteral("set_id"), set_id},
          {QStringLiteral("char_id"), char_id},
          {QStringLiteral("chart"), spc_stats::chart_type_name(chart)},
          {QStringLiteral("center"), json_number(data_logic::round6(center))},
          {QStringLiteral("sigma_within"), json_number(data_logic::round6(sigma_within))},
          {QStringLiteral("r_center"), json_number(r_center ? std::optional<double>(data_logic::round6(*r_center))
                                                            : std::nullopt)},
          {QStringLiteral("effective_from"), effective_from},
          {QStringLiteral("ended_at"), text_or_null(ended_at)},
          {QStringLiteral("end_reason"), text_or_null(end_reason)},
          {QStringLiteral("baseline"),
           QJsonObject{{QStringLiteral("from"), base_from},
                       {QStringLiteral("to"), base_to},
                       {QStringLiteral("last"), base_last_k ? QJsonValue(*base_last_k) : QJsonValue()},
                       {QStringLiteral("subgroups"), subgroups},
                       {QStringLiteral("excluded"), excluded}}},
          {QStringLiteral("reason"), reason},
          {QStringLiteral("by"), by}};
}

// Nothing is rejected here: a missing key or a value of the wrong type becomes 0 or an empty
// string.
LimitSet LimitSet::from_json(const QJsonObject& o) {
  LimitSet s;
  // toInteger reads 64 bits; toInt would give 0 for an id beyond the int range.
  s.set_id = o.value(QStringLiteral("set_id")).toInteger();
  s.char_id = o.value(QStringLiteral("char_id")).toInt();
  s.chart = spc_stats::chart_type_named(o.value(QStringLiteral("chart")).toString());
  s.center = o.value(QStringLiteral("center")).toDouble();
  s.sigma_within = o.value(QStringLiteral("sigma_within")).toDouble();
  s.r_center = optional_number(o.value(QStringLiteral("r_center")));
  s.effective_from = o.value(QStringLiteral("effective_from")).toString();
  s.ended_at = o.value(QStringLiteral("ended_at")).toString();
  s.end_reason = o.value(QStringLiteral("end_reason")).toString();
  const QJsonObject b = o.value(QStringLiteral("baseline")).toObject();
  s.base_from = b.value(QStringLiteral("from")).toString();
  s.base_to = b.value(QStringLiteral("to")).toString();
  // The type test keeps "no count asked for" apart from a count of 0, which toInt alone would
  // return for null.
  if (b.value(QStringLiteral("last")).isDouble()) {
    s.base_last_k = b.value(QStringLiteral("last")).toInt();
  }
  s.subgroups = b.value(QStringLiteral("subgroups")).toInt();
  s.excluded = b.value(QStringLiteral("excluded")).toInt();
  s.reason = o.value(QStringLiteral("reason")).toString();
  s.by = o.value(QStringLiteral("by")).toString();
  return s;
}

// Looks at the last set alone, so it relies on the oldest-first order. The pointer leads into
// `sets` and is good only until that list changes or goes.
const LimitSet* ControlPlan::current() const {
  return !sets.isEmpty() && sets.last().ended_at.isEmpty() ? &sets.last() : nullptr;
}

std::vector<spc_stats::FixedLimits> fixed_limits(const QList<LimitSet>& sets) {
  std::vector<spc_stats::FixedLimits> out;
  for (const LimitSet& s : sets) {
    out.push_back(s.fixed());
  }
  return out;
}

QJsonObject ControlPlan::to_json() const {
  return {{QStringLiteral("sets"), limit_sets_json(sets)},
          {QStringLiteral("interval_min"), interval_min ? QJsonValue(*interval_min) : QJsonValue()}};
}

ControlPlan ControlPlan::from_json(const QJsonObject& o) {
  ControlPlan p;
  for (const QJsonValue& v : o.value(QStringLiteral("sets")).toArray()) {
    p.sets.append(LimitSet::from_json(v.toObject()));
  }
  // A null or absent interval stays unset instead of becoming 0 minutes.
  if (o.value(QStringLiteral("interval_min")).isDouble()) {
    p.interval_min = o.value(QStringLiteral("interval_min")).toInt();
  }
  return p;
}

QJsonArray limit_sets_json(const QList<LimitSet>& sets) {
  QJsonArray a;
  for (const LimitSet& s : sets) {
    a.append(s.to_json());
  }
  return a;
}
