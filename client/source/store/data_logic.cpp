#include "store/data_logic.h"

#include "base/spc_error.h"
#include "store/audit_trail.h"
#include "store/db_connection.h"
#include "store/field_widths.h"

#include <QCryptographicHash>
#include <QDate>
#include <QSqlQuery>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace data_logic {

QString lot_prefix(const QString& prd_grp_1, const QString& date) {
  return QStringLiteral("%1-%2-").arg(prd_grp_1.trimmed(), QString(date).remove(QLatin1Char('-')));
}

QString raw_date_filter(const SqlDialect& d, QVariantList& params, const QString& date) {
  if (!d.match_raw_date()) {
    return {};
  }
  params.append(date);
  return QStringLiteral(" AND r.MEASURE_DATE = ?");
}

namespace {

// 64-bit key of the advisory lock that serialises lot numbers of one
// product group, characteristic and day.
qint64 lot_lock_key(const db_manager::TableSet& tables, const QString& prd_grp_1, int char_id,
                    const QString& date) {
  const QByteArray h = QCryptographicHash::hash(
      QStringLiteral("lot|%1|%2|%3|%4").arg(tables.group, prd_grp_1).arg(char_id).arg(date).toUtf8(),
      QCryptographicHash::Sha1);
  return qFromBigEndian<qint64>(h.constData());
}

QString lot_text(const QString& prefix, int number) {
  return prefix + QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

bool counter_missing(const DbError& e, const QString& table) {
  if (!e.is_missing_table()) {
    return false;
  }
  audit_trail::report_missing_table(table, lot_counter_missing_text(table));
  return true;
}

// The last number drawn, or nothing when none was drawn through the counter
// today (or the counter table is missing: then every draw reads the day).
// The day's counter moved on by one, and the number it now holds; none
// when the day has no counter yet (or the database has no counter table).
std::optional<int> advance_counter(DbConnection& conn, const db_manager::TableSet& tables, const QString& prd_grp_1,
                                   int char_id, const QString& date) {
  try {
    QSqlQuery q = conn.exec(conn.dialect().update_returning(
                                tables.lot_counter, QStringLiteral("LAST_NO = LAST_NO + 1"),
                                QStringLiteral("PRD_GRP_1 = ? AND CHAR_ID = ? AND MEASURE_DATE = ?"),
                                {QStringLiteral("LAST_NO")}),
                            {prd_grp_1, char_id, date});
    if (q.next()) {
      return q.value(0).toInt();
    }
  } catch (const DbError& e) {
    if (!counter_missing(e, tables.lot_counter)) {
      throw;
    }
  }
  return std::nullopt;
}

void write_new_counter(DbConnection& conn, const db_manager::TableSet& tables, const QString& prd_grp_1,
                       int char_id, const QString& date, int number) {
  try {
    conn.exec(QStringLiteral("INSERT INTO %1 (PRD_GRP_1, CHAR_ID, MEASURE_DATE, LAST_NO) VALUES (?, ?, ?, ?)")
                  .arg(tables.lot_counter),
              {prd_grp_1, char_id, date, number});
  } catch (const DbError& e) {
    if (!counter_missing(e, tables.lot_counter)) {
      throw;
    }
  }
}

// The highest of the day's count and the numbers drawn today for this
// product group and characteristic: read once a day per characteristic.
int day_floor(DbConnection& conn, const db_manager::TableSet& tables, int char_id, const QString& prd_grp_1,
              const QString& date, const QString& prefix) {
  const SqlDialect& d = conn.dialect();
  QVariantList params{prd_grp_1, char_id, date};
  const QString raw_date = raw_date_filter(d, params, date);
  QSqlQuery q = conn.exec(QStringLiteral("SELECT g.LOT_NO FROM %1 g%2 JOIN %3 r%2 ON g.GROUP_ID = r.GROUP_ID "
                                         "WHERE g.PRD_GRP_1 = ? AND r.CHAR_ID = ? AND g.MEASURE_DATE = ?%4")
                              .arg(tables.group, d.serialising_hint(), tables.raw, raw_date),
                          params);
  int count = 0;
  int highest = 0;
  while (q.next()) {
    ++count;
    const QString lot = q.value(0).toString();
    if (lot.startsWith(prefix)) {
      bool ok = false;
      const int n = QStringView(lot).mid(prefix.size()).toInt(&ok);
      if (ok && n > highest) {
        highest = n;
      }
    }
  }
  return std::max(count, highest);
}

bool lot_taken(DbConnection& conn, const db_manager::TableSet& tables, int char_id, const QString& prd_grp_1,
               const QString& date, const QString& lot) {
  const SqlDialect& d = conn.dialect();
  QVariantList params{lot, prd_grp_1, date, char_id};
  const QString raw_date = raw_date_filter(d, params, date);
  QSqlQuery q = conn.exec(
      d.select_top(1, QStringLiteral("1 FROM %1 g%2 JOIN %3 r%2 ON g.GROUP_ID = r.GROUP_ID WHERE g.LOT_NO = ? "
                                     "AND g.PRD_GRP_1 = ? AND g.MEASURE_DATE = ? AND r.CHAR_ID = ?%4")
                          .arg(tables.group, d.serialising_hint(), tables.raw, raw_date)),
      params);
  return q.next();
}

QString number_text(double v) { return QString::number(v, 'g', 12); }

[[noreturn]] void refuse_value(double v, double low, double high) {
  throw SpcError(QStringLiteral("측정값 %1 은(는) 허용 범위(%2 ~ %3)를 벗어났습니다.")
                     .arg(number_text(v), number_text(low), number_text(high)));
}

// Candidates a lot number is drawn from before the draw gives up.
constexpr int kLotCandidates = 1000;

}  // namespace

QString lot_counter_missing_text(const QString& table) {
  return QStringLiteral("로트 번호 카운터 테이블이 없습니다: %1\n"
                        "로트 번호는 그날의 기록을 모두 읽어 정하므로 기록이 많은 날에는 저장이 느려집니다.\n"
                        "데이터베이스 관리자에게 테이블 생성을 요청하세요.")
      .arg(table);
}

QString today() { return QDate::currentDate().toString(Qt::ISODate); }

void check_recent_limit(int limit) {
  if (limit < 1 || limit > MAX_RECENT_SAMPLES) {
    throw SpcError(QStringLiteral("조회할 샘플 수는 1 이상 %1 이하여야 합니다.").arg(MAX_RECENT_SAMPLES));
  }
}

double finite_rep(double rep) {
  if (!std::isfinite(rep)) {
    throw SpcError(QStringLiteral("측정값이 너무 커서 대푯값을 계산할 수 없습니다. 측정값을 확인하세요."));
  }
  return rep;
}

double checked_rep_val(const QVariantList& values) {
  if (values.size() > MAX_SAMPLE_VALUES) {
    throw SpcError(QStringLiteral("측정값은 %1개까지 저장할 수 있습니다 (입력 %2개).")
                       .arg(MAX_SAMPLE_VALUES)
                       .arg(values.size()));
  }
  for (const QVariant& v : values) {
    const std::optional<double> x = entry_value(v);
    if (x && !(std::abs(*x) < MAX_VALUE_MAGNITUDE)) {
      refuse_value(*x, -MAX_VALUE_MAGNITUDE, MAX_VALUE_MAGNITUDE);
    }
  }
  const std::optional<double> rep = calc_rep_val(values);
  if (!rep) {
    throw SpcError(QStringLiteral("유효한 측정값이 없습니다."));
  }
  return finite_rep(*rep);
}

void check_plausible(const QVariantList& values, std::optional<double> usl, std::optional<double> lsl) {
  if (!usl || !lsl || !(*usl > *lsl)) {
    return;
  }
  const double span = *usl - *lsl;
  const double low = *lsl - 10 * span;
  const double high = *usl + 10 * span;
  for (const QVariant& v : values) {
    const std::optional<double> x = entry_value(v);
    if (x && (*x < low || *x > high)) {
      refuse_value(*x, low, high);
    }
  }
}

void check_no_control(const QString& text, const char* field, const char* label) {
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) {
      throw SpcError(QStringLiteral("%1(%2)에 제어 문자(U+%3)가 있어 저장할 수 없습니다.")
                         .arg(QString::fromUtf8(label), QLatin1String(field))
                         .arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
  }
}

QString clean_group(const QString& prd_grp_1) {
  const QString g = prd_grp_1.trimmed();
  check_no_control(g, field_widths::PRD_GRP_1.field, field_widths::PRD_GRP_1.label);
  return g;
}

QString required_prod(const std::optional<QString>& prod) {
  const QString p = prod.value_or(QString()).trimmed();
  if (p.isEmpty()) {
    throw SpcError(QStringLiteral("이 특성은 제품품번(PROD)이 필수입니다."));
  }
  return p;
}

void check_sample_texts(const QString& prd_grp_1, const QString& worker_id, const QString& lot_no,
                        const QString& memo, const std::optional<QString>& prod) {
  using field_widths::Width;
  clean_group(prd_grp_1);
  for (const auto& [text, width] : {std::pair<const QString*, const Width*>{&worker_id, &field_widths::WORKER_ID},
                                    {&lot_no, &field_widths::LOT_NO},
                                    {&memo, &field_widths::MEMO}}) {
    check_no_control(*text, width->field, width->label);
  }
  if (prod) {
    check_no_control(*prod, field_widths::PROD.field, field_widths::PROD.label);
  }
  field_widths::check(prd_grp_1, field_widths::PRD_GRP_1);
  field_widths::check(worker_id, field_widths::WORKER_ID);
  field_widths::check(lot_no, field_widths::LOT_NO);
  field_widths::check(memo, field_widths::MEMO);
  if (prod) {
    field_widths::check(*prod, field_widths::PROD);
  }
}

QString next_lot_number(DbConnection& conn, const db_manager::TableSet& tables, int char_id,
                        const QString& prd_grp_1, const QString& date) {
  const SqlDialect& d = conn.dialect();
  const QString prefix = lot_prefix(prd_grp_1, date);
  // Once the day has a counter, a draw moves it on in one statement; its row
  // stays locked until the save commits, which holds other draws of the key.
  std::optional<int> advanced = advance_counter(conn, tables, prd_grp_1, char_id, date);
  if (!advanced && !d.advisory_lock_statement().isEmpty()) {
    // The day's first draw, one at a time: another draw may have written the
    // day's counter before the lock was ours (the second try then waits for
    // its row and moves it on).
    conn.exec(d.advisory_lock_statement(), {lot_lock_key(tables, prd_grp_1, char_id, date)});
    advanced = advance_counter(conn, tables, prd_grp_1, char_id, date);
  }
  // The day's first draw here reads the day once: past every number drawn
  // so far and past the day's count, as stations that count draw it.
  int number = advanced ? *advanced : day_floor(conn, tables, char_id, prd_grp_1, date, prefix) + 1;
  const int first = number;
  // A station that still counts may have taken a number since.
  for (int tried = 0; lot_taken(conn, tables, char_id, prd_grp_1, date, lot_text(prefix, number)); ++tried) {
    if (tried == kLotCandidates) {
      throw SpcError(QStringLiteral("로트 번호를 정할 수 없습니다: %1 뒤로 %2개가 모두 쓰였습니다.")
                         .arg(lot_text(prefix, number - kLotCandidates))
                         .arg(kLotCandidates));
    }
    ++number;
  }
  if (advanced && number != first) {
    conn.exec(QStringLiteral("UPDATE %1 SET LAST_NO = ? WHERE PRD_GRP_1 = ? AND CHAR_ID = ? AND MEASURE_DATE = ?")
                  .arg(tables.lot_counter),
              {number, prd_grp_1, char_id, date});
  } else if (!advanced) {
    write_new_counter(conn, tables, prd_grp_1, char_id, date, number);
  }
  return lot_text(prefix, number);
}

QDateTime server_now(DbConnection& conn) {
  QSqlQuery q = conn.exec(QStringLiteral("SELECT %1").arg(conn.dialect().datetime_text(conn.dialect().now())));
  const QDateTime now =
      q.next() ? QDateTime::fromString(q.value(0).toString().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
               : QDateTime();
  if (!now.isValid()) {
    throw SpcError(QStringLiteral("서버 시각을 읽을 수 없습니다."));
  }
  return now;
}

}  // namespace data_logic
