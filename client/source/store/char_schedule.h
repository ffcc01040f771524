#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class DbConnection;
namespace db_manager {
struct TableSet;
}

// When the active characteristics with a sampling interval are due: their
// newest sample's time plus the interval, against the server's clock. The
// web overview lists the overdue ones first.
//
// Threads: any; the caller's connection and table set.
namespace char_schedule {

struct Due {
  int char_id = 0;
  int interval_min = 0;
  QString last_measure_dt;  // YYYY-MM-DD HH:MM:SS; empty: never measured
  std::optional<QDateTime> due;
  qint64 late_min = 0;  // minutes past due (0 when not overdue)
  bool overdue = false;
};

// The due state of every active characteristic of prd_grp_1 (empty: all)
// that has an interval, by CHAR_ID; a characteristic never measured has no
// due time. None when the interval table is missing. Raises DbError.
QList<Due> load(DbConnection& conn, const db_manager::TableSet& t, const QString& prd_grp_1 = QString());

// The due state at now of a characteristic measured last at last_measure_dt.
Due due_at(int char_id, int interval_min, const QString& last_measure_dt, const QDateTime& now);

}  // namespace char_schedule
