#pragma once

#include "store/char_schedule.h"
#include "store/records.h"

#include <QList>
#include <QString>

#include <optional>
#include <set>
#include <vector>

class SqlStore;

// The overview: every active characteristic of a table set with its state
// today and over the chart window, what needs attention first.
//
// Cost: per characteristic, the chart window through the index on
// (CHAR_ID, MEASURE_DT, GROUP_ID), its limit sets through the one on
// (CHAR_ID, EFFECTIVE_FROM) and today's samples through the one on
// (CHAR_ID, MEASURE_DATE): the same on a million stored samples as on a
// thousand. The due times take one query for all.
namespace web_overview {

// red: outside USL/LSL today or the newest point flagged by a run test;
// amber: Cpk below 1.33; ok; none: too few samples for a Cpk.
enum class Level { Red = 0, Amber = 1, Ok = 2, None = 3 };

constexpr double CPK_TARGET = 1.33;

struct Row {
  QString prd_grp_1;
  CharRecord c;
  int today_count = 0;
  int today_out_of_limits = 0;
  QString newest_dt;            // the newest sample's time, empty when none
  std::vector<int> newest_rules;  // run tests flagged at the newest point
  std::optional<double> cpk, ppk;
  Level level = Level::None;
  // When it is due, for a characteristic with a sampling interval.
  std::optional<char_schedule::Due> due;
};

// The rows, sorted: level, then product group, then CHAR_ID. Raises the
// store's errors.
QList<Row> rows(SqlStore& store, int subgroups, const std::set<int>& tests);

// The page body: the overdue characteristics first, the latest first, with
// how late they are; then every row.
QString render(const QList<Row>& rows, bool test_set);

}  // namespace web_overview
