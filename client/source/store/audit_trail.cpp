/*
 * Writes audit rows for replaced samples, account changes and characteristic changes, and reads
 * them back as one list ordered by time. The writers build an INSERT stamped with the database's
 * own clock and pass it through a common helper, which turns a missing table into a notice and
 * rethrows other errors. The notices share one process-wide, mutex-guarded record of the tables
 * already reported and the current handler. Reading queries the three trails separately, brings
 * their columns into a common entry form and merges them by their time text.
 */
#include "store/audit_trail.h"

#include <QMutex>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>

namespace audit_trail {
namespace {

struct Notices {
  QMutex mutex;
  QSet<QString> reported;
  MissingTableNotice handler;
};

// The local static is built on first use, and C++ guarantees that this happens once even when
// several threads arrive together.
Notices& notices() {
  static Notices n;
  return n;
}

void default_notice(const QString&, const QString& text) {
  const QByteArray b = text.toUtf8();
  std::fprintf(stderr, "%s\n", b.constData());
}

// Runs one trace statement; a missing table is reported once and skipped.
void write_trace(DbConnection& conn, const QString& table, const QString& sql,
                 const QVariantList& params) {
  try {
    conn.exec(sql, params);
  } catch (const DbError& e) {
    if (!e.is_missing_table()) {
      throw;
    }
    report_missing_table(table, missing_table_text(table));
  }
}

// The actor as a column value: NULL when nobody is named.
QVariant actor_value(const QString& actor) { return actor.isEmpty() ? null_text() : QVariant(actor); }

QString text_of(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// Fifteen significant digits hide binary rounding noise: a stored 0.1 + 0.2 is listed as 0.3, not
// 0.30000000000000004. NULL becomes an empty text, not 0.
QString number_text(const QVariant& v) {
  return v.isNull() ? QString() : QString::number(v.toDouble(), 'g', 15);
}

}  // namespace

QString registration_detail(const QString& user_name, const QString& prd_grp_1,
                            const QString& is_admin) {
  // The three-argument form of arg fills all places in one pass, so a user name that itself
  // contains "%2" is kept as typed.
  return QStringLiteral("USER_NAME=%1 PRD_GRP_1=%2 IS_ADMIN=%3").arg(user_name, prd_grp_1, is_admin);
}

QString sample_replaced_insert(const SqlDialect& d, const db_manager::TableSet& tables, const QString& replaced_by) {
  // The values are copied from the live group and raw rows, so this must run before they are
  // deleted. The LEFT JOIN writes one trace row per raw row, and still one, with NULL
  // measurements, for a group that has none. The question marks bind in textual order: actor,
  // reason, whatever replaced_by contains, then the GROUP_ID of the WHERE clause.
  return QStringLiteral(
             "INSERT INTO %1 (AUDIT_DT, ACTOR_ID, REASON, REPLACED_BY_GROUP_ID, GROUP_ID, "
             "MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, MEMO, PRD_GRP_1, PROD, RAW_ID, CHAR_ID, "
             "USL, LSL, TARGET_VAL, VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, VAL_6, VAL_7, VAL_8, VAL_9, "
             "VAL_10, REP_VAL) "
             "SELECT %2, ?, ?, %5, sg.GROUP_ID, sg.MEASURE_DATE, sg.MEASURE_DT, sg.LOT_NO, "
             "sg.WORKER_ID, sg.MEMO, sg.PRD_GRP_1, sg.PROD, sr.RAW_ID, sr.CHAR_ID, sr.USL, sr.LSL, "
             "sr.TARGET_VAL, sr.VAL_1, sr.VAL_2, sr.VAL_3, sr.VAL_4, sr.VAL_5, sr.VAL_6, sr.VAL_7, sr.VAL_8, "
             "sr.VAL_9, sr.VAL_10, sr.REP_VAL "
             "FROM %3 sg LEFT JOIN %4 sr ON sr.GROUP_ID = sg.GROUP_ID WHERE sg.GROUP_ID = ?")
      .arg(tables.sample_audit, d.now(), tables.group, tables.raw, replaced_by);
}

QVariantList sample_replaced_params(const QString& actor) { return {actor_value(actor), REASON_REMEASURE}; }

void record_sample_replaced(DbConnection& conn, const db_manager::TableSet& tables, const QString& actor,
                            qint64 group_id, std::optional<qint64> replaced_by_group_id) {
  // Without a replacing sample the parameter is a NULL that still carries the 64-bit integer type;
  // the CAST in the statement likewise fixes its type in the select list.
  const QVariant by = replaced_by_group_id ? QVariant(*replaced_by_group_id)
                                           : QVariant(QMetaType(QMetaType::LongLong));
  QVariantList params = sample_replaced_params(actor);
  params << by << group_id;
  write_trace(conn, tables.sample_audit,
              sample_replaced_insert(conn.dialect(), tables, QStringLiteral("CAST(? AS BIGINT)")), params);
}

void record_account_change(DbConnection& conn, const db_manager::TableSet& tables, const QString& actor,
                           const QString& user_id, const QString& action, const QString& detail) {
  const QString table = tables.account_audit;
  write_trace(conn, table,
              QStringLiteral("INSERT INTO %1 (AUDIT_DT, ACTOR_ID, USER_ID, ACTION, DETAIL) "
                             "VALUES (%2, ?, ?, ?, ?)")
                  .arg(table, conn.dialect().now()),
              {actor_value(actor), user_id, action, detail.isEmpty() ? null_text() : QVariant(detail)});
}

void record_char_change(DbConnection& conn, const db_manager::TableSet& tables, const QString& actor, int char_id,
                        const QString& action, const QString& field, const QString& before,
                        const QString& after, const QString& reason) {
  // Empty texts are stored as NULL, which load relies on: a NULL field drops the before and after
  // part, and a NULL value is shown as "(없음)".
  const auto text = [](const QString& v) { return v.isEmpty() ? null_text() : QVariant(v); };
  const QString table = tables.char_audit;
  write_trace(conn, table,
              QStringLiteral("INSERT INTO %1 (AUDIT_DT, ACTOR_ID, CHAR_ID, ACTION, FIELD, BEFORE_VAL, AFTER_VAL, "
                             "REASON) VALUES (%2, ?, ?, ?, ?, ?, ?, ?)")
                  .arg(table, conn.dialect().now()),
              {actor_value(actor), char_id, action, text(field), text(before), text(after), text(reason)});
}

void set_missing_table_notice(MissingTableNotice notice) {
  Notices& n = notices();
  const QMutexLocker lock(&n.mutex);
  // An empty function brings back default_notice, because report_missing_table tests the handler
  // before using it.
  n.handler = std::move(notice);
}

void report_missing_table(const QString& table, const QString& text) {
  MissingTableNotice handler;
  {
    // The table is marked and the handler copied under the lock, but the handler is called after
    // the lock is released. QMutex is not recursive, so a handler that came back here or set a new
    // handler would otherwise deadlock. Of two threads reporting the same table, only the one that
    // inserts it goes on to the call.
    Notices& n = notices();
    const QMutexLocker lock(&n.mutex);
    if (n.reported.contains(table)) {
      return;
    }
    n.reported.insert(table);
    handler = n.handler ? n.handler : MissingTableNotice(default_notice);
  }
  handler(table, text);
}

QString missing_table_text(const QString& table) {
  return QStringLiteral("기록 테이블이 없습니다: %1\n"
                        "작업은 그대로 진행되지만 이 테이블이 만들어질 때까지 삭제·계정 변경 기록이 "
                        "남지 않습니다.\n데이터베이스 관리자에게 테이블 생성을 요청하세요.")
      .arg(table);
}

void reset_missing_table_notices() {
  Notices& n = notices();
  const QMutexLocker lock(&n.mutex);
  // Only the record of reported tables is emptied; an installed handler stays in place.
  n.reported.clear();
}

QList<Entry> load(DbConnection& conn, const db_manager::TableSet& tables, const QString& since) {
  const SqlDialect& d = conn.dialect();
  const QString dt = d.datetime_text(QStringLiteral("AUDIT_DT"));
  // The comparison is between texts, which works because the date is a prefix of the time:
  // "2024-05-01 00:00:00" sorts after "2024-05-01", so the whole first day is included.
  const QString where = since.isEmpty() ? QString() : QStringLiteral(" WHERE %1 >= ?").arg(dt);
  const QVariantList params = since.isEmpty() ? QVariantList{} : QVariantList{since};
  QList<Entry> out;

  QSqlQuery s = conn.exec(
      QStringLiteral("SELECT %1, ACTOR_ID, REASON, GROUP_ID, REPLACED_BY_GROUP_ID, CHAR_ID, "
                     "PRD_GRP_1, LOT_NO, WORKER_ID, %2, REP_VAL, VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, "
                     "VAL_6, VAL_7, VAL_8, VAL_9, VAL_10, AUDIT_ID FROM %3%4 ORDER BY AUDIT_ID")
          .arg(dt, d.datetime_text(QStringLiteral("MEASURE_DT")), tables.sample_audit, where),
      params);
  while (s.next()) {
    QStringList vals;
    // Positions 11 to 20 of the SELECT list are VAL_1 to VAL_10, so a column added before them
    // shifts this range. Unset values are left out: a sample with three values lists three
    // numbers.
    for (int i = 11; i < 21; ++i) {
      if (!s.value(i).isNull()) {
        vals << number_text(s.value(i));
      }
    }
    const QString detail =
        QStringLiteral("CHAR_ID=%1 PRD_GRP_1=%2 LOT_NO=%3 WORKER_ID=%4 MEASURE_DT=%5 REP_VAL=%6 "
                       "VALUES=[%7] REPLACED_BY_GROUP_ID=%8")
            .arg(text_of(s.value(5)), text_of(s.value(6)), text_of(s.value(7)), text_of(s.value(8)),
                 text_of(s.value(9)), number_text(s.value(10)), vals.join(QLatin1Char(',')),
                 text_of(s.value(4)));
    out.append({text_of(s.value(0)), QStringLiteral("SAMPLE"), text_of(s.value(1)),
                text_of(s.value(2)), text_of(s.value(3)), detail});
  }
  QSqlQuery a = conn.exec(QStringLiteral("SELECT %1, ACTOR_ID, ACTION, USER_ID, DETAIL FROM %2%3 "
                                         "ORDER BY AUDIT_ID")
                              .arg(dt, tables.account_audit, where),
                          params);
  while (a.next()) {
    out.append({text_of(a.value(0)), QStringLiteral("ACCOUNT"), text_of(a.value(1)),
                text_of(a.value(2)), text_of(a.value(3)), text_of(a.value(4))});
  }
  // Only this query tolerates a missing table; an error from the two queries above ends the
  // listing.
  try {
    QSqlQuery c = conn.exec(QStringLiteral("SELECT %1, ACTOR_ID, ACTION, CHAR_ID, FIELD, BEFORE_VAL, AFTER_VAL, "
                                           "REASON FROM %2%3 ORDER BY AUDIT_ID")
                                .arg(dt, tables.char_audit, where),
                            params);
    while (c.next()) {
      QString detail;
      if (!c.value(4).isNull()) {
        detail = QStringLiteral("%1: %2 → %3 ")
                     .arg(text_of(c.value(4)), c.value(5).isNull() ? QStringLiteral("(없음)") : text_of(c.value(5)),
                          c.value(6).isNull() ? QStringLiteral("(없음)") : text_of(c.value(6)));
      }
      detail += QStringLiteral("사유: %1").arg(text_of(c.value(7)));
      out.append({text_of(c.value(0)), QStringLiteral("CHAR"), text_of(c.value(1)), text_of(c.value(2)),
                  text_of(c.value(3)), detail});
    }
  } catch (const DbError& e) {
    // A SQL Server whose administrator has not added the table yet lists
    // the other traces.
    if (!e.is_missing_table()) {
      throw;
    }
  }
  // The fixed-width time text sorts chronologically. Times are whole seconds, so ties are common;
  // the stable sort then keeps the order of appending, with samples first, then accounts, then
  // characteristics, each by AUDIT_ID.
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry& x, const Entry& y) { return x.audit_dt < y.audit_dt; });
  return out;
}

}  // namespace audit_trail
