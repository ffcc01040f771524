#pragma once

#include "stats/spc_stats.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/limit_records.h"
#include "store/records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Control limits that hold still: a quality engineer computes a set from a
// baseline of a characteristic's samples, and it is in force from the
// moment it is made (the server's time) until the next set or its end.
// Points measured before any set, or after a set was ended, are judged on
// the window's own limits. Sets are never applied backwards.
//
// Threads: any; the caller's connection and table set.

namespace limit_sets {

// The samples a set is computed from: the last K (K >= 2) or those measured
// from `from` to `to` (YYYY-MM-DD, both days included); with
// exclude_events, samples whose event has a recorded cause are left out.
struct Baseline {
  std::optional<int> last;
  QString from;
  QString to;
  bool exclude_events = false;
};

// The columns of a set as read_row reads them, in that order (a save reads
// them within its read of the master row).
QString columns(const SqlDialect& d);
// As many NULLs as columns, each typed as its column is (a text column's NULL
// is text: SQL Server would otherwise take a union's column as int), named
// `prefix`1 ... `prefix`N.
QString null_columns(const QString& prefix);
// The set in the row of q whose columns start at `first`.
LimitSet read_row(const QSqlQuery& q, int first);
// The set from its columns in the same order, value(i) being column i.
LimitSet read_values(const std::function<QVariant(int)>& value);

// The sets of char_id, oldest first; none when the table does not exist
// (a SQL Server without it judges on moving limits). Raises DbError.
QList<LimitSet> load(DbConnection& conn, const db_manager::TableSet& t, int char_id);

// The sets and the sampling interval of char_id (none where the tables are
// missing). Raises DbError.
ControlPlan load_plan(DbConnection& conn, const db_manager::TableSet& t, int char_id);

// The set computed from the baseline of characteristic c as the chart
// computes (I-MR or X̄-R by its sample size), not stored. Raises SpcError
// for a baseline of fewer than two usable samples or without a spread.
LimitSet compute(DbConnection& conn, const db_manager::TableSet& t, const CharRecord& c, const Baseline& baseline);

// Computes a set from the baseline, stores it in force from the next whole
// second of the server's clock, ends the set that was in force and traces
// both, on conn inside the caller's transaction. Raises SpcError for an
// empty reason or user and what compute raises.
LimitSet create(DbConnection& conn, const db_manager::TableSet& t, const CharRecord& c, const Baseline& baseline,
                const QString& reason, const QString& by);

// Ends the set in force of char_id from the next whole second, traced. Raises SpcError when none is
// in force or the reason is empty.
LimitSet end(DbConnection& conn, const db_manager::TableSet& t, int char_id, const QString& reason,
             const QString& by);

}  // namespace limit_sets
