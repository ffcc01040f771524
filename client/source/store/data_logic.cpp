#include "store/data_logic.h"

#include "base/spc_error.h"
#include "store/db_connection.h"
#include "store/field_widths.h"

#include <QCryptographicHash>
#include <QDate>
#include <QtEndian>

#include <cmath>

namespace data_logic {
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

}  // namespace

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
  const std::optional<double> rep = calc_rep_val(values);
  if (!rep) {
    throw SpcError(QStringLiteral("유효한 측정값이 없습니다."));
  }
  return finite_rep(*rep);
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
  if (!d.advisory_lock_statement().isEmpty()) {
    conn.exec(d.advisory_lock_statement(), {lot_lock_key(tables, prd_grp_1, char_id, date)});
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
                              .arg(tables.group, hint, tables.raw, raw_date),
                          params);
  const int count = q.next() ? q.value(0).toInt() : 0;
  return QStringLiteral("%1-%2-%3")
      .arg(prd_grp_1.trimmed(), QString(date).remove(QLatin1Char('-')))
      .arg(count + 1, 2, 10, QLatin1Char('0'));
}

}  // namespace data_logic
