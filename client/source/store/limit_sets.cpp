/*
 * Computes control limits from a baseline of stored samples, keeps them as rows and reads them
 * back. compute() fetches the baseline and lets the chart code work out center and sigma; create()
 * stores that result after closing the set in force, and end() only closes. Both closings go
 * through end_open(), which finds the open set as the last one load() returns, so the sort order
 * there matters. The functions run several statements on the caller's connection and start no
 * transaction of their own.
 */
#include "store/limit_sets.h"

#include "base/spc_error.h"
#include "store/audit_trail.h"
#include "store/chart_data.h"
#include "store/data_logic.h"

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QSqlQuery>

namespace {

// A NULL becomes the empty string, which LimitSet uses for "not ended" and for absent text.
QString text_of(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// Twelve significant digits hide binary rounding in the audit text: 0.1 + 0.2 prints as 0.3.
QString number_text(double v) { return QString::number(v, 'g', 12); }

// A time stamp as a statement binds it: SQLite keeps time stamps as text.
QVariant bound_time(const DbConnection& conn, const QDateTime& at) {
  // The fixed width with the largest unit first makes comparing the texts the same as comparing
  // the times.
  return conn.engine() == Engine::Sqlite ? QVariant(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                                         : QVariant(at);
}

// The first 19 characters end at the seconds, so a fraction is dropped. Text that does not parse
// gives an invalid QDateTime.
QDateTime seconds_time(const QString& text) {
  return QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

namespace limit_sets {

// The order is shared by position with read_values() and null_columns(); a column added here has
// to be added in both. %3 carries two columns, BASE_FROM and BASE_TO, which makes 16 in all.
QString columns(const SqlDialect& d) {
  return QStringLiteral("SET_ID, CHAR_ID, CHART_TYPE, CENTER, SIGMA_WITHIN, R_CENTER, %1, %2, %3, END_REASON, "
                        "BASE_LAST_K, SUBGROUPS, EXCLUDED, REASON, CREATED_BY")
      .arg(d.datetime_text(QStringLiteral("EFFECTIVE_FROM")), d.datetime_text(QStringLiteral("ENDED_AT")),
           d.datetime_text(QStringLiteral("BASE_FROM")) + QStringLiteral(", ") +
               d.datetime_text(QStringLiteral("BASE_TO")));
}

QString null_columns(const QString& prefix) {
  // SET_ID, CHAR_ID, CHART_TYPE, CENTER, SIGMA_WITHIN, R_CENTER, the four
  // times as text, END_REASON, BASE_LAST_K, SUBGROUPS, EXCLUDED, REASON,
  // CREATED_BY.
  static const bool text[] = {false, false, true,  false, false, false, true, true,
                              true,  true,  true,  false, false, false, true, true};
  QStringList out;
  // The flags count from 0 but the names from 1: with the prefix L, text[2] (CHART_TYPE) yields a
  // text NULL named L3, and the last name is L16.
  for (int i = 0; i < 16; ++i) {
    out << QStringLiteral("%1 AS %2%3")
               .arg(text[i] ? QStringLiteral("CAST(NULL AS VARCHAR(1))") : QStringLiteral("NULL"), prefix)
               .arg(i + 1);
  }
  return out.join(QStringLiteral(", "));
}

// The offset lets a wider row carry a set behind other columns: with first = 5, SET_ID is read
// from column 5 and CREATED_BY from column 20.
LimitSet read_row(const QSqlQuery& q, int first) {
  return read_values([&](int i) { return q.value(first + i); });
}

// value() is asked twice for column 11, so it must give the same answer when called again. Times
// are cut to 19 characters, which drops fractions of a second.
LimitSet read_values(const std::function<QVariant(int)>& value) {
  LimitSet s;
  s.set_id = value(0).toLongLong();
  s.char_id = value(1).toInt();
  s.chart = spc_stats::chart_type_named(text_of(value(2)));
  s.center = value(3).toDouble();
  s.sigma_within = value(4).toDouble();
  s.r_center = optional_number(value(5));
  s.effective_from = text_of(value(6)).left(19);
  s.ended_at = text_of(value(7)).left(19);
  s.base_from = text_of(value(8)).left(19);
  s.base_to = text_of(value(9)).left(19);
  s.end_reason = text_of(value(10));
  // toInt would turn NULL into 0, and a date-range baseline would then look like one of "the last
  // 0".
  if (!value(11).isNull()) {
    s.base_last_k = value(11).toInt();
  }
  s.subgroups = value(12).toInt();
  s.excluded = value(13).toInt();
  s.reason = text_of(value(14));
  s.by = text_of(value(15));
  return s;
}

}  // namespace limit_sets

namespace {

using limit_sets::columns;
using limit_sets::read_row;

// The baseline's samples, oldest first, with the group ids of those whose
// event has a recorded cause.
QList<StoredSample> baseline_samples(DbConnection& conn, const db_manager::TableSet& t, int char_id,
                                     const limit_sets::Baseline& b) {
  // The condition and its parameters grow together, since they are bound by position.
  QString where = QStringLiteral("CHAR_ID = ?");
  QVariantList params{char_id};
  if (!b.last) {
    const QDate from = QDate::fromString(b.from, QStringLiteral("yyyy-MM-dd"));
    const QDate to = QDate::fromString(b.to, QStringLiteral("yyyy-MM-dd"));
    if (!from.isValid() || !to.isValid() || to < from) {
      throw SpcError(QStringLiteral("기간은 YYYY-MM-DD 형식으로, 시작일이 종료일보다 늦지 않게 지정하세요."));
    }
    where += QStringLiteral(" AND MEASURE_DT >= ? AND MEASURE_DT < ?");
    // The upper bound is the start of the day after `to`, and exclusive. A range from the 1st to
    // the 3rd runs up to but not including the 4th at 00:00, so a sample at 23:59:59.5 on the 3rd
    // still counts.
    params << bound_time(conn, from.startOfDay()) << bound_time(conn, to.addDays(1).startOfDay());
  }
  // A date range is capped too. As the query sorts newest first, a range with more samples than
  // the cap loses its oldest ones.
  const int limit = b.last ? *b.last : data_logic::MAX_RECENT_SAMPLES;
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(
          limit, QStringLiteral("GROUP_ID, %1, VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, VAL_6, VAL_7, VAL_8, VAL_9, "
                                "VAL_10, REP_VAL FROM %2 WHERE %3 ORDER BY MEASURE_DT DESC, GROUP_ID DESC")
                     .arg(conn.dialect().datetime_text(QStringLiteral("MEASURE_DT")), t.raw, where)),
      params);
  QList<StoredSample> out;
  while (q.next()) {
    StoredSample s;
    s.group_id = q.value(0).toLongLong();
    s.measure_dt = text_of(q.value(1)).left(19);
    // The ten values sit in columns 2 to 11, behind GROUP_ID and the time, which puts REP_VAL in
    // column 12.
    for (int i = 0; i < 10; ++i) {
      s.vals[static_cast<size_t>(i)] = optional_number(q.value(2 + i));
    }
    s.rep_val = optional_number(q.value(12));
    // Rows arrive newest first so that the row limit keeps the latest; prepending turns them back
    // to oldest first.
    out.prepend(s);
  }
  return out;
}

// The inner join drops events without a record, so an event still open does not exclude its
// sample. DISTINCT folds several records of one event into one id.
QSet<qint64> samples_with_cause(DbConnection& conn, const db_manager::TableSet& t, int char_id) {
  QSqlQuery q = conn.exec(QStringLiteral("SELECT DISTINCT e.GROUP_ID FROM %1 e JOIN %2 r ON r.EVENT_ID = e.EVENT_ID "
                                         "WHERE e.CHAR_ID = ?")
                              .arg(t.ooc_event, t.ooc_record),
                          {char_id});
  QSet<qint64> out;
  while (q.next()) {
    out.insert(q.value(0).toLongLong());
  }
  return out;
}

// Text of blanks alone counts as empty, and callers store the trimmed result.
QString required(const QString& text, const QString& what) {
  const QString t = text.trimmed();
  if (t.isEmpty()) {
    throw SpcError(QStringLiteral("%1을(를) 입력하세요.").arg(what));
  }
  return t;
}

// The set's summary goes in the first of the two text arguments when a set ends and in the second
// when one is made; the other stays empty.
void trace(DbConnection& conn, const db_manager::TableSet& t, const LimitSet& s, const QString& action,
           const QString& by, const QString& reason) {
  const QString what =
      QStringLiteral("SET_ID=%1 CL=%2 σ=%3").arg(s.set_id).arg(number_text(s.center), number_text(s.sigma_within));
  audit_trail::record_char_change(conn, t, by, s.char_id, action, QStringLiteral("LIMIT_SET"),
                                  action == audit_trail::ACTION_LIMIT_END ? what : QString(),
                                  action == audit_trail::ACTION_LIMIT_SET ? what : QString(), reason);
}

// Ends the set that is in force for char_id at `at`, if any.
std::optional<LimitSet> end_open(DbConnection& conn, const db_manager::TableSet& t, int char_id, const QDateTime& at,
                                 const QString& reason, const QString& by) {
  // Only the newest set can be open, because create() closes the previous one before it inserts. A
  // missing table reads as no sets and ends here as well.
  const QList<LimitSet> sets = limit_sets::load(conn, t, char_id);
  if (sets.isEmpty() || !sets.last().ended_at.isEmpty()) {
    return std::nullopt;
  }
  LimitSet s = sets.last();
  conn.exec(QStringLiteral("UPDATE %1 SET ENDED_AT = ?, END_REASON = ?, ENDED_BY = ? WHERE SET_ID = ?").arg(t.limit_set),
            {bound_time(conn, at), reason, by, s.set_id});
  // The copy is brought in line with the updated row, since end() hands it to its caller.
  s.ended_at = at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  s.end_reason = reason;
  trace(conn, t, s, audit_trail::ACTION_LIMIT_END, by, reason);
  return s;
}

}  // namespace

namespace limit_sets {

// The newest set comes last, with SET_ID deciding between equal start times.
// ControlPlan::current() and end_open() depend on this.
QList<LimitSet> load(DbConnection& conn, const db_manager::TableSet& t, int char_id) {
  QList<LimitSet> out;
  try {
    QSqlQuery q = conn.exec(QStringLiteral("SELECT %1 FROM %2 WHERE CHAR_ID = ? ORDER BY EFFECTIVE_FROM, SET_ID")
                                .arg(columns(conn.dialect()), t.limit_set),
                            {char_id});
    while (q.next()) {
      out.append(read_row(q, 0));
    }
  } catch (const DbError& e) {
    // Other errors have to get through: swallowed, they would make a characteristic with fixed
    // limits look as if it had none.
    if (!e.is_missing_table()) {
      throw;
    }
  }
  return out;
}

ControlPlan load_plan(DbConnection& conn, const db_manager::TableSet& t, int char_id) {
  ControlPlan p;
  p.sets = load(conn, t, char_id);
  // A separate try keeps the sets already loaded when only the interval table is missing.
  try {
    QSqlQuery q =
        conn.exec(QStringLiteral("SELECT INTERVAL_MIN FROM %1 WHERE CHAR_ID = ?").arg(t.char_interval), {char_id});
    if (q.next() && !q.value(0).isNull()) {
      p.interval_min = q.value(0).toInt();
    }
  } catch (const DbError& e) {
    if (!e.is_missing_table()) {
      throw;
    }
  }
  return p;
}

LimitSet compute(DbConnection& conn, const db_manager::TableSet& t, const CharRecord& c, const Baseline& b) {
  if (b.last && *b.last < 2) {
    throw SpcError(QStringLiteral("기준 부분군 수는 2 이상이어야 합니다."));
  }
  if (b.last) {
    data_logic::check_recent_limit(*b.last);
  }
  QList<StoredSample> samples = baseline_samples(conn, t, c.char_id, b);
  int excluded = 0;
  if (b.exclude_events) {
    // Exclusion happens after the fetch and the gap is not filled: with the last 25 asked for and
    // 3 of them with a cause, 22 remain and `excluded` is 3.
    const QSet<qint64> caused = samples_with_cause(conn, t, c.char_id);
    const qsizetype before = samples.size();
    samples.removeIf([&](const StoredSample& s) { return caused.contains(s.group_id); });
    excluded = static_cast<int>(before - samples.size());
  }
  const spc_stats::Chart chart = chart_data::compute(c, samples, {}, {});
  // Points are counted, not fetched samples, so rows that gave the chart no point do not help to
  // reach two.
  if (chart.points.size() < 2 || !chart.center || !chart.sigma_within) {
    throw SpcError(QStringLiteral("기준 샘플이 부족합니다: 관리한계를 계산하려면 값이 있는 샘플이 2개 이상 "
                                  "필요합니다 (찾은 샘플 %1개).")
                       .arg(chart.points.size()));
  }
  // Written as a negation so that a NaN sigma is refused along with zero.
  if (!(*chart.sigma_within > 0.0)) {
    throw SpcError(QStringLiteral("기준 샘플에 산포가 없어 관리한계를 계산할 수 없습니다 (σ = 0)."));
  }
  LimitSet s;
  s.char_id = c.char_id;
  s.chart = chart.type;
  s.center = *chart.center;
  s.sigma_within = *chart.sigma_within;
  s.r_center = chart.r_center;
  // The stored span is that of the points actually used, which can be narrower than the dates
  // asked for.
  s.base_from = chart.points.front().measure_dt;
  s.base_to = chart.points.back().measure_dt;
  s.base_last_k = b.last;
  s.subgroups = static_cast<int>(chart.points.size());
  s.excluded = excluded;
  return s;
}

LimitSet create(DbConnection& conn, const db_manager::TableSet& t, const CharRecord& c, const Baseline& b,
                const QString& reason_in, const QString& by_in) {
  const QString reason = required(reason_in, QStringLiteral("사유"));
  const QString by = required(by_in, QStringLiteral("사용자 ID"));
  // Computed before anything is written, so a baseline that is refused leaves the current set in
  // force.
  LimitSet s = compute(conn, t, c, b);
  // In force from the next whole second: a sample stored in the second the
  // set was made was judged without it and stays so.
  const QDateTime from = data_logic::server_now(conn).addSecs(1);
  // The old set ends at the same instant the new one starts, leaving neither gap nor overlap. If
  // the insert below fails, only the caller's rollback reopens the old set.
  end_open(conn, t, c.char_id, from, QStringLiteral("새 관리한계 설정"), by);
  // The values are bound by position, with EFFECTIVE_FROM last. An absent count is bound as a null
  // of type int, so the driver still learns the column's type.
  QSqlQuery q = conn.exec(
      conn.dialect().insert_returning_identity(
          QStringLiteral("INSERT INTO %1 (CHAR_ID, CHART_TYPE, CENTER, SIGMA_WITHIN, R_CENTER, BASE_FROM, BASE_TO, "
                         "BASE_LAST_K, SUBGROUPS, EXCLUDED, REASON, CREATED_BY, EFFECTIVE_FROM) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
              .arg(t.limit_set),
          QStringLiteral("SET_ID")),
      {c.char_id, spc_stats::chart_type_name(s.chart), s.center, s.sigma_within, number_or_null(s.r_center),
       bound_time(conn, seconds_time(s.base_from)), bound_time(conn, seconds_time(s.base_to)),
       s.base_last_k ? QVariant(*s.base_last_k) : QVariant(QMetaType(QMetaType::Int)), s.subgroups, s.excluded,
       reason, by, bound_time(conn, from)});
  // The id has to be read before trace(), which writes it into the audit entry.
  s.set_id = conn.dialect().read_identity(q);
  s.effective_from = from.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  s.reason = reason;
  s.by = by;
  trace(conn, t, s, audit_trail::ACTION_LIMIT_SET, by, reason);
  return s;
}

LimitSet end(DbConnection& conn, const db_manager::TableSet& t, int char_id, const QString& reason_in,
             const QString& by_in) {
  const QString reason = required(reason_in, QStringLiteral("사유"));
  const QString by = required(by_in, QStringLiteral("사용자 ID"));
  // As a set starts: from the next whole second.
  const std::optional<LimitSet> s = end_open(conn, t, char_id, data_logic::server_now(conn).addSecs(1), reason, by);
  // No row has been changed when this throws, as end_open() returns empty before its update.
  if (!s) {
    throw SpcError(QStringLiteral("특성 ID %1에 적용 중인 고정 관리한계가 없습니다.").arg(char_id));
  }
  return *s;
}

}  // namespace limit_sets
