// Characteristics and samples on a database.
#include "store/sql_store.h"

#include "store/audit_trail.h"
#include "store/chart_data.h"
#include "store/data_logic.h"
#include "store/limit_sets.h"
#include "store/product_groups.h"
#include "store/relay_actions.h"
#include "store/request_ledger.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

using data_logic::finite_rep;
using data_logic::today;

// delete_cycle_record reaches the day's first six samples.
constexpr int kDeletableCycles = 6;

QString text_or_empty(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// MEASURE_DT as text cut to the minute.
QString minute_text(const QVariant& v) {
  if (v.isNull()) {
    return {};
  }
  if (v.typeId() == QMetaType::QDateTime) {
    return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  }
  // Text in the form YYYY-MM-DDTHH:MM:SS.zzz gets a space for the T, and its first 16 characters
  // end after the minutes.
  return v.toString().replace(QLatin1Char('T'), QLatin1Char(' ')).left(16);
}

// MEASURE_DT as text cut to the second.
QString second_text(const QVariant& v) {
  if (v.isNull()) {
    return {};
  }
  if (v.typeId() == QMetaType::QDateTime) {
    return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  return v.toString().replace(QLatin1Char('T'), QLatin1Char(' ')).left(19);
}

// A reading of the server's clock as the driver hands it over.
QDateTime clock_reading(const QVariant& v) {
  if (v.typeId() == QMetaType::QDateTime) {
    return v.toDateTime();
  }
  const QString text = v.toString();
  const QDateTime with_ms = QDateTime::fromString(text.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  return with_ms.isValid() ? with_ms
                           : QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A time stamp as milliseconds of the wall clock (no time zone), enough to
// order the samples of a chart window. Read from the fields of the text or
// the driver's value, without a conversion to local time (which asks the C
// library for the time zone each time and would cost more than the rest of
// a save's reading).
qint64 wall_clock_ms(const QVariant& v) {
  QDate date;
  QTime time;
  if (v.typeId() == QMetaType::QDateTime) {
    const QDateTime dt = v.toDateTime();
    date = dt.date();
    time = dt.time();
  } else {
    // YYYY-MM-DD HH:MM:SS[.fff], as SQLite's clock and the window's text
    // (SqlDialect::datetime_ms_text) write it.
    const QString text = v.toString();
    const auto field = [&](int from, int n) { return QStringView(text).mid(from, n).toInt(); };
    date = QDate(field(0, 4), field(5, 2), field(8, 2));
    time = QTime(field(11, 2), field(14, 2), field(17, 2), text.size() >= 23 ? field(20, 3) : 0);
  }
  return date.toJulianDay() * 86'400'000LL + time.msecsSinceStartOfDay();
}

struct Limits {
  std::optional<double> usl;
  std::optional<double> lsl;
  std::optional<double> target;
  int sample_size = 1;
  bool use_weight_ref = false;
  // The server's clock, read with the master row: the sample's time stamp
  // and day (one reading, one round trip).
  QDateTime now;

  // The characteristic as a new sample is judged against it.
  CharRecord record(int char_id) const {
    CharRecord c;
    c.char_id = char_id;
    c.sample_size = sample_size;
    c.use_weight_ref = use_weight_ref;
    c.usl = usl;
    c.lsl = lsl;
    return c;
  }
};

// read_today_row reads these columns by position: 2 to 6 are the values, 7 is REP_VAL and 8 is
// GROUP_ID. Change both together.
QString today_columns() {
  return QStringLiteral(
      "g.LOT_NO, g.MEASURE_DT, r.VAL_1, r.VAL_2, r.VAL_3, r.VAL_4, r.VAL_5, r.REP_VAL, g.GROUP_ID");
}

// The day's samples of one characteristic. Where the dialect asks for it,
// the raw row's own copy of the date is matched too, so that the
// (CHAR_ID, MEASURE_DATE) index finds the day directly instead of walking the
// characteristic's whole history; both dates are always written together.
QString today_from(const SqlDialect& d, const db_manager::TableSet& t) {
  return QStringLiteral("%1 g JOIN %2 r ON g.GROUP_ID = r.GROUP_ID "
                        "WHERE r.CHAR_ID = ? AND g.MEASURE_DATE = ?%3")
      .arg(t.group, t.raw, d.match_raw_date() ? QStringLiteral(" AND r.MEASURE_DATE = ?") : QString());
}

// The parameters must follow the placeholders of today_from: the date is bound a second time
// exactly when that text has its third placeholder.
QVariantList today_params(const SqlDialect& d, int char_id, const QString& date) {
  QVariantList p{char_id, date};
  if (d.match_raw_date()) {
    p.append(date);
  }
  return p;
}

TodayRecord read_today_row(const QSqlQuery& q) {
  TodayRecord r;
  r.lot_no = text_or_empty(q.value(0));
  r.meas_dt = minute_text(q.value(1));
  for (int i = 0; i < 5; ++i) {
    r.vals[static_cast<size_t>(i)] = optional_number(q.value(2 + i));
  }
  r.rep_val = optional_number(q.value(7));
  r.group_id = q.value(8).toLongLong();
  return r;
}

QList<TodayRecord> query_today(DbConnection& conn, const db_manager::TableSet& t, int char_id, int limit,
                               bool newest_first) {
  const QString order = newest_first ? QStringLiteral("DESC") : QStringLiteral("ASC");
  // The limit applies after the sort, so DESC keeps the day's latest samples and ASC its first
  // ones. GROUP_ID settles equal time stamps, so the order is the same on each call.
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(limit, QStringLiteral("%1 FROM %2 ORDER BY g.MEASURE_DT %3, "
                                                      "g.GROUP_ID %3")
                                           .arg(today_columns(), today_from(conn.dialect(), t), order)),
      today_params(conn.dialect(), char_id, today()));
  QList<TodayRecord> out;
  while (q.next()) {
    out.append(read_today_row(q));
  }
  return out;
}

// GROUP_IDs of the day's first `count` samples of the characteristic, in
// cycle order.
QList<qint64> first_cycle_ids(DbConnection& conn, const db_manager::TableSet& t, int char_id, int count) {
  // Must sort as query_today does in ascending order. An index taken from load_today_cycles is
  // used to pick an id from this list, and another order would delete the wrong sample.
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(count, QStringLiteral("g.GROUP_ID FROM %1 ORDER BY g.MEASURE_DT ASC, "
                                                      "g.GROUP_ID ASC")
                                           .arg(today_from(conn.dialect(), t))),
      today_params(conn.dialect(), char_id, today()));
  QList<qint64> ids;
  while (q.next()) {
    ids.append(q.value(0).toLongLong());
  }
  return ids;
}

// The lot number to store: the given one as passed, or a generated one.
QString lot_number(DbConnection& conn, const db_manager::TableSet& t, int char_id,
                   const QString& prd_grp_1, const QString& date, const QString& lot_no) {
  // A lot number of spaces only counts as not given. Any other text is returned untrimmed.
  if (!lot_no.trimmed().isEmpty()) {
    return lot_no;
  }
  // The number is drawn on the caller's connection, inside the transaction that also stores the
  // sample using it.
  return data_logic::next_lot_number(conn, t, char_id, prd_grp_1, date);
}

// One sample of a chart window as read, with its full time stamp: where a
// new sample falls in it.
struct WindowSample {
  StoredSample sample;
  qint64 at = 0;  // wall_clock_ms of MEASURE_DT: the window's order
};

// The columns of a window sample as read from the raw table: MEASURE_DT as
// text with milliseconds (MEASURE_TXT), which the store reads without the
// driver making a local date-time of it.
QString window_select(const SqlDialect& d) {
  QStringList cols{QStringLiteral("GROUP_ID"),
                   d.datetime_ms_text(QStringLiteral("MEASURE_DT")) + QStringLiteral(" AS MEASURE_TXT")};
  for (int i = 1; i <= 10; ++i) {
    cols << QStringLiteral("VAL_%1").arg(i);
  }
  cols << QStringLiteral("REP_VAL");
  return cols.join(QStringLiteral(", "));
}

// The same columns by name, of the derived table `alias`.
QString window_columns(const QString& alias) {
  QStringList cols{QStringLiteral("GROUP_ID"), QStringLiteral("MEASURE_TXT")};
  for (int i = 1; i <= 10; ++i) {
    cols << QStringLiteral("VAL_%1").arg(i);
  }
  cols << QStringLiteral("REP_VAL");
  for (QString& c : cols) {
    c.prepend(alias + QLatin1Char('.'));
  }
  return cols.join(QStringLiteral(", "));
}

// A window sample from its columns in the order of window_select, value(i)
// being column i.
WindowSample window_sample(const std::function<QVariant(int)>& value) {
  WindowSample w;
  w.sample.group_id = value(0).toLongLong();
  const QVariant at = value(1);
  w.sample.measure_dt = second_text(at);
  w.at = wall_clock_ms(at);
  for (int i = 0; i < 10; ++i) {
    w.sample.vals[static_cast<size_t>(i)] = optional_number(value(2 + i));
  }
  w.sample.rep_val = optional_number(value(12));
  return w;
}

WindowSample read_window_sample(const QSqlQuery& q, int first) {
  return window_sample([&](int i) { return q.value(first + i); });
}

// The rows of a JSON array of arrays as PostgreSQL's json_agg writes them
// (null: no rows). A column's value is what the driver would hand over for
// it: null, a number or a text; a number that is not finite comes as the
// text PostgreSQL writes for it.
class PackedRows {
 public:
  explicit PackedRows(const QVariant& cell) {
    if (cell.isNull()) {
      return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(
        cell.typeId() == QMetaType::QByteArray ? cell.toByteArray() : cell.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
      throw SpcError(QStringLiteral("데이터베이스가 보낸 관리도 자료를 읽을 수 없습니다: %1").arg(error.errorString()));
    }
    rows_ = doc.array();
  }
  qsizetype size() const { return rows_.size(); }
  // Column i of row r.
  std::function<QVariant(int)> row(qsizetype r) const {
    return [row = rows_.at(r).toArray()](int i) -> QVariant {
      const QJsonValue v = row.at(i);
      if (v.isString()) {
        const QString t = v.toString();
        if (t == QLatin1String("Infinity")) {
          return std::numeric_limits<double>::infinity();
        }
        if (t == QLatin1String("-Infinity")) {
          return -std::numeric_limits<double>::infinity();
        }
        if (t == QLatin1String("NaN")) {
          return std::numeric_limits<double>::quiet_NaN();
        }
        return t;
      }
      return v.isNull() || v.isUndefined() ? QVariant() : v.toVariant();
    };
  }

 private:
  QJsonArray rows_;
};

// What a save reads before it writes, in one statement: the limits a new
// sample of the characteristic is stored with, the server's clock, the
// characteristic's newest `window` samples (newest first), through the
// (CHAR_ID, MEASURE_DT, GROUP_ID) index, and its limit sets (oldest first).
// Refused when the characteristic does not exist, is switched off or belongs
// to another product group than the one the sample is saved under.
struct MasterRow {
  Limits limits;
  QList<WindowSample> newest;
  QList<LimitSet> sets;
  QString replaced_date;  // kMasterReplacedDate, empty: none
};

// The master row's columns, whether the statement claimed the request id,
// then the kind of the joined row ('w': a sample of the window, 's': a
// limit set), the window's columns and the set's.
constexpr int kMasterClaimed = 8;
constexpr int kMasterId = 9;  // null: no such characteristic
// The day of the sample a re-measure replaces (that characteristic's); null
// when there is no such sample or no re-measure.
constexpr int kMasterReplacedDate = 10;
constexpr int kMasterKind = 11;
constexpr int kMasterWindow = kMasterKind + 1;
constexpr int kWindowColumns = 13;
constexpr int kMasterSet = kMasterWindow + kWindowColumns;

// The window's columns as NULLs of their types, for a limit set's row
// (MEASURE_TXT is text: SQL Server would otherwise take the union's column
// as int).
QString window_nulls() {
  QStringList out{QStringLiteral("NULL"), QStringLiteral("CAST(NULL AS VARCHAR(1))")};
  for (int i = 2; i < kWindowColumns; ++i) {
    out << QStringLiteral("NULL");
  }
  return out.join(QStringLiteral(", "));
}

// PostgreSQL hands the window and the sets over packed, each as one JSON
// array of rows (json_agg) in the master row itself: one row of a dozen
// columns instead of a row of 41 columns for every sample, whose fetching
// cost psqlODBC more than the rest of the save's reading. The other engines
// read the rows.
bool packed_window(const DbConnection& conn) { return conn.engine() == Engine::PostgreSql; }
constexpr int kPackedWindow = kMasterKind;
constexpr int kPackedSets = kMasterKind + 1;

// With claim, the statement takes its request id (request_ledger::claim_cte).
QSqlQuery master_query(DbConnection& conn, const db_manager::TableSet& t, int char_id, int window, bool with_sets,
                       const request_ledger::Folded* claim, std::optional<qint64> replaced) {
  const SqlDialect& d = conn.dialect();
  const QString newest = d.select_top(
      window, QStringLiteral("%1 FROM %2 WHERE CHAR_ID = ? ORDER BY MEASURE_DT DESC, GROUP_ID DESC")
                  .arg(window_select(d), t.raw));
  QVariantList params;
  if (claim) {
    params << request_ledger::claim_params(claim->id, claim->action);
  }
  if (replaced) {
    params << *replaced << char_id;
  }
  const QString with = claim ? QStringLiteral("WITH %1 ").arg(request_ledger::claim_cte(d, claim->table)) : QString();
  const QString head =
      QStringLiteral("SELECT m.USL, m.LSL, m.TARGET_VAL, m.PRD_GRP_1, m.IS_ACTIVE, m.SAMPLE_SIZE, %1, %2, k.CLAIMED, "
                     "m.CHAR_ID, %3")
          .arg(d.isnull(QStringLiteral("m.USE_WEIGHT_REFERENCE"), QStringLiteral("'N'")), d.measure_now(),
               replaced ? QStringLiteral("(SELECT MEASURE_DATE FROM %1 WHERE GROUP_ID = ? AND CHAR_ID = ?)").arg(t.raw)
                        : QStringLiteral("CAST(NULL AS VARCHAR(10))"));
  // One row at least, with or without the characteristic, so that the
  // claim is known either way.
  const QString from = QStringLiteral("FROM (SELECT %1 AS CLAIMED) k LEFT JOIN %2 m ON m.CHAR_ID = ?")
                           .arg(claim ? QStringLiteral("(SELECT COUNT(*) FROM c)") : QStringLiteral("0"), t.master);
  if (packed_window(conn)) {
    params << char_id;
    QString sets = QStringLiteral("CAST(NULL AS TEXT)");
    if (with_sets) {
      sets = QStringLiteral("(SELECT CAST(json_agg(json_build_array(%1)) AS TEXT) FROM %2 WHERE CHAR_ID = ?)")
                 .arg(limit_sets::columns(d), t.limit_set);
      params << char_id;
    }
    params << char_id;
    return conn.exec_planned(
        QStringLiteral("%1%2, (SELECT CAST(json_agg(json_build_array(%3) ORDER BY x.MEASURE_TXT DESC, x.GROUP_ID DESC) "
                       "AS TEXT) FROM (%4) x), %5 %6")
            .arg(with, head, window_columns(QStringLiteral("x")), newest, sets, from),
        params);
  }
  QString joined = QStringLiteral("SELECT 'w' AS ROW_KIND, %1, %2 FROM (%3) x")
                       .arg(window_columns(QStringLiteral("x")), limit_sets::null_columns(QStringLiteral("S_")), newest);
  params << char_id << char_id;
  if (with_sets) {
    joined += QStringLiteral(" UNION ALL SELECT 's', %1, %2 FROM %3 WHERE CHAR_ID = ?")
                  .arg(window_nulls(), limit_sets::columns(d), t.limit_set);
    params << char_id;
  }
  return conn.exec_planned(
      QStringLiteral("%1%2, w.* %3 LEFT JOIN (%4) w ON m.CHAR_ID IS NOT NULL ORDER BY w.MEASURE_TXT DESC, "
                     "w.GROUP_ID DESC")
          .arg(with, head, from, joined),
      params);
}

// With fold, the read claims its request id too (fold->claimed says whether
// it took it). A missing table leaves out what needs it: the claim (the
// caller claims the id as it does without a fold), then the limit sets (a
// database without them judges on moving limits).
MasterRow checked_master(DbConnection& conn, const db_manager::TableSet& t, int char_id, const QString& prd_grp_1,
                         int window, request_ledger::Folded* fold = nullptr,
                         std::optional<qint64> replaced = std::nullopt) {
  QSqlQuery q = [&] {
    if (fold) {
      try {
        return master_query(conn, t, char_id, window, true, fold, replaced);
      } catch (const DbError& e) {
        if (!e.is_missing_table()) {
          throw;
        }
      }
    }
    try {
      return master_query(conn, t, char_id, window, true, nullptr, replaced);
    } catch (const DbError& e) {
      if (!e.is_missing_table()) {
        throw;
      }
      return master_query(conn, t, char_id, window, false, nullptr, replaced);
    }
  }();
  if (!q.next()) {
    throw SpcError(QStringLiteral("특성 ID %1 은(는) 등록되지 않은 특성입니다.").arg(char_id));
  }
  if (fold) {
    fold->claimed = q.value(kMasterClaimed).toInt() == 1;
    if (!fold->claimed) {
      return {};  // the caller claims the id (and finds it taken)
    }
  }
  if (q.value(kMasterId).isNull()) {
    throw SpcError(QStringLiteral("특성 ID %1 은(는) 등록되지 않은 특성입니다.").arg(char_id));
  }
  if (text_or_empty(q.value(4)).trimmed() != QLatin1String("Y")) {
    throw SpcError(QStringLiteral("특성 ID %1 은(는) 사용이 중지된 특성입니다.").arg(char_id));
  }
  const QString group = text_or_empty(q.value(3)).trimmed();
  if (group != prd_grp_1) {
    throw SpcError(QStringLiteral("특성 ID %1 은(는) 제품군 '%2'의 특성이 아닙니다 (등록된 제품군: %3).")
                       .arg(char_id)
                       .arg(prd_grp_1, group));
  }
  MasterRow m;
  Limits& l = m.limits;
  l.usl = optional_number(q.value(0));
  l.lsl = optional_number(q.value(1));
  l.target = optional_number(q.value(2));
  // As the product group's list reads them (load_char_master).
  const int n = q.value(5).isNull() ? 0 : q.value(5).toInt();
  l.sample_size = n == 0 ? 1 : n;
  l.use_weight_ref = text_or_empty(q.value(6)) == QLatin1String("Y");
  m.replaced_date = text_or_empty(q.value(kMasterReplacedDate)).trimmed();
  l.now = clock_reading(q.value(7));
  if (!l.now.isValid()) {
    throw SpcError(QStringLiteral("서버 시각을 읽을 수 없습니다."));
  }
  if (packed_window(conn)) {
    const PackedRows window(q.value(kPackedWindow));
    for (qsizetype i = 0; i < window.size(); ++i) {
      m.newest.append(window_sample(window.row(i)));
    }
    const PackedRows sets(q.value(kPackedSets));
    for (qsizetype i = 0; i < sets.size(); ++i) {
      m.sets.append(limit_sets::read_values(sets.row(i)));
    }
  } else {
    do {
      const QString kind = text_or_empty(q.value(kMasterKind));
      if (kind == QLatin1String("w")) {
        m.newest.append(read_window_sample(q, kMasterWindow));
      } else if (kind == QLatin1String("s")) {
        m.sets.append(limit_sets::read_row(q, kMasterSet));
      }
    } while (q.next());
  }
  std::sort(m.sets.begin(), m.sets.end(), [](const LimitSet& a, const LimitSet& b) {
    return a.effective_from != b.effective_from ? a.effective_from < b.effective_from : a.set_id < b.set_id;
  });
  return m;
}

// The chart window as it reads once the new sample is stored and the
// replaced one (if any) deleted, oldest first: the newest `size` of the
// samples read before, without the replaced one, with the new one in its
// place by (MEASURE_DT, GROUP_ID); the newest GROUP_ID is the new sample's.
// `newest` holds one sample more than the window, for the replaced one.
QList<StoredSample> window_after(QList<WindowSample> newest, std::optional<qint64> replaced, WindowSample added,
                                 int size) {
  newest.removeIf([&](const WindowSample& w) { return replaced && w.sample.group_id == *replaced; });
  const auto later = [](const WindowSample& a, const WindowSample& b) {
    return a.at != b.at ? a.at > b.at : a.sample.group_id > b.sample.group_id;
  };
  const auto at = std::lower_bound(newest.begin(), newest.end(), added, later);
  newest.insert(at, added);
  QList<StoredSample> out;
  for (int i = 0; i < std::min<int>(size, newest.size()); ++i) {
    out.prepend(newest.at(i).sample);
  }
  return out;
}

// The newest `limit` samples of the characteristic, oldest first. The raw
// row carries the group id and the time stamp itself, so the (CHAR_ID,
// MEASURE_DT, GROUP_ID) index answers this without a join or a sort,
// however long the characteristic's history is.
QList<StoredSample> recent_samples(DbConnection& conn, const db_manager::TableSet& t, int char_id, int limit) {
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(limit, QStringLiteral("%1 FROM %2 WHERE CHAR_ID = ? "
                                                      "ORDER BY MEASURE_DT DESC, GROUP_ID DESC")
                                           .arg(window_select(conn.dialect()), t.raw)),
      {char_id});
  QList<StoredSample> out;
  while (q.next()) {
    out.prepend(read_window_sample(q, 0).sample);
  }
  return out;
}

QString event_table_missing_text(const QString& table) {
  return QStringLiteral("이상 이벤트 테이블이 없습니다: %1\n"
                        "측정값은 저장되지만 규격 이탈·관리도 규칙 위반 이벤트는 기록되지 않습니다.\n"
                        "데이터베이스 관리자에게 테이블 생성을 요청하세요.")
      .arg(table);
}

using MeasureTime = SqlStore::MeasureTime;

// A time stamp as the insert binds it: SQLite keeps time stamps as text in
// the form its clock writes them.
QVariant bound_time(const DbConnection& conn, const QDateTime& at) {
  return conn.engine() == Engine::Sqlite ? QVariant(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                                         : QVariant(at);
}

// A sample measured now: MEASURE_DT, MEASURE_DATE and the lot's day from
// one reading of the server's clock (a save in the first moments after
// midnight belongs wholly to the new day).
MeasureTime server_time(const DbConnection& conn, const QDateTime& now) {
  return {now.toString(QStringLiteral("yyyy-MM-dd")), bound_time(conn, now)};
}

// A station's time of measurement (YYYY-MM-DD HH:MM:SS), checked against the
// server's clock: at most five minutes ahead, at most max_age_days old.
MeasureTime station_time(const DbConnection& conn, const QString& measured_at, int max_age_days,
                         const QDateTime& now) {
  const QDateTime at = QDateTime::fromString(measured_at, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!at.isValid()) {
    throw SpcError(QStringLiteral("측정 시각은 YYYY-MM-DD HH:MM:SS 형식이어야 합니다: %1").arg(measured_at));
  }
  if (at > now.addSecs(5 * 60)) {
    throw SpcError(QStringLiteral("측정 시각 %1이(가) 서버 시각(%2)보다 5분 넘게 앞섭니다.")
                       .arg(measured_at, now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
  }
  if (at < now.addDays(-max_age_days)) {
    throw SpcError(QStringLiteral("측정 시각 %1이(가) %2일보다 오래되어 저장할 수 없습니다.")
                       .arg(measured_at)
                       .arg(max_age_days));
  }
  return {at.toString(QStringLiteral("yyyy-MM-dd")), bound_time(conn, at)};
}

qint64 insert_group(DbConnection& conn, const db_manager::TableSet& t, const MeasureTime& when,
                    const QString& lot_no, const QString& worker_id, const QString& memo,
                    const QString& prd_grp_1, const std::optional<QString>& prod) {
  const SqlDialect& d = conn.dialect();
  QVariantList params{when.date, when.at};
  params << lot_no << worker_id << memo << prd_grp_1 << (prod ? QVariant(*prod) : null_text());
  QSqlQuery q = conn.exec(
      d.insert_returning_identity(
          QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, MEMO, "
                         "PRD_GRP_1, PROD) VALUES (?, ?, ?, ?, ?, ?, ?)")
              .arg(t.group),
          QStringLiteral("GROUP_ID")),
      params);
  return d.read_identity(q);
}

void insert_raw(DbConnection& conn, const db_manager::TableSet& t, qint64 group_id, int char_id,
                const MeasureTime& when, const Limits& limits, const QVariantList& values, double rep_val) {
  QVariantList params{group_id, char_id, when.date, when.at};
  params << number_or_null(limits.usl) << number_or_null(limits.lsl) << number_or_null(limits.target);
  for (int i = 0; i < 10; ++i) {
    params.append(i < values.size() ? number_or_null(data_logic::entry_value(values.at(i))) : null_number());
  }
  params.append(rep_val);
  conn.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, USL, LSL, "
                           "TARGET_VAL, VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, VAL_6, VAL_7, VAL_8, "
                           "VAL_9, VAL_10, REP_VAL) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .arg(t.raw),
            params);
}

// The sample just stored as its chart window holds it.
WindowSample new_window_sample(qint64 group_id, const MeasureTime& when, const QVariantList& values, double rep) {
  WindowSample w;
  w.sample.group_id = group_id;
  w.sample.measure_dt = second_text(when.at);
  w.at = wall_clock_ms(when.at);
  for (int i = 0; i < 10 && i < values.size(); ++i) {
    w.sample.vals[static_cast<size_t>(i)] = data_logic::entry_value(values.at(i));
  }
  w.sample.rep_val = rep;
  return w;
}

// Gives nullopt both when the pair has no row and when its REF_VAL is null, so callers can't tell
// the two apart.
std::optional<double> select_reference(DbConnection& conn, const db_manager::TableSet& t,
                                       const QString& prod, int char_id) {
  QSqlQuery q = conn.exec(QStringLiteral("SELECT REF_VAL FROM %1 WHERE PROD = ? AND CHAR_ID = ?").arg(t.wref),
                          {prod, char_id});
  if (!q.next()) {
    return std::nullopt;
  }
  return optional_number(q.value(0));
}

// The texts of a sample as stored: the product group trimmed, the others
// as passed; all checked for control characters and against their columns.
struct SampleTexts {
  QString prd_grp_1;
  QString worker_id;
  QString lot_no;
  QString memo;
  std::optional<QString> prod;
};

SampleTexts clean_texts(const QString& prd_grp_1, const QString& worker_id, const QString& lot_no,
                        const QString& memo, const std::optional<QString>& prod) {
  SampleTexts t{data_logic::clean_group(prd_grp_1), worker_id, lot_no, memo, prod};
  data_logic::check_sample_texts(t.prd_grp_1, t.worker_id, t.lot_no, t.memo, t.prod);
  return t;
}

// The place of a sample in its chart window until it has a GROUP_ID: after
// every stored one.
constexpr qint64 kNewSample = std::numeric_limits<qint64>::max();

// PostgreSQL: the lot, both rows and the event in one statement (data-
// modifying WITH), for a typed lot, or once the day has a lot counter and
// the number it moves on to is free. None when the counter is not there yet
// or the number is taken: nothing was written then (the counter may have
// moved past a taken number), and the save goes one statement at a time.
// With a claimed fold, the statement records the answer too: the template
// with the lot, the GROUP_ID and the event id the statement made. With
// row.replaced (a re-measure), it traces the replaced sample and deletes it
// (Written::replaced_done).
std::optional<SqlStore::Written> write_in_one_statement(DbConnection& conn, const db_manager::TableSet& t,
                                                        int char_id, const MeasureTime& when,
                                                        const SqlStore::SampleRow& row, const SampleVerdict& v,
                                                        request_ledger::Folded* fold,
                                                        const QJsonObject& answer_template) {
  const SqlDialect& d = conn.dialect();
  QVariantList params;
  QString lot;
  if (row.lot_no.trimmed().isEmpty()) {
    // As data_logic::next_lot_number draws it, on the path it takes most.
    // The check that the number is free is a subquery of its own, run for
    // the one number drawn (the lot index answers it on current
    // statistics); the group row's date is left out, the raw row's is the
    // same. As an anti-join (NOT EXISTS), the plan kept for the prepared
    // statement, when made on statistics that lag behind the tables (a new
    // database's first busy minutes), joined every sample of the day with
    // every sample of the characteristic that day before it looked at the
    // number: a cost that grew with the square of the day's samples (a
    // second per save at 3,000).
    params << row.prd_grp_1 << char_id << when.date;
    params << data_logic::lot_prefix(row.prd_grp_1, when.date);
    params << row.prd_grp_1 << char_id << when.date;
    lot = QStringLiteral(
              "n AS (UPDATE %1 SET LAST_NO = LAST_NO + 1 WHERE PRD_GRP_1 = ? AND CHAR_ID = ? AND MEASURE_DATE = ? "
              "RETURNING LAST_NO), "
              "l AS (SELECT CAST(? AS VARCHAR) || CASE WHEN n.LAST_NO < 10 THEN '0' ELSE '' END || "
              "CAST(n.LAST_NO AS VARCHAR) AS LOT_NO FROM n), "
              "f AS (SELECT l.LOT_NO FROM l WHERE (SELECT 1 FROM %2 g JOIN %3 r ON g.GROUP_ID = r.GROUP_ID "
              "WHERE g.LOT_NO = l.LOT_NO AND g.PRD_GRP_1 = ? AND r.CHAR_ID = ? AND r.MEASURE_DATE = ? LIMIT 1) "
              "IS NULL), ")
              .arg(t.lot_counter, t.group, t.raw);
  } else {
    params << row.lot_no;
    lot = QStringLiteral("f AS (SELECT CAST(? AS VARCHAR) AS LOT_NO), ");
  }
  params << when.date << when.at << row.worker_id << row.memo << row.prd_grp_1
         << (row.prod ? QVariant(*row.prod) : null_text());
  params << char_id << when.date << when.at << number_or_null(row.usl) << number_or_null(row.lsl)
         << number_or_null(row.target);
  for (int i = 0; i < 10; ++i) {
    params.append(i < row.values.size() ? number_or_null(data_logic::entry_value(row.values.at(i))) : null_number());
  }
  params << row.rep;
  params << char_id << v.event_kind << ooc::rules_text(v.rules) << (v.event_kind.isEmpty() ? 0 : 1);
  QString replacing;
  if (row.replaced) {
    // Only once the new sample is written (g has its row).
    replacing = QStringLiteral(", t AS (%1 AND EXISTS (SELECT 1 FROM g)), "
                               "dr AS (DELETE FROM %2 WHERE GROUP_ID = ? AND EXISTS (SELECT 1 FROM g)), "
                               "dg AS (DELETE FROM %3 WHERE GROUP_ID = ? AND EXISTS (SELECT 1 FROM g))")
                    .arg(audit_trail::sample_replaced_insert(d, t, QStringLiteral("(SELECT GROUP_ID FROM g)")),
                         t.raw, t.group);
    params << audit_trail::sample_replaced_params(row.actor) << *row.replaced << *row.replaced << *row.replaced;
  }
  const bool answers = fold && fold->claimed;
  QString answer;
  if (answers) {
    answer = QStringLiteral(", ") +
             request_ledger::answer_cte(
                 t.request, QStringLiteral("g"),
                 {{{QStringLiteral("lot_no")}, QStringLiteral("g.LOT_NO")},
                  {{QStringLiteral("verdict"), QStringLiteral("group_id")}, QStringLiteral("g.GROUP_ID")},
                  {{QStringLiteral("verdict"), QStringLiteral("event_id")},
                   QStringLiteral("COALESCE((SELECT EVENT_ID FROM e), 0)")}});
    params << request_ledger::answer_params(fold->id, answer_template);
  }
  QSqlQuery q = conn.exec_planned(
      QStringLiteral(
          "WITH %1"
          "g AS (INSERT INTO %2 (MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, MEMO, PRD_GRP_1, PROD) "
          "SELECT ?, ?, f.LOT_NO, ?, ?, ?, ? FROM f RETURNING GROUP_ID, LOT_NO), "
          "r AS (INSERT INTO %3 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, USL, LSL, TARGET_VAL, VAL_1, VAL_2, "
          "VAL_3, VAL_4, VAL_5, VAL_6, VAL_7, VAL_8, VAL_9, VAL_10, REP_VAL) "
          "SELECT g.GROUP_ID, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? FROM g), "
          "e AS (INSERT INTO %4 (GROUP_ID, CHAR_ID, EVENT_KIND, RULES, CREATED_DT) "
          "SELECT g.GROUP_ID, ?, ?, ?, %5 FROM g WHERE ? = 1 RETURNING EVENT_ID)%8%6 "
          "SELECT g.GROUP_ID, g.LOT_NO, (SELECT EVENT_ID FROM e), %7 FROM g")
          .arg(lot, t.group, t.raw, t.ooc_event, d.now(), answer,
               answers ? QStringLiteral("(SELECT COUNT(*) FROM a)") : QStringLiteral("0"), replacing),
      params);
  if (!q.next()) {
    return std::nullopt;
  }
  if (answers) {
    fold->answered = q.value(3).toInt() == 1;
  }
  SqlStore::Written w;
  w.group_id = q.value(0).toLongLong();
  w.lot = q.value(1).toString();
  w.replaced_done = row.replaced.has_value();
  w.event_id = q.value(2).isNull() ? 0 : q.value(2).toLongLong();
  return w;
}

}  // namespace

SqlStore::SqlStore(db_manager::ConnectionSource source, db_manager::TableSet tables, QString actor,
                   std::function<void()> discard)
    : source_(std::move(source)), tables_(std::move(tables)), discard_(std::move(discard)) {
  set_actor(actor);
}

namespace {

// The master's columns of a characteristic as read_char reads them, then
// IS_ACTIVE.
QString char_columns(const SqlDialect& d) {
  return QStringLiteral("CHAR_ID, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, COLLECT_TYPE, USL, LSL, TARGET_VAL, UNIT, "
                        "%1 AS USE_WEIGHT_REFERENCE, IS_ACTIVE")
      .arg(d.isnull(QStringLiteral("USE_WEIGHT_REFERENCE"), QStringLiteral("'N'")));
}

// A characteristic as the station uses it: no sample size is 1, no collect
// type MANUAL.
CharRecord read_char(const QSqlQuery& q) {
  CharRecord c;
  c.char_id = q.value(0).toInt();
  c.char_type = text_or_empty(q.value(1));
  c.char_name = text_or_empty(q.value(2));
  const int n = q.value(3).isNull() ? 0 : q.value(3).toInt();
  c.sample_size = n == 0 ? 1 : n;
  const QString ct = text_or_empty(q.value(4));
  c.collect_type = ct.isEmpty() ? QStringLiteral("MANUAL") : ct;
  c.usl = optional_number(q.value(5));
  c.lsl = optional_number(q.value(6));
  c.target = optional_number(q.value(7));
  c.unit = text_or_empty(q.value(8));
  c.use_weight_ref = text_or_empty(q.value(9)) == QLatin1String("Y");
  return c;
}

}  // namespace

QList<CharRecord> SqlStore::load_char_master(const QString& prd_grp_1) {
  QList<CharRecord> out;
  DbConnection conn = connection();
  QSqlQuery q = conn.exec(QStringLiteral("SELECT %1 FROM %2 WHERE PRD_GRP_1 = ? AND IS_ACTIVE = 'Y' "
                                         "ORDER BY CHAR_TYPE, CHAR_ID")
                              .arg(char_columns(conn.dialect()), tables_.master),
                          {prd_grp_1});
  while (q.next()) {
    out.append(read_char(q));
  }
  return out;
}

QStringList SqlStore::load_product_groups() {
  DbConnection conn = connection();
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT DISTINCT PRD_GRP_1 FROM %1 WHERE IS_ACTIVE = 'Y' AND PRD_GRP_1 IS NOT NULL")
          .arg(tables_.master));
  QStringList values;
  while (q.next()) {
    values.append(text_or_empty(q.value(0)));
  }
  return product_groups::from_master(values);
}

// The master row is read as the product group's list reads it, so both give
// the same record with the same defaults.
std::optional<CharRecord> SqlStore::load_char_record(int char_id) {
  bool active = false;
  std::optional<CharRecord> c = load_any_char_record(char_id, &active);
  return active ? c : std::nullopt;
}

std::optional<CharRecord> SqlStore::load_any_char_record(int char_id, bool* active) {
  DbConnection conn = connection();
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT %1 FROM %2 WHERE CHAR_ID = ?").arg(char_columns(conn.dialect()), tables_.master),
      {char_id});
  if (!q.next()) {
    return std::nullopt;
  }
  if (active) {
    *active = text_or_empty(q.value(10)) == QLatin1String("Y");
  }
  return read_char(q);
}

QList<TodayRecord> SqlStore::load_today_records(int char_id) {
  DbConnection conn = connection();
  return query_today(conn, tables_, char_id, 10, true);
}

QList<TodayRecord> SqlStore::load_today_cycles(int char_id) {
  DbConnection conn = connection();
  return query_today(conn, tables_, char_id, 5, false);
}

QList<StoredSample> SqlStore::load_recent_samples(int char_id, int limit) {
  data_logic::check_recent_limit(limit);
  DbConnection conn = connection();
  return recent_samples(conn, tables_, char_id, limit);
}

SampleVerdict SqlStore::judge(const CharRecord& c, const QVariantList& values, double rep,
                              const QList<StoredSample>& window, const QList<LimitSet>& sets) const {
  const spc_stats::Chart chart = chart_data::compute(c, window, settings_.chart_tests, sets);
  return sample_verdict::judge(c, values, rep, kNewSample, chart);
}

SqlStore::Written SqlStore::write_sample(DbConnection& conn, int char_id, const MeasureTime& when,
                                         const SampleRow& row, const SampleVerdict& v, request_ledger::Folded* fold,
                                         const QJsonObject& answer_template) {
  if (conn.engine() == Engine::PostgreSql) {
    try {
      if (const auto written =
              write_in_one_statement(conn, tables_, char_id, when, row, v, fold, answer_template)) {
        return *written;
      }
    } catch (const DbError& e) {
      // Without the lot counter or the event table: one statement at a time.
      if (!e.is_missing_table()) {
        throw;
      }
    }
  }
  Written w;
  // The lot is drawn on the day the sample was measured.
  w.lot = lot_number(conn, tables_, char_id, row.prd_grp_1, when.date, row.lot_no);
  w.group_id = insert_group(conn, tables_, when, w.lot, row.worker_id, row.memo, row.prd_grp_1, row.prod);
  Limits limits;
  limits.usl = row.usl;
  limits.lsl = row.lsl;
  limits.target = row.target;
  insert_raw(conn, tables_, w.group_id, char_id, when, limits, row.values, row.rep);
  w.event_id = new_event(conn, w.group_id, char_id, v);
  return w;
}

qint64 SqlStore::new_event(DbConnection& conn, qint64 group_id, int char_id, const SampleVerdict& v) {
  if (v.event_kind.isEmpty()) {
    return 0;
  }
  try {
    return event_for(conn, tables_, group_id, char_id, v.event_kind, v.rules, true);
  } catch (const DbError& e) {
    // A database whose administrator has not added the event tables yet
    // stores the sample all the same.
    if (!e.is_missing_table()) {
      throw;
    }
    audit_trail::report_missing_table(tables_.ooc_event, event_table_missing_text(tables_.ooc_event));
  }
  return 0;
}

ControlPlan SqlStore::load_control_plan(int char_id) {
  DbConnection conn = connection();
  return limit_sets::load_plan(conn, tables_, char_id);
}

QList<CharGroup> SqlStore::find_all_char_ids_by_name(const QString& char_name) {
  QList<CharGroup> out;
  DbConnection conn = connection();
  QSqlQuery q = conn.exec(QStringLiteral("SELECT CHAR_ID, PRD_GRP_1 FROM %1 WHERE CHAR_NAME = ? "
                                         "AND IS_ACTIVE = 'Y' ORDER BY PRD_GRP_1")
                              .arg(tables_.master),
                          {char_name});
  while (q.next()) {
    // Trimmed so that padding around the stored group doesn't reach the caller.
    out.append({q.value(0).toInt(), text_or_empty(q.value(1)).trimmed()});
  }
  return out;
}

QJsonValue SqlStore::once(const QString& request_id, const QString& action,
                          const std::function<QJsonValue(DbConnection&)>& change) {
  return run_once(request_id, action, [&](DbConnection& conn, request_ledger::Folded*) { return change(conn); },
                  false);
}

QJsonValue SqlStore::once_folding(const QString& request_id, const QString& action,
                                  const std::function<QJsonValue(DbConnection&, request_ledger::Folded*)>& change) {
  return run_once(request_id, action, change, true);
}

QJsonValue SqlStore::run_once(const QString& request_id, const QString& action,
                              const std::function<QJsonValue(DbConnection&, request_ledger::Folded*)>& change,
                              bool fold) {
  // A second round only after a commit whose outcome was unknown and that
  // turned out not to have happened.
  for (int round = 0;; ++round) {
    QJsonValue answer;
    bool tracked = false;
    bool answered = false;
    {
      DbConnection conn = connection();
      Transaction tx(conn);
      if (!request_id.isEmpty() && fold && conn.engine() == Engine::PostgreSql) {
        request_ledger::Folded f{tables_.request, request_id, action};
        answer = change(conn, &f);
        tracked = f.claimed;
        answered = f.answered;
      }
      if (!tracked) {
        if (!request_id.isEmpty()) {
          const request_ledger::Claimed c = request_ledger::claim(conn, tables_.request, request_id, action);
          if (c.state == request_ledger::Claim::Known) {
            return c.answer;  // nothing changed; the transaction rolls back
          }
          tracked = c.state == request_ledger::Claim::New;
        }
        answer = change(conn, nullptr);
      }
      if (tracked && !answered) {
        request_ledger::record_answer(conn, tables_.request, request_id, answer);
      }
      try {
        tx.commit();
        if (tracked) {
          request_ledger::prune(conn, tables_.request, settings_.request_retention_days);
        }
        return answer;
      } catch (const DbError&) {
        if (!tracked || round > 0) {
          throw;
        }
      }
    }
    // The connection broke during the commit: whether the server committed
    // is known only to the server. A new connection asks it.
    after_failure();
    DbConnection again = connection();
    if (const auto stored = request_ledger::find(again, tables_.request, request_id, action)) {
      return *stored;
    }
  }
}

QJsonObject SqlStore::store_sample(DbConnection& conn, int char_id, const QVariantList& values, double rep,
                                   const QString& prd_grp_1, const QString& worker_id, const QString& lot_no,
                                   const QString& memo, const std::optional<QString>& prod,
                                   const QString& measured_at, std::optional<qint64> replaced_group_id,
                                   request_ledger::Folded* fold) {
  const MasterRow master =
      checked_master(conn, tables_, char_id, prd_grp_1, settings_.chart_subgroups + 1, fold, replaced_group_id);
  if (fold && !fold->claimed) {
    return {};
  }
  const Limits& limits = master.limits;
  data_logic::check_plausible(values, limits.usl, limits.lsl);
  const MeasureTime when = measured_at.isEmpty()
                               ? server_time(conn, limits.now)
                               : station_time(conn, measured_at, settings_.outbox_max_age_days, limits.now);
  if (replaced_group_id) {
    // The sample a re-measure replaces: the same characteristic's, the same day's.
    if (master.replaced_date.isEmpty()) {
      throw SpcError(QStringLiteral("바꿀 측정값이 없습니다 (GROUP_ID %1). 다른 곳에서 이미 바뀌었을 수 있습니다. "
                                    "오늘 기록을 다시 불러온 뒤 재측정하세요.")
                         .arg(*replaced_group_id));
    }
    if (master.replaced_date != when.date) {
      throw SpcError(QStringLiteral("%1에 저장된 측정값은 오늘(%2) 재측정으로 바꿀 수 없습니다.")
                         .arg(master.replaced_date, when.date));
    }
  }
  // Judged before it is written, on the chart the operator sees next: with
  // the new sample, without the replaced one.
  SampleVerdict v =
      judge(limits.record(char_id), values, rep,
            window_after(master.newest, replaced_group_id, new_window_sample(kNewSample, when, values, rep),
                         settings_.chart_subgroups),
            master.sets);
  const auto answer = [&](const QString& lot, const SampleVerdict& verdict) {
    return QJsonObject{{QStringLiteral("rep_val"), rep},
                       {QStringLiteral("lot_no"), lot},
                       {QStringLiteral("verdict"), verdict.to_json()}};
  };
  const Written w = write_sample(conn, char_id, when,
                                 {prd_grp_1, worker_id, lot_no, memo, prod, limits.usl, limits.lsl, limits.target,
                                  values, rep, replaced_group_id, actor()},
                                 v, fold, fold ? answer(QString(), v) : QJsonObject());
  v.group_id = w.group_id;
  v.event_id = w.event_id;
  if (replaced_group_id && !w.replaced_done) {
    audit_trail::record_sample_replaced(conn, tables_, actor(), *replaced_group_id, w.group_id);
    conn.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID = ?").arg(tables_.raw), {*replaced_group_id});
    conn.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID = ?").arg(tables_.group), {*replaced_group_id});
  }
  return answer(w.lot, v);
}

std::pair<double, QString> SqlStore::save_measurement(int char_id, const QString& prd_grp_1,
                                                      const QString& worker_id,
                                                      const QVariantList& values, const QString& lot_no,
                                                      const QString& memo,
                                                      const std::optional<QString>& prod,
                                                      const QString& request_id,
                                                      const QString& measured_at) {
  verdict_.reset();
  const SampleTexts texts = clean_texts(prd_grp_1, worker_id, lot_no, memo, prod);
  const double rep = data_logic::checked_rep_val(values);
  const QJsonObject answer =
      once_folding(request_id, QLatin1String(relay_actions::SAVE_MEASUREMENT),
                   [&](DbConnection& conn, request_ledger::Folded* fold) {
        return store_sample(conn, char_id, values, rep, texts.prd_grp_1, texts.worker_id, texts.lot_no, texts.memo,
                            texts.prod, measured_at, std::nullopt, fold);
      }).toObject();
  take_verdict(answer);
  return {answer.value(QStringLiteral("rep_val")).toDouble(), answer.value(QStringLiteral("lot_no")).toString()};
}

std::pair<double, QString> SqlStore::save_replacing(int char_id, const QString& prd_grp_1, const QString& worker_id,
                                                    const QVariantList& values, const QString& lot_no,
                                                    const QString& memo, qint64 replaced_group_id,
                                                    const QString& request_id) {
  verdict_.reset();
  const SampleTexts texts = clean_texts(prd_grp_1, worker_id, lot_no, memo, std::nullopt);
  const double rep = data_logic::checked_rep_val(values);
  const QJsonObject answer =
      once_folding(request_id, QLatin1String(relay_actions::SAVE_REPLACING),
                   [&](DbConnection& conn, request_ledger::Folded* fold) {
        return store_sample(conn, char_id, values, rep, texts.prd_grp_1, texts.worker_id, texts.lot_no, texts.memo,
                            std::nullopt, QString(), replaced_group_id, fold);
      }).toObject();
  take_verdict(answer);
  return {answer.value(QStringLiteral("rep_val")).toDouble(), answer.value(QStringLiteral("lot_no")).toString()};
}

// The day's cycles are the characteristic's, whatever the product group.
void SqlStore::delete_cycle_record(int char_id, const QString& /*prd_grp_1*/, int cycle_index,
                                   std::optional<qint64> replaced_by_group_id,
                                   const QString& request_id) {
  // The request id matters here because positions shift after a delete. With ids 11, 12, 13, index
  // 1 removes 12; the same call repeated without an id would remove 13.
  once(request_id, QLatin1String(relay_actions::DELETE_CYCLE_RECORD), [&](DbConnection& conn) {
    const QList<qint64> ids = first_cycle_ids(conn, tables_, char_id, kDeletableCycles);
    // The index counts from 0 and the message from 1, so index 2 is reported as the third
    // measurement. The ids are read in this transaction, and the range is what is stored now.
    if (cycle_index < 0 || cycle_index >= ids.size()) {
      // Nothing to delete is not a success: the caller's view of the day is
      // not what is stored.
      throw SpcError(QStringLiteral("오늘 저장된 %1차 측정값이 없어 삭제할 수 없습니다.").arg(cycle_index + 1));
    }
    const qint64 id = ids.at(cycle_index);
    // Recorded while the sample's rows still exist, and in the same transaction, so a failed
    // delete leaves no audit entry behind.
    audit_trail::record_sample_replaced(conn, tables_, actor(), id, replaced_by_group_id);
    // The raw row points to the group row through GROUP_ID, so it goes first.
    conn.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID = ?").arg(tables_.raw), {id});
    conn.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID = ?").arg(tables_.group), {id});
    return QJsonValue(QJsonValue::Null);
  });
}

std::optional<int> SqlStore::find_cycle_index(int char_id, qint64 group_id) {
  DbConnection conn = connection();
  // Searches the same list that delete_cycle_record indexes, so a result can be passed to it while
  // the day's samples stay unchanged. A group in seventh place or later, or from another day,
  // gives nullopt.
  const int index =
      static_cast<int>(first_cycle_ids(conn, tables_, char_id, kDeletableCycles).indexOf(group_id));
  return index >= 0 ? std::optional<int>(index) : std::nullopt;
}

std::optional<double> SqlStore::fetch_reference(const QString& prod, int char_id) {
  DbConnection conn = connection();
  return select_reference(conn, tables_, prod, char_id);
}

ReferenceSaveResult SqlStore::save_measurement_with_reference(int char_id, const QString& prd_grp_1,
                                                              const QString& worker_id,
                                                              const std::optional<QString>& prod_in,
                                                              const QVariantList& values,
                                                              const QString& lot_no,
                                                              const QString& memo,
                                                              const QString& request_id) {
  verdict_.reset();
  const SampleTexts texts = clean_texts(prd_grp_1, worker_id, lot_no, memo, data_logic::required_prod(prod_in));
  const QString prod = *texts.prod;
  const double mean = data_logic::checked_rep_val(values);
  const auto change = [&](DbConnection& conn) {
    ReferenceSaveResult result;
    // The limits bound the difference to the reference, not the raw
    // values: only the magnitude of those is checked.
    const MasterRow master =
        checked_master(conn, tables_, char_id, texts.prd_grp_1, settings_.chart_subgroups);
    const Limits& limits = master.limits;
    const MeasureTime when = server_time(conn, limits.now);
    const QString lot = lot_number(conn, tables_, char_id, texts.prd_grp_1, when.date, texts.lot_no);
    result.raw_mean = mean;
    result.lot_no = lot;
    if (const auto ref = select_reference(conn, tables_, prod, char_id)) {
      result.ref_val = *ref;
      result.rep_val = finite_rep(data_logic::round6(mean - *ref));
    } else {
      try {
        conn.exec(QStringLiteral("INSERT INTO %1 (PROD, CHAR_ID, REF_VAL, PRD_GRP_1, FIRST_LOT, "
                                 "REG_USER, REG_DT) VALUES (?, ?, ?, ?, ?, ?, %2)")
                      .arg(tables_.wref, conn.dialect().now()),
                  {prod, char_id, mean, texts.prd_grp_1, lot, texts.worker_id});
        result.ref_val = mean;
        result.rep_val = 0.0;
        result.is_first_registration = true;
      } catch (const DbError& e) {
        if (!e.is_integrity_violation()) {
          throw;
        }
        // Another client registered the pair in the meantime: use its value.
        // Only the failed insert was undone; the transaction goes on.
        const auto ref = select_reference(conn, tables_, prod, char_id);
        if (!ref) {
          throw;
        }
        result.ref_val = *ref;
        result.rep_val = finite_rep(data_logic::round6(mean - *ref));
      }
    }
    const qint64 group_id =
        insert_group(conn, tables_, when, lot, texts.worker_id, texts.memo, texts.prd_grp_1, texts.prod);
    insert_raw(conn, tables_, group_id, char_id, when, limits, values, result.rep_val);
    QJsonObject answer = result.to_json();
    SampleVerdict v = judge(
        limits.record(char_id), values, result.rep_val,
        window_after(master.newest, std::nullopt, new_window_sample(kNewSample, when, values, result.rep_val),
                     settings_.chart_subgroups),
        master.sets);
    v.group_id = group_id;
    v.event_id = new_event(conn, group_id, char_id, v);
    answer.insert(QStringLiteral("verdict"), v.to_json());
    return QJsonValue(answer);
  };
  const QJsonObject answer =
      once(request_id, QLatin1String(relay_actions::SAVE_MEASUREMENT_WITH_REFERENCE), change).toObject();
  take_verdict(answer);
  return ReferenceSaveResult::from_json(answer);
}
