#pragma once

#include "stats/spc_stats.h"
#include "store/records.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

// What a stored sample is, decided once by the store inside the save's
// transaction and handed back with the save's answer, so the station, the
// relay and the web judge a sample alike and the window only shows it:
// the representative value and every single value against the
// specification limits, the run tests its point completes on the control
// chart, a range (R or MR) point beyond its limits, and the event opened
// for it.
//
// Threads: any; nothing here keeps state.
struct SampleVerdict {
  qint64 group_id = 0;
  bool rep_over = false;   // the representative value above USL
  bool rep_under = false;  // below LSL
  // Each single value beyond a limit, in input order: its index in the
  // sample's values and the operator's text ("개별값 12.5 USL(12) 초과").
  QList<int> values_out;
  QStringList value_texts;
  QList<int> rules;        // run tests the new point completes, ascending
  bool range_out = false;  // its R or MR point beyond the range chart's limits
  qint64 event_id = 0;     // the sample's event; 0: none (or no event table)
  QString event_kind;      // "SPEC", "RULE", "SPEC_RULE" or empty

  bool out_of_spec() const { return rep_over || rep_under || !values_out.isEmpty(); }
  bool out_of_control() const { return !rules.isEmpty() || range_out; }

  QJsonObject to_json() const;
  static SampleVerdict from_json(const QJsonObject& o);
};

namespace sample_verdict {

// True when value lies beyond a specification limit of c (a value on a
// limit is within). The one rule every screen and the store judge by.
bool beyond_limits(double value, const CharRecord& c);

// True when a sample of c is out of specification: its representative
// value or, but for a weight reference (whose limits bound the difference
// to the reference), one of its values beyond a limit.
bool out_of_spec(const std::optional<double>& rep, const QList<std::optional<double>>& values, const CharRecord& c);
bool out_of_spec(const TodayRecord& r, const CharRecord& c);

// Whether a single value of a sample of c is shown as beyond a limit.
bool value_beyond(const std::optional<double>& value, const CharRecord& c);

// The verdict on the sample group_id of characteristic c: values as saved,
// rep its stored value (for a weight reference the difference to the
// reference, and the raw values are not held against the limits), chart the
// characteristic's chart as the store has it after the insert. A sample that
// is not among the chart's points (stored late with an old time) is judged
// on its limits only. The event fields are left empty.
SampleVerdict judge(const CharRecord& c, const QVariantList& values, double rep, qint64 group_id,
                    const spc_stats::Chart& chart);

}  // namespace sample_verdict
