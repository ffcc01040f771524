#pragma once

#include "store/data_store.h"
#include "store/limit_records.h"
#include "store/records.h"
#include "stats/spc_stats.h"

#include <QJsonObject>
#include <QList>

#include <set>
#include <vector>

// The control chart of one characteristic from its stored samples: what the
// chart panel draws and what `spc-client --chart-data` prints. Loads
// through the store it is given, on the thread that calls it.
namespace chart_data {

// The chart's view of stored samples: the non-empty values VAL_1..VAL_10
// and the representative value of each.
std::vector<spc_stats::SampleInput> inputs(const QList<StoredSample>& samples);

// The chart of characteristic c over the given samples (oldest first), with
// the given run tests, each point judged against the set of `sets` in
// force at its measuring time or, outside any, the window's own limits.
spc_stats::Chart compute(const CharRecord& c, const QList<StoredSample>& samples, const std::set<int>& tests,
                         const QList<LimitSet>& sets = {});

// The limit sets and sampling interval of char_id; none when the store
// cannot tell (a relay without them, a database without their tables):
// the chart then draws moving limits as it always did.
ControlPlan load_plan(DataStore& store, int char_id);

// The chart of characteristic c over its newest `subgroups` samples, with
// the given run tests and its limit sets (plan, when given, receives them
// with the sampling interval). Raises the data services' errors.
spc_stats::Chart load(DataStore& store, const CharRecord& c, int subgroups, const std::set<int>& tests,
                      ControlPlan* plan = nullptr);

// The limits the chart draws now: the set in force when its chart type is
// the chart's, else none (the window's own, moving).
const LimitSet* limits_now(const ControlPlan& plan, const spc_stats::Chart& chart);

// The out-of-control events of the chart's samples, each with its newest
// record; empty when the chart has no points or the events cannot be read
// (a database without the event tables draws its chart all the same).
QList<OocEvent> load_events(DataStore& store, int char_id, const spc_stats::Chart& chart);

// The chart as JSON: char_id, chart, center, sigma_within, r_center,
// limits ({"kind": "fixed", "set_id": N, ...the set} or {"kind": "moving"}),
// points (group_id, measure_dt, n, x, r, cl, ucl, lcl, r_ucl, r_lcl, r_cl,
// limit_set, rules), capability (usl, lsl, cp, cpk, pp, ppk) and events (as
// OocEvent::to_json, state "open" or "recorded"); empty values are null.
QJsonObject to_json(int char_id, const spc_stats::Chart& chart, const QList<OocEvent>& events = {},
                    const ControlPlan& plan = {});

// `--chart-data CHAR_ID [--last K]`: prints the chart of the active
// characteristic CHAR_ID as one JSON document on stdout and returns 0; an
// unknown characteristic or a failing route prints a message on stderr and
// returns 1. K defaults to [CHART] subgroups.
int run_command(DataStore& store, int char_id, int subgroups, const std::set<int>& tests);

}  // namespace chart_data
