/*
 * Judges samples against specification limits and control chart results, and carries the verdict
 * to and from JSON. The small predicates share beyond_limits, while judge() makes the same strict
 * comparisons itself because it must know which limit was passed. judge() fills the limit fields
 * first, then the chart fields, and derives the event kind from both. The store calls it before
 * the sample is written, under a provisional group id, and sets the real group and event ids
 * afterwards.
 */
#include "store/sample_verdict.h"

#include "stats/rep_val.h"
#include "store/ooc_records.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// Up to 12 significant digits without trailing zeros: 12.50 reads "12.5", and 0.1 + 0.2 reads
// "0.3".
QString number_text(double v) { return QString::number(v, 'g', 12); }

QJsonArray int_array(const QList<int>& v) {
  QJsonArray a;
  for (int i : v) {
    a.append(i);
  }
  return a;
}

// Anything but an array gives an empty list; an element that is no whole number becomes 0.
QList<int> int_list(const QJsonValue& v) {
  QList<int> out;
  for (const QJsonValue& e : v.toArray()) {
    out.append(e.toInt());
  }
  return out;
}

}  // namespace

// The keys must stay the same as in from_json. values_out and value_texts are parallel: entry i of
// one belongs to entry i of the other.
QJsonObject SampleVerdict::to_json() const {
  QJsonArray texts;
  for (const QString& t : value_texts) {
    texts.append(t);
  }
  return {{QStringLiteral("group_id"), group_id},
          {QStringLiteral("rep_over"), rep_over},
          {QStringLiteral("rep_under"), rep_under},
          {QStringLiteral("values_out"), int_array(values_out)},
          {QStringLiteral("value_texts"), texts},
          {QStringLiteral("rules"), int_array(rules)},
          {QStringLiteral("range_out"), range_out},
          {QStringLiteral("event_id"), event_id},
          {QStringLiteral("event_kind"), event_kind}};
}

// A missing key or one of the wrong type gives false, 0 or empty and raises no error, so an
// incomplete answer reads as a sample within its limits.
SampleVerdict SampleVerdict::from_json(const QJsonObject& o) {
  SampleVerdict v;
  v.group_id = o.value(QStringLiteral("group_id")).toInteger();
  v.rep_over = o.value(QStringLiteral("rep_over")).toBool();
  v.rep_under = o.value(QStringLiteral("rep_under")).toBool();
  v.values_out = int_list(o.value(QStringLiteral("values_out")));
  for (const QJsonValue& t : o.value(QStringLiteral("value_texts")).toArray()) {
    v.value_texts.append(t.toString());
  }
  v.rules = int_list(o.value(QStringLiteral("rules")));
  v.range_out = o.value(QStringLiteral("range_out")).toBool();
  v.event_id = o.value(QStringLiteral("event_id")).toInteger();
  v.event_kind = o.value(QStringLiteral("event_kind")).toString();
  return v;
}

namespace sample_verdict {

// A limit that is not set bounds nothing. With a USL of 12, 12 is within and 12.5 beyond; NaN
// compares false and so counts as within.
bool beyond_limits(double value, const CharRecord& c) {
  return (c.usl && value > *c.usl) || (c.lsl && value < *c.lsl);
}

bool value_beyond(const std::optional<double>& value, const CharRecord& c) {
  return !c.use_weight_ref && value && beyond_limits(*value, c);
}

// The representative value is checked for a weight reference too; value_beyond leaves out only the
// single values.
bool out_of_spec(const std::optional<double>& rep, const QList<std::optional<double>>& values, const CharRecord& c) {
  if (rep && beyond_limits(*rep, c)) {
    return true;
  }
  return std::any_of(values.begin(), values.end(), [&](const std::optional<double>& v) { return value_beyond(v, c); });
}

bool out_of_spec(const TodayRecord& r, const CharRecord& c) {
  return out_of_spec(r.rep_val, QList<std::optional<double>>(r.vals.begin(), r.vals.end()), c);
}

SampleVerdict judge(const CharRecord& c, const QVariantList& values, double rep, qint64 group_id,
                    const spc_stats::Chart& chart) {
  SampleVerdict v;
  v.group_id = group_id;
  v.rep_over = c.usl && rep > *c.usl;
  v.rep_under = c.lsl && rep < *c.lsl;
  if (!c.use_weight_ref) {
    // i counts blank entries as well, so that it points into the sample as entered: a blank
    // followed by 12.5 with a USL of 12 gives values_out {1}.
    for (int i = 0; i < values.size(); ++i) {
      const std::optional<double> x = data_logic::entry_value(values.at(i));
      if (!x) {
        continue;
      }
      if (c.usl && *x > *c.usl) {
        v.values_out.append(i);
        v.value_texts.append(QStringLiteral("개별값 %1 USL(%2) 초과").arg(number_text(*x), number_text(*c.usl)));
      } else if (c.lsl && *x < *c.lsl) {
        v.values_out.append(i);
        v.value_texts.append(QStringLiteral("개별값 %1 LSL(%2) 미달").arg(number_text(*x), number_text(*c.lsl)));
      }
    }
  }
  // The chart must have been computed with the sample under this same group_id. Without a matching
  // point, rules stays empty and range_out false.
  for (const spc_stats::Point& p : chart.points) {
    if (p.group_id != group_id) {
      continue;
    }
    v.rules = QList<int>(p.rules.begin(), p.rules.end());
    // A point without a range, or a range chart limit that is missing, cannot put the range out.
    v.range_out = p.r && ((p.r_ucl && *p.r > *p.r_ucl) || (p.r_lcl && *p.r < *p.r_lcl));
    break;
  }
  // Must come last: both calls read the fields filled above.
  v.event_kind = ooc::event_kind(v.out_of_spec(), v.out_of_control());
  return v;
}

}  // namespace sample_verdict
