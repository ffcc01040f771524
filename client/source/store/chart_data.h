#pragma once

#include "store/data_store.h"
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
// the given run tests.
spc_stats::Chart compute(const CharRecord& c, const QList<StoredSample>& samples, const std::set<int>& tests);

// The chart of characteristic c over its newest `subgroups` samples, with
// the given run tests. Raises the data services' errors.
spc_stats::Chart load(DataStore& store, const CharRecord& c, int subgroups, const std::set<int>& tests);

// The out-of-control events of the chart's samples, each with its newest
// record; empty when the chart has no points or the events cannot be read
// (a database without the event tables draws its chart all the same).
QList<OocEvent> load_events(DataStore& store, int char_id, const spc_stats::Chart& chart);

// The chart as JSON: char_id, chart, center, sigma_within, r_center,
// points (group_id, measure_dt, n, x, r, ucl, lcl, r_ucl, r_lcl, r_cl,
// rules), capability (usl, lsl, cp, cpk, pp, ppk) and events (as
// OocEvent::to_json, state "open" or "recorded"); empty values are null.
QJsonObject to_json(int char_id, const spc_stats::Chart& chart, const QList<OocEvent>& events = {});

// `--chart-data CHAR_ID [--last K]`: prints the chart of the active
// characteristic CHAR_ID as one JSON document on stdout and returns 0; an
// unknown characteristic or a failing route prints a message on stderr and
// returns 1. K defaults to [CHART] subgroups.
int run_command(DataStore& store, int char_id, int subgroups, const std::set<int>& tests);

}  // namespace chart_data
