#include "store/data_logic.h"

#include "stats/rep_val.h"

#include "store/audit_trail.h"
#include "store/db_manager.h"
#include "base/log.h"
#include "store/relay_client.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace data_logic {
namespace {

// delete_cycle_record reaches the day's first six samples.
constexpr int kDeletableCycles = 6;

using relay_client::Fields;

QJsonValue _api_post(const QString& action, const Fields& fields) {
  return relay_client::api_post_data(action, fields);
}

QString text_or_empty(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// MEASURE_DT as text cut to the minute.
QString minute_text(const QVariant& v) {
  if (v.isNull()) {
    return {};
  }
  if (v.typeId() == QMetaType::QDateTime) {
    return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  }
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

struct Limits {
  QVariant usl = null_number();
  QVariant lsl = null_number();
  QVariant target = null_number();
};

QString today_columns() {
  return QStringLiteral(
      "g.LOT_NO, g.MEASURE_DT, r.VAL_1, r.VAL_2, r.VAL_3, r.VAL_4, r.VAL_5, r.REP_VAL, g.GROUP_ID");
}

// The day's samples of one characteristic. Where the dialect asks for it,
// the raw row's own copy of the date is matched too, so that the
// (CHAR_ID, MEASURE_DATE) index finds the day directly instead of walking the
// characteristic's whole history; both dates are always written together.
QString today_from(const SqlDialect& d) {
  return QStringLiteral("%1 g JOIN %2 r ON g.GROUP_ID = r.GROUP_ID "
                        "WHERE r.CHAR_ID = ? AND g.MEASURE_DATE = ?%3")
      .arg(db_manager::TBL_GROUP(), db_manager::TBL_RAW(),
           d.match_raw_date() ? QStringLiteral(" AND r.MEASURE_DATE = ?") : QString());
}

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

QList<TodayRecord> query_today(int char_id, int limit, bool newest_first) {
  DbConnection conn = db_manager::get_connection();
  const QString order = newest_first ? QStringLiteral("DESC") : QStringLiteral("ASC");
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(limit, QStringLiteral("%1 FROM %2 ORDER BY g.MEASURE_DT %3, "
                                                      "g.GROUP_ID %3")
                                           .arg(today_columns(), today_from(conn.dialect()), order)),
      today_params(conn.dialect(), char_id, today()));
  QList<TodayRecord> out;
  while (q.next()) {
    out.append(read_today_row(q));
  }
  return out;
}

// GROUP_IDs of the day's first `count` samples of the characteristic, in
// cycle order.
QList<qint64> first_cycle_ids(DbConnection& conn, int char_id, int count) {
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(count, QStringLiteral("g.GROUP_ID FROM %1 ORDER BY g.MEASURE_DT ASC, "
                                                      "g.GROUP_ID ASC")
                                           .arg(today_from(conn.dialect()))),
      today_params(conn.dialect(), char_id, today()));
  QList<qint64> ids;
  while (q.next()) {
    ids.append(q.value(0).toLongLong());
  }
  return ids;
}

// A representative value must be a finite number: finite values whose sum
// or difference overflows (1e308 and 1e308) would store infinity.
double finite_rep(double rep) {
  if (!std::isfinite(rep)) {
    throw SpcError(QStringLiteral("측정값이 너무 커서 대푯값을 계산할 수 없습니다. 측정값을 확인하세요."));
  }
  return rep;
}

QList<TodayRecord> records_from_json(const QJsonValue& data) {
  QList<TodayRecord> out;
  for (const QJsonValue& row : data.toArray()) {
    out.append(TodayRecord::from_json(row.toObject()));
  }
  return out;
}

// 64-bit key of the advisory lock that serialises lot numbers of one
// product group, characteristic and day.
qint64 lot_lock_key(const QString& prd_grp_1, int char_id, const QString& date) {
  const QByteArray h = QCryptographicHash::hash(
      QStringLiteral("lot|%1|%2|%3|%4").arg(db_manager::TBL_GROUP(), prd_grp_1).arg(char_id).arg(date).toUtf8(),
      QCryptographicHash::Sha1);
  return qFromBigEndian<qint64>(h.constData());
}

// The lot number to store: the given one as passed, or a generated one.
QString lot_number(DbConnection& conn, int char_id, const QString& prd_grp_1, const QString& date,
                   const QString& lot_no) {
  if (!lot_no.trimmed().isEmpty()) {
    return lot_no;
  }
  return next_lot_number(conn, char_id, prd_grp_1, date);
}

Limits read_limits(DbConnection& conn, int char_id) {
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT USL, LSL, TARGET_VAL FROM %1 WHERE CHAR_ID = ?").arg(db_manager::TBL_MASTER()),
      {char_id});
  Limits l;
  if (q.next()) {
    l.usl = number_or_null(optional_number(q.value(0)));
    l.lsl = number_or_null(optional_number(q.value(1)));
    l.target = number_or_null(optional_number(q.value(2)));
  }
  return l;
}

qint64 insert_group(DbConnection& conn, const QString& date, const QString& lot_no,
                    const QString& worker_id, const QString& memo, const QString& prd_grp_1,
                    const std::optional<QString>& prod) {
  const SqlDialect& d = conn.dialect();
  QSqlQuery q = conn.exec(
      d.insert_returning_identity(
          QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, MEMO, "
                         "PRD_GRP_1, PROD) VALUES (?, %2, ?, ?, ?, ?, ?)")
              .arg(db_manager::TBL_GROUP(), d.measure_now()),
          QStringLiteral("GROUP_ID")),
      {date, lot_no, worker_id, memo, prd_grp_1, prod ? QVariant(*prod) : null_text()});
  return d.read_identity(q);
}

void insert_raw(DbConnection& conn, qint64 group_id, int char_id, const QString& date,
                const Limits& limits, const QVariantList& values, double rep_val) {
  QVariantList params{group_id, char_id, date, limits.usl, limits.lsl, limits.target};
  for (int i = 0; i < 10; ++i) {
    params.append(i < values.size() ? number_or_null(entry_value(values.at(i))) : null_number());
  }
  params.append(rep_val);
  conn.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, USL, LSL, "
                           "TARGET_VAL, VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, VAL_6, VAL_7, VAL_8, "
                           "VAL_9, VAL_10, REP_VAL) "
                           "VALUES (?, ?, ?, %2, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .arg(db_manager::TBL_RAW(), conn.dialect().measure_now()),
            params);
}

std::optional<double> select_reference(DbConnection& conn, const QString& prod, int char_id) {
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT REF_VAL FROM %1 WHERE PROD = ? AND CHAR_ID = ?").arg(db_manager::TBL_WREF()),
      {prod, char_id});
  if (!q.next()) {
    return std::nullopt;
  }
  return optional_number(q.value(0));
}

QJsonValue values_json(const QVariantList& values) {
  return QJsonArray::fromVariantList(values);
}

double required_number(const QJsonObject& data, const char* key) {
  const QJsonValue v = data.value(QLatin1String(key));
  if (!v.isDouble()) {
    throw SpcError(QStringLiteral("API 응답에 '%1' 값이 없습니다.").arg(QLatin1String(key)));
  }
  return v.toDouble();
}

QString required_text(const QJsonObject& data, const char* key) {
  const QJsonValue v = data.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) {
    throw SpcError(QStringLiteral("API 응답에 '%1' 값이 없습니다.").arg(QLatin1String(key)));
  }
  return v.toVariant().toString();
}

QJsonObject required_object(const QJsonValue& data) {
  if (!data.isObject()) {
    throw SpcError(QStringLiteral("API 응답에 결과(data)가 없습니다."));
  }
  return data.toObject();
}

}  // namespace

QString today() { return QDate::currentDate().toString(Qt::ISODate); }

QList<CharRecord> load_char_master(const QString& prd_grp_1) {
  QList<CharRecord> out;
  if (db_manager::USE_API_MODE()) {
    const QJsonValue data =
        _api_post(QStringLiteral("load_char_master"), {{QStringLiteral("prd_grp_1"), prd_grp_1}});
    for (const QJsonValue& row : data.toArray()) {
      out.append(CharRecord::from_json(row.toObject()));
    }
    return out;
  }
  DbConnection conn = db_manager::get_connection();
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT CHAR_ID, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, COLLECT_TYPE, USL, LSL, "
                     "TARGET_VAL, UNIT, %1 AS USE_WEIGHT_REFERENCE FROM %2 "
                     "WHERE PRD_GRP_1 = ? AND IS_ACTIVE = 'Y' ORDER BY CHAR_TYPE, CHAR_ID")
          .arg(conn.dialect().isnull(QStringLiteral("USE_WEIGHT_REFERENCE"), QStringLiteral("'N'")),
               db_manager::TBL_MASTER()),
      {prd_grp_1});
  while (q.next()) {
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
    out.append(c);
  }
  return out;
}

// The master row is read as the product group's list reads it, so both give
// the same record with the same defaults.
std::optional<CharRecord> load_char_record(int char_id) {
  if (db_manager::USE_API_MODE()) {
    const QJsonValue data =
        _api_post(QStringLiteral("load_char_record"), {{QStringLiteral("char_id"), char_id}});
    if (!data.isObject()) {
      return std::nullopt;
    }
    return CharRecord::from_json(data.toObject());
  }
  QString group;
  {
    DbConnection conn = db_manager::get_connection();
    QSqlQuery q = conn.exec(QStringLiteral("SELECT PRD_GRP_1 FROM %1 WHERE CHAR_ID = ? AND IS_ACTIVE = 'Y'")
                                .arg(db_manager::TBL_MASTER()),
                            {char_id});
    if (!q.next()) {
      return std::nullopt;
    }
    group = text_or_empty(q.value(0));
  }
  for (const CharRecord& c : load_char_master(group)) {
    if (c.char_id == char_id) {
      return c;
    }
  }
  return std::nullopt;
}

QList<TodayRecord> load_today_records(int char_id) {
  if (db_manager::USE_API_MODE()) {
    return records_from_json(
        _api_post(QStringLiteral("load_today_records"), {{QStringLiteral("char_id"), char_id}}));
  }
  return query_today(char_id, 10, true);
}

QList<StoredSample> load_recent_samples(int char_id, int limit) {
  if (limit < 1 || limit > MAX_RECENT_SAMPLES) {
    throw SpcError(QStringLiteral("조회할 샘플 수는 1 이상 %1 이하여야 합니다.").arg(MAX_RECENT_SAMPLES));
  }
  QList<StoredSample> out;
  if (db_manager::USE_API_MODE()) {
    const QJsonValue data = _api_post(QStringLiteral("load_recent_samples"),
                                      {{QStringLiteral("char_id"), char_id},
                                       {QStringLiteral("limit"), limit}});
    for (const QJsonValue& row : data.toArray()) {
      out.append(StoredSample::from_json(row.toObject()));
    }
    return out;
  }
  // The raw row carries the group id and the time stamp itself, so the
  // (CHAR_ID, MEASURE_DT, GROUP_ID) index answers this without a join or a
  // sort, however long the characteristic's history is.
  DbConnection conn = db_manager::get_connection();
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(
          limit, QStringLiteral("GROUP_ID, MEASURE_DT, VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, VAL_6, "
                                "VAL_7, VAL_8, VAL_9, VAL_10, REP_VAL FROM %1 WHERE CHAR_ID = ? "
                                "ORDER BY MEASURE_DT DESC, GROUP_ID DESC")
                     .arg(db_manager::TBL_RAW())),
      {char_id});
  while (q.next()) {
    StoredSample s;
    s.group_id = q.value(0).toLongLong();
    s.measure_dt = second_text(q.value(1));
    for (int i = 0; i < 10; ++i) {
      s.vals[static_cast<size_t>(i)] = optional_number(q.value(2 + i));
    }
    s.rep_val = optional_number(q.value(12));
    out.prepend(s);
  }
  return out;
}

std::pair<double, QString> save_measurement(int char_id, const QString& prd_grp_1,
                                            const QString& worker_id, const QVariantList& values,
                                            const QString& lot_no, const QString& memo,
                                            const std::optional<QString>& prod) {
  const std::optional<double> rep = calc_rep_val(values);
  if (!rep) {
    throw SpcError(QStringLiteral("유효한 측정값이 없습니다."));
  }
  finite_rep(*rep);
  if (db_manager::USE_API_MODE()) {
    const QJsonObject data = required_object(_api_post(
        QStringLiteral("save_measurement"),
        {{QStringLiteral("char_id"), char_id},
         {QStringLiteral("prd_grp_1"), prd_grp_1},
         {QStringLiteral("worker_id"), worker_id},
         {QStringLiteral("lot_no"), lot_no},
         {QStringLiteral("memo"), memo},
         {QStringLiteral("prod"), prod.value_or(QString())},
         {QStringLiteral("values"), values_json(values)}}));
    return {required_number(data, "rep_val"), required_text(data, "lot_no")};
  }
  const QString date = today();
  DbConnection conn = db_manager::get_connection();
  Transaction tx(conn);
  const QString lot = lot_number(conn, char_id, prd_grp_1, date, lot_no);
  const Limits limits = read_limits(conn, char_id);
  const qint64 group_id = insert_group(conn, date, lot, worker_id, memo, prd_grp_1, prod);
  insert_raw(conn, group_id, char_id, date, limits, values, *rep);
  tx.commit();
  return {*rep, lot};
}

QList<CharGroup> find_all_char_ids_by_name(const QString& char_name) {
  QList<CharGroup> out;
  if (db_manager::USE_API_MODE()) {
    const QJsonValue data = _api_post(QStringLiteral("find_all_char_ids_by_name"),
                                      {{QStringLiteral("char_name"), char_name}});
    for (const QJsonValue& row : data.toArray()) {
      out.append(CharGroup::from_json(row.toObject()));
    }
    return out;
  }
  DbConnection conn = db_manager::get_connection();
  QSqlQuery q = conn.exec(QStringLiteral("SELECT CHAR_ID, PRD_GRP_1 FROM %1 WHERE CHAR_NAME = ? "
                                         "AND IS_ACTIVE = 'Y' ORDER BY PRD_GRP_1")
                              .arg(db_manager::TBL_MASTER()),
                          {char_name});
  while (q.next()) {
    out.append({q.value(0).toInt(), text_or_empty(q.value(1)).trimmed()});
  }
  return out;
}

QList<GroupSaveResult> save_measurement_all_groups(const QString& char_name,
                                                   const QString& worker_id,
                                                   const QVariantList& values,
                                                   const QString& lot_no, const QString& memo) {
  const QList<CharGroup> pairs = find_all_char_ids_by_name(char_name);
  if (pairs.isEmpty()) {
    throw SpcError(QStringLiteral("CHAR_NAME '%1' 에 해당하는 특성이 없습니다.").arg(char_name));
  }
  QList<GroupSaveResult> out;
  for (const CharGroup& p : pairs) {
    const auto [rep, lot] = save_measurement(p.char_id, p.prd_grp_1, worker_id, values, lot_no, memo);
    out.append({rep, lot, p.prd_grp_1});
  }
  return out;
}

QList<TodayRecord> load_today_cycles(int char_id) {
  if (db_manager::USE_API_MODE()) {
    QList<TodayRecord> newest_first = records_from_json(
        _api_post(QStringLiteral("load_today_records"), {{QStringLiteral("char_id"), char_id}}));
    std::reverse(newest_first.begin(), newest_first.end());
    return newest_first.mid(0, 5);
  }
  return query_today(char_id, 5, false);
}

void delete_cycle_record(int char_id, const QString& prd_grp_1, int cycle_index,
                         std::optional<qint64> replaced_by_group_id) {
  if (db_manager::USE_API_MODE()) {
    Fields fields{{QStringLiteral("char_id"), char_id},
                  {QStringLiteral("prd_grp_1"), prd_grp_1},
                  {QStringLiteral("cycle_index"), cycle_index},
                  {QStringLiteral("actor_id"), audit_trail::actor_field()}};
    if (replaced_by_group_id) {
      fields.push_back({QStringLiteral("replaced_by_group_id"), *replaced_by_group_id});
    }
    _api_post(QStringLiteral("delete_cycle_record"), fields);
    return;
  }
  DbConnection conn = db_manager::get_connection();
  Transaction tx(conn);
  const QList<qint64> ids = first_cycle_ids(conn, char_id, kDeletableCycles);
  if (cycle_index >= 0 && cycle_index < ids.size()) {
    const qint64 id = ids.at(cycle_index);
    audit_trail::record_sample_replaced(conn, id, replaced_by_group_id);
    conn.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID = ?").arg(db_manager::TBL_RAW()), {id});
    conn.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID = ?").arg(db_manager::TBL_GROUP()), {id});
  }
  tx.commit();
}

std::optional<int> find_cycle_index(int char_id, qint64 group_id) {
  if (db_manager::USE_API_MODE()) {
    // The relay lists the ten newest samples: positions from the day's
    // first are known only when that is the whole day.
    const QList<TodayRecord> newest_first = records_from_json(
        _api_post(QStringLiteral("load_today_records"), {{QStringLiteral("char_id"), char_id}}));
    if (newest_first.size() >= 10) {
      return std::nullopt;
    }
    for (int i = 0; i < newest_first.size(); ++i) {
      if (newest_first.at(i).group_id == group_id) {
        const int index = static_cast<int>(newest_first.size()) - 1 - i;
        return index < kDeletableCycles ? std::optional<int>(index) : std::nullopt;
      }
    }
    return std::nullopt;
  }
  DbConnection conn = db_manager::get_connection();
  const int index = static_cast<int>(first_cycle_ids(conn, char_id, kDeletableCycles).indexOf(group_id));
  return index >= 0 ? std::optional<int>(index) : std::nullopt;
}

std::optional<double> fetch_reference(const QString& prod, int char_id) {
  if (db_manager::USE_API_MODE()) {
    try {
      const QJsonValue data = _api_post(
          QStringLiteral("fetch_reference"),
          {{QStringLiteral("prod"), prod}, {QStringLiteral("char_id"), char_id}});
      if (!data.isObject()) {
        return std::nullopt;
      }
      return optional_number(data.toObject().value(QStringLiteral("ref_val")));
    } catch (const std::exception& e) {
      qCDebug(lc_db) << "reference value not fetched:" << error_text(e);
      return std::nullopt;
    }
  }
  DbConnection conn = db_manager::get_connection();
  return select_reference(conn, prod, char_id);
}

ReferenceSaveResult save_measurement_with_reference(int char_id, const QString& prd_grp_1,
                                                    const QString& worker_id,
                                                    const std::optional<QString>& prod_in,
                                                    const QVariantList& values,
                                                    const QString& lot_no, const QString& memo) {
  const QString prod = prod_in.value_or(QString()).trimmed();
  if (prod.isEmpty()) {
    throw SpcError(QStringLiteral("이 특성은 제품품번(PROD)이 필수입니다."));
  }
  const std::optional<double> mean = calc_rep_val(values);
  if (!mean) {
    throw SpcError(QStringLiteral("유효한 측정값이 없습니다."));
  }
  finite_rep(*mean);
  ReferenceSaveResult result;
  if (db_manager::USE_API_MODE()) {
    const QJsonObject data = required_object(
        _api_post(QStringLiteral("save_measurement_with_reference"),
                  {{QStringLiteral("char_id"), char_id},
                   {QStringLiteral("prd_grp_1"), prd_grp_1},
                   {QStringLiteral("worker_id"), worker_id},
                   {QStringLiteral("prod"), prod},
                   {QStringLiteral("lot_no"), lot_no},
                   {QStringLiteral("memo"), memo},
                   {QStringLiteral("values"), values_json(values)}}));
    result.rep_val = required_number(data, "rep_val");
    result.ref_val = required_number(data, "ref_val");
    result.lot_no = required_text(data, "lot_no");
    result.raw_mean = optional_number(data.value(QStringLiteral("raw_mean"))).value_or(*mean);
    result.is_first_registration = data.value(QStringLiteral("is_first_registration")).toBool(false);
    return result;
  }

  const QString date = today();
  DbConnection conn = db_manager::get_connection();
  Transaction tx(conn);
  const QString lot = lot_number(conn, char_id, prd_grp_1, date, lot_no);
  const Limits limits = read_limits(conn, char_id);
  result.raw_mean = *mean;
  result.lot_no = lot;
  if (const auto ref = select_reference(conn, prod, char_id)) {
    result.ref_val = *ref;
    result.rep_val = finite_rep(round6(*mean - *ref));
  } else {
    try {
      conn.exec(QStringLiteral("INSERT INTO %1 (PROD, CHAR_ID, REF_VAL, PRD_GRP_1, FIRST_LOT, "
                               "REG_USER, REG_DT) VALUES (?, ?, ?, ?, ?, ?, %2)")
                    .arg(db_manager::TBL_WREF(), conn.dialect().now()),
                {prod, char_id, *mean, prd_grp_1, lot, worker_id});
      result.ref_val = *mean;
      result.rep_val = 0.0;
      result.is_first_registration = true;
    } catch (const DbError& e) {
      if (!e.is_integrity_violation()) {
        throw;
      }
      // Another client registered the pair in the meantime: use its value.
      // Only the failed insert was undone; the transaction goes on.
      const auto ref = select_reference(conn, prod, char_id);
      if (!ref) {
        throw;
      }
      result.ref_val = *ref;
      result.rep_val = finite_rep(round6(*mean - *ref));
    }
  }
  const qint64 group_id = insert_group(conn, date, lot, worker_id, memo, prd_grp_1, prod);
  insert_raw(conn, group_id, char_id, date, limits, values, result.rep_val);
  tx.commit();
  return result;
}

QString next_lot_number(DbConnection& conn, int char_id, const QString& prd_grp_1, const QString& date) {
  const SqlDialect& d = conn.dialect();
  if (!d.advisory_lock_statement().isEmpty()) {
    conn.exec(d.advisory_lock_statement(), {lot_lock_key(prd_grp_1, char_id, date)});
  }
  const QString hint = d.serialising_hint();
  QVariantList params{prd_grp_1, char_id, date};
  QString raw_date;
  if (d.match_raw_date()) {
    raw_date = QStringLiteral(" AND r.MEASURE_DATE = ?");
    params.append(date);
  }
  QSqlQuery q = conn.exec(QStringLiteral("SELECT COUNT(*) FROM %1 g%2 JOIN %3 r%2 ON g.GROUP_ID = r.GROUP_ID "
                                         "WHERE g.PRD_GRP_1 = ? AND r.CHAR_ID = ? AND g.MEASURE_DATE = ?%4")
                              .arg(db_manager::TBL_GROUP(), hint, db_manager::TBL_RAW(), raw_date),
                          params);
  const int count = q.next() ? q.value(0).toInt() : 0;
  return QStringLiteral("%1-%2-%3")
      .arg(prd_grp_1.trimmed(), QString(date).remove(QLatin1Char('-')))
      .arg(count + 1, 2, 10, QLatin1Char('0'));
}

}  // namespace data_logic
