#pragma once

#include "stats/spc_stats.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// Fixed control limits as stores and screens pass them on (limit_sets.h
// keeps them in the database).
//
// Threads: any; plain data.

// One set of fixed limits with its baseline and who made it.
struct LimitSet {
  qint64 set_id = 0;
  int char_id = 0;
  spc_stats::ChartType chart = spc_stats::ChartType::IMR;
  double center = 0.0;
  double sigma_within = 0.0;
  std::optional<double> r_center;
  QString effective_from;  // YYYY-MM-DD HH:MM:SS
  QString ended_at;        // empty: not ended
  QString end_reason;
  QString base_from;  // measuring times of the baseline's first and last sample
  QString base_to;
  std::optional<int> base_last_k;  // the count asked for, when the baseline was "the last K"
  int subgroups = 0;               // samples the limits were computed from
  int excluded = 0;                // samples left out for a recorded cause
  QString reason;
  QString by;

  spc_stats::FixedLimits fixed() const;
  // The listing's form: set_id, char_id, chart, center, sigma_within,
  // r_center, effective_from, ended_at, end_reason, baseline {from, to,
  // subgroups, excluded, last}, reason, by.
  QJsonObject to_json() const;
  static LimitSet from_json(const QJsonObject& o);
};

// What the station needs to judge and schedule a characteristic besides
// its samples: its limit sets (oldest first) and its sampling interval.
struct ControlPlan {
  QList<LimitSet> sets;
  std::optional<int> interval_min;

  // The set in force now: the newest, unless it was ended.
  const LimitSet* current() const;
  QJsonObject to_json() const;
  static ControlPlan from_json(const QJsonObject& o);
};

// The sets as the chart judges by them.
std::vector<spc_stats::FixedLimits> fixed_limits(const QList<LimitSet>& sets);

// The sets as the listing prints them.
QJsonArray limit_sets_json(const QList<LimitSet>& sets);
