/*
 * Turns sampling intervals into due times. One query fetches the newest measuring time per
 * characteristic, and due_at makes a Due of each row by date arithmetic alone. The clock is read
 * from the server once, so all rows are judged at the same moment.
 */
#include "store/char_schedule.h"

#include "store/data_logic.h"
#include "store/db_connection.h"
#include "store/db_manager.h"

#include <QSqlQuery>

namespace char_schedule {

Due due_at(int char_id, int interval_min, const QString& last_measure_dt, const QDateTime& now) {
  Due d;
  d.char_id = char_id;
  d.interval_min = interval_min;
  // Drops fractional seconds, which the format below would not match. Empty text parses as invalid
  // and leaves due unset.
  d.last_measure_dt = last_measure_dt.left(19);
  const QDateTime last = QDateTime::fromString(d.last_measure_dt, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (last.isValid()) {
    d.due = last.addSecs(60LL * interval_min);
    // The due second itself counts as overdue, with late_min 0. Last 08:00:00 with interval 30 is
    // due 08:30:00; at 08:45:30 that is 930 s, so 15.
    d.overdue = now >= *d.due;
    d.late_min = d.overdue ? d.due->secsTo(now) / 60 : 0;
  }
  return d;
}

QList<Due> load(DbConnection& conn, const db_manager::TableSet& t, const QString& prd_grp_1) {
  const SqlDialect& d = conn.dialect();
  QString where = QStringLiteral("m.IS_ACTIVE = 'Y'");
  QVariantList params;
  if (!prd_grp_1.isEmpty()) {
    where += QStringLiteral(" AND m.PRD_GRP_1 = ?");
    params << prd_grp_1;
  }
  QList<Due> out;
  try {
    const QDateTime now = data_logic::server_now(conn);
    // LEFT JOIN keeps characteristics without samples; their MAX is NULL.
    QSqlQuery q = conn.exec(
        QStringLiteral("SELECT i.CHAR_ID, i.INTERVAL_MIN, %1 FROM %2 i JOIN %3 m ON m.CHAR_ID = i.CHAR_ID "
                       "LEFT JOIN %4 r ON r.CHAR_ID = i.CHAR_ID WHERE %5 GROUP BY i.CHAR_ID, i.INTERVAL_MIN "
                       "ORDER BY i.CHAR_ID")
            .arg(d.datetime_text(QStringLiteral("MAX(r.MEASURE_DT)")), t.char_interval, t.master, t.raw, where),
        params);
    while (q.next()) {
      out.append(due_at(q.value(0).toInt(), q.value(1).toInt(), q.value(2).isNull() ? QString() : q.value(2).toString(),
                        now));
    }
  } catch (const DbError& e) {
    if (!e.is_missing_table()) {
      throw;
    }
  }
  return out;
}

}  // namespace char_schedule
