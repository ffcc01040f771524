/*
 * Turns calls on studies, operators and measurements into parameterised SQL on the caller's
 * connection and enforces the rules around them. A study starts as WAITING, gets operators through
 * add_operator, moves to IN_MEASURE with its first value and to DONE when all its cells are
 * filled. Writing functions check inside a Transaction and throw Refused before commit(), which
 * leaves nothing behind; a wrong PIN is the exception, as its count is committed first.
 * post_measurement joins these pieces: it locks the study's row, then checks, inserts, recounts
 * and updates the status in one transaction.
 */
#include "relay/grr_store.h"

#include "relay/pin_hash.h"

#include "store/db_manager.h"
#include "store/db_schema.h"
#include "store/records.h"
#include "store/relay_actions.h"
#include "store/request_ledger.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace grr_store {

const char* const ADMIN_ID = "admin";
const char* const PROXY_HOST = "admin proxy";

namespace {

// Makes SQL NULL and empty text look the same to callers, so a NULL name arrives as an empty
// string.
QString text_or_empty(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// read_study picks these columns by position, so a column added or moved here has to change there
// too.
QString study_columns() {
  return QStringLiteral(
      "STUDY_ID, STUDY_CODE, STUDY_NAME, DEV_ID, DEV_NAME, UNIT, NUM_OPERATORS, NUM_PARTS, "
      "NUM_TRIALS, USL, LSL, USL_GUARD, LSL_GUARD, IS_GUARD_BAND, STATUS");
}

// Expects a query that selects exactly study_columns() and already stands on a row. A NULL in one
// of the integer columns would read as 0.
Study read_study(const QSqlQuery& q) {
  Study s;
  s.study_id = q.value(0).toLongLong();
  s.study_code = text_or_empty(q.value(1));
  s.study_name = text_or_empty(q.value(2));
  s.dev_id = text_or_empty(q.value(3));
  s.dev_name = text_or_empty(q.value(4));
  s.unit = text_or_empty(q.value(5));
  s.num_operators = q.value(6).toInt();
  s.num_parts = q.value(7).toInt();
  s.num_trials = q.value(8).toInt();
  s.usl = optional_number(q.value(9));
  s.lsl = optional_number(q.value(10));
  s.usl_guard = optional_number(q.value(11));
  s.lsl_guard = optional_number(q.value(12));
  s.is_guard_band = text_or_empty(q.value(13));
  s.status = text_or_empty(q.value(14));
  return s;
}

QList<Study> query_studies(DbConnection& conn, const QString& sql, const QVariantList& params) {
  QSqlQuery q = conn.exec(sql, params);
  QList<Study> out;
  while (q.next()) {
    out.append(read_study(q));
  }
  return out;
}

// Runs a query whose first column is a number, and gives 0 when no row comes back.
int count(DbConnection& conn, const QString& sql, const QVariantList& params) {
  QSqlQuery q = conn.exec(sql, params);
  return q.next() ? q.value(0).toInt() : 0;
}

// Refuses padded text rather than trimming it, so " OP1" is an error and never becomes a second
// spelling of "OP1". The length is counted in QString's UTF-16 units.
void check_id_text(const QString& what, const QString& v, int max_len) {
  if (v.trimmed().isEmpty() || v != v.trimmed() || v.size() > max_len) {
    throw Refused(QStringLiteral("%1은(는) 앞뒤 공백 없이 1 ~ %2자여야 합니다.").arg(what).arg(max_len));
  }
}

// A missing limit is never exceeded, and a value equal to a limit counts as inside: with upper
// 10.0, 10.0 passes and 10.1 is outside. NaN compares false on both sides and would pass as
// inside, so callers test for finite values first.
bool outside(double v, const std::optional<double>& upper, const std::optional<double>& lower) {
  return (upper && v > *upper) || (lower && v < *lower);
}

// A stored answer read back as progress.
Progress progress_from_json(const QJsonObject& o) {
  // The keys must match those progress_json writes; a missing one reads as 0.
  Progress p;
  p.my_done = o.value(QStringLiteral("my_done")).toInt();
  p.my_total = o.value(QStringLiteral("my_total")).toInt();
  return p;
}

}  // namespace

// The names fill Tables by position: study, oper, meas, request. Swapping two of them would
// compile and send statements to the wrong table.
Tables tables(const DatabaseConfig& db, bool test_mode) {
  return {db_manager::qualified_table(db, QStringLiteral("GRR_STUDY"), test_mode),
          db_manager::qualified_table(db, QStringLiteral("GRR_OPERATOR"), test_mode),
          db_manager::qualified_table(db, QStringLiteral("GRR_MEASUREMENT"), test_mode),
          db_manager::qualified_table(db, QStringLiteral("SPC_REQUEST"), test_mode)};
}

void create_schema(DbConnection& conn, const DatabaseConfig& db) { db_schema::create_studies(conn, db); }

// Checks everything before opening the transaction. The study_id and status in s are ignored: the
// database assigns the id, which is returned, and the row starts as WAITING.
qint64 create_study(DbConnection& conn, const Tables& t, const Study& s) {
  check_id_text(QStringLiteral("스터디 코드"), s.study_code, 50);
  if (s.study_name.trimmed().isEmpty()) {
    throw Refused(QStringLiteral("스터디 이름이 없습니다."));
  }
  // Besides ruling out empty designs, the upper bounds keep total_measurements() within an int: at
  // most 100 × 1000 × 100 = 10,000,000.
  if (s.num_operators < 1 || s.num_parts < 1 || s.num_trials < 1 || s.num_operators > 100 ||
      s.num_parts > 1000 || s.num_trials > 100) {
    throw Refused(QStringLiteral("설계(측정자 × 부품 × 반복)는 1 이상이어야 합니다 "
                                 "(측정자 100, 부품 1000, 반복 100 이하)."));
  }
  // NaN makes every comparison below false and would slip through the order checks, so this loop
  // has to come first. It covers the guard limits even when the guard band is off.
  for (const auto& l : {s.usl, s.lsl, s.usl_guard, s.lsl_guard}) {
    if (l && !std::isfinite(*l)) {
      throw Refused(QStringLiteral("규격값은 유한한 숫자여야 합니다."));
    }
  }
  // One-sided studies are allowed, so the order matters only when both limits are set. Equal
  // limits are refused.
  if (s.usl && s.lsl && *s.lsl >= *s.usl) {
    throw Refused(QStringLiteral("LSL은 USL보다 작아야 합니다."));
  }
  const bool guard = s.is_guard_band == QLatin1String("Y");
  if (guard) {
    if (!s.usl_guard && !s.lsl_guard) {
      throw Refused(QStringLiteral("가드밴드를 적용하려면 가드밴드 한계가 하나 이상 있어야 합니다."));
    }
    // A guard limit may coincide with the customer limit but not lie beyond it. With limits 9.0 to
    // 11.0, a guard band of 9.2 to 10.8 or 9.0 to 11.0 passes, while an upper guard of 11.5 is
    // refused. The two guard limits must also leave a gap between them.
    if ((s.usl_guard && s.usl && *s.usl_guard > *s.usl) ||
        (s.lsl_guard && s.lsl && *s.lsl_guard < *s.lsl) ||
        (s.usl_guard && s.lsl_guard && *s.lsl_guard >= *s.usl_guard)) {
      throw Refused(QStringLiteral("가드밴드 한계는 고객 규격 안쪽이어야 합니다."));
    }
  } else if (s.is_guard_band != QLatin1String("N")) {
    throw Refused(QStringLiteral("가드밴드 적용 여부는 Y 또는 N입니다."));
  }
  try {
    Transaction tx(conn);
    // The way to get the new STUDY_ID back differs by database, so the dialect wraps the INSERT
    // here and read_identity takes the id from the same query.
    QSqlQuery q = conn.exec(
        conn.dialect().insert_returning_identity(
            QStringLiteral("INSERT INTO %1 (STUDY_CODE, STUDY_NAME, DEV_ID, DEV_NAME, UNIT, "
                           "NUM_OPERATORS, NUM_PARTS, NUM_TRIALS, USL, LSL, USL_GUARD, LSL_GUARD, "
                           "IS_GUARD_BAND, STATUS, REG_DT) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'WAITING', %2)")
                .arg(t.study, conn.dialect().now()),
            QStringLiteral("STUDY_ID")),
        {s.study_code, s.study_name, s.dev_id, s.dev_name, s.unit, s.num_operators, s.num_parts,
         s.num_trials, number_or_null(s.usl), number_or_null(s.lsl), number_or_null(s.usl_guard),
         number_or_null(s.lsl_guard), s.is_guard_band});
    const qint64 id = conn.dialect().read_identity(q);
    // Releases the result before the commit, since an open cursor can stand in its way on some
    // drivers.
    q.finish();
    tx.commit();
    return id;
  } catch (const DbError& e) {
    // An integrity violation is reported as a code already in use; other database errors go on to
    // the caller unchanged. Either way the transaction has ended without a commit.
    if (e.is_integrity_violation()) {
      throw Refused(QStringLiteral("이미 있는 스터디 코드입니다: %1").arg(s.study_code));
    }
    throw;
  }
}

// The PIN and its digest are made before the transaction opens, so hashing does not prolong it.
// The plain PIN exists only in the return value; once lost it can only be replaced through
// issue_pin.
QString add_operator(DbConnection& conn, const Tables& t, const QString& study_code,
                     const QString& operator_id, const QString& operator_name) {
  check_id_text(QStringLiteral("측정자 ID"), operator_id, 50);
  // Ignores case, so "Admin" is refused as well. An operator with this name could not be told
  // apart from a proxy in REGISTERED_BY.
  if (operator_id.compare(QLatin1String(ADMIN_ID), Qt::CaseInsensitive) == 0) {
    throw Refused(QStringLiteral("'admin'은 대리측정용 이름이라 측정자 ID로 쓸 수 없습니다."));
  }
  if (operator_name.trimmed().isEmpty()) {
    throw Refused(QStringLiteral("측정자 이름이 없습니다."));
  }
  const QString pin = pin_hash::new_pin();
  const QString digest = pin_hash::digest(pin);
  Transaction tx(conn);
  const Study s = study_by_code(conn, t, study_code);
  if (!s.is_open()) {
    throw Refused(QStringLiteral("측정이 끝난 스터디입니다: %1").arg(study_code));
  }
  // The count serves both as the capacity check and as the source of SEQ_NO. In a study for 3
  // operators, the third finds n = 2 and gets SEQ_NO 3; a fourth finds n = 3 and is refused.
  const int n = count(conn, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE STUDY_ID = ?").arg(t.oper),
                      {s.study_id});
  if (n >= s.num_operators) {
    throw Refused(QStringLiteral("이 스터디의 측정자는 %1명으로 이미 찼습니다.").arg(s.num_operators));
  }
  try {
    conn.exec(QStringLiteral("INSERT INTO %1 (STUDY_ID, OPERATOR_ID, OPERATOR_NAME, SEQ_NO, "
                             "PIN_HASH, PIN_FAILS, PIN_ISSUED_DT) VALUES (?, ?, ?, ?, ?, 0, %2)")
                  .arg(t.oper, conn.dialect().now()),
              {s.study_id, operator_id, operator_name, n + 1, digest});
  } catch (const DbError& e) {
    if (e.is_integrity_violation()) {
      throw Refused(QStringLiteral("이미 등록된 측정자입니다: %1").arg(operator_id));
    }
    throw;
  }
  tx.commit();
  return pin;
}

// Overwriting the digest ends the previous PIN at once, and PIN_FAILS = 0 lifts a lock in the same
// statement.
QString issue_pin(DbConnection& conn, const Tables& t, const QString& study_code,
                  const QString& operator_id) {
  const QString pin = pin_hash::new_pin();
  const QString digest = pin_hash::digest(pin);
  Transaction tx(conn);
  const Study s = study_by_code(conn, t, study_code);
  if (!find_operator(conn, t, s.study_id, operator_id)) {
    throw Refused(QStringLiteral("이 스터디의 측정자가 아닙니다: %1").arg(operator_id));
  }
  // post_measurement discards the PIN once an operator's cells are full, and this check keeps a
  // new one from being issued after that. With 10 parts and 3 trials, the refusal starts at 30
  // measurements.
  const int done = count(conn,
                         QStringLiteral("SELECT COUNT(*) FROM %1 WHERE STUDY_ID = ? AND OPERATOR_ID = ?")
                             .arg(t.meas),
                         {s.study_id, operator_id});
  if (done >= s.cells_per_operator()) {
    throw Refused(QStringLiteral("이 측정자는 측정을 모두 마쳤습니다: %1").arg(operator_id));
  }
  conn.exec(QStringLiteral("UPDATE %1 SET PIN_HASH = ?, PIN_FAILS = 0, PIN_ISSUED_DT = %2 "
                           "WHERE STUDY_ID = ? AND OPERATOR_ID = ?")
                .arg(t.oper, conn.dialect().now()),
            {digest, s.study_id, operator_id});
  tx.commit();
  return pin;
}

QList<Study> all_studies(DbConnection& conn, const Tables& t) {
  return query_studies(
      conn, QStringLiteral("SELECT %1 FROM %2 ORDER BY STUDY_ID").arg(study_columns(), t.study), {});
}

Study study_by_code(DbConnection& conn, const Tables& t, const QString& code) {
  const QList<Study> found = query_studies(
      conn, QStringLiteral("SELECT %1 FROM %2 WHERE STUDY_CODE = ?").arg(study_columns(), t.study),
      {code});
  if (found.isEmpty()) {
    throw Refused(QStringLiteral("스터디를 찾을 수 없습니다: %1").arg(code));
  }
  return found.first();
}

Study study_by_id(DbConnection& conn, const Tables& t, qint64 study_id) {
  const QList<Study> found = query_studies(
      conn, QStringLiteral("SELECT %1 FROM %2 WHERE STUDY_ID = ?").arg(study_columns(), t.study),
      {study_id});
  if (found.isEmpty()) {
    throw Refused(QStringLiteral("스터디를 찾을 수 없습니다 (study_id=%1)").arg(study_id));
  }
  return found.first();
}

// SEQ_NO is the order in which operators were added. The digest stays inside this function:
// callers learn only through has_pin whether one is stored.
QList<Operator> operators(DbConnection& conn, const Tables& t, qint64 study_id) {
  QSqlQuery q = conn.exec(QStringLiteral("SELECT OPERATOR_ID, OPERATOR_NAME, PIN_HASH, PIN_FAILS FROM %1 "
                                         "WHERE STUDY_ID = ? ORDER BY SEQ_NO")
                              .arg(t.oper),
                          {study_id});
  QList<Operator> out;
  while (q.next()) {
    out.append({text_or_empty(q.value(0)), text_or_empty(q.value(1)), !q.value(2).isNull(),
                q.value(3).toInt()});
  }
  return out;
}

// An unknown operator is an empty result, not an error, because callers use this as a membership
// test and word their own refusal.
std::optional<Operator> find_operator(DbConnection& conn, const Tables& t, qint64 study_id,
                                      const QString& operator_id) {
  QSqlQuery q = conn.exec(QStringLiteral("SELECT OPERATOR_ID, OPERATOR_NAME, PIN_HASH, PIN_FAILS FROM %1 "
                                         "WHERE STUDY_ID = ? AND OPERATOR_ID = ?")
                              .arg(t.oper),
                          {study_id, operator_id});
  if (!q.next()) {
    return std::nullopt;
  }
  return Operator{text_or_empty(q.value(0)), text_or_empty(q.value(1)), !q.value(2).isNull(),
                  q.value(3).toInt()};
}

// The status list in both queries has to agree with Study::is_open(), which treats everything but
// DONE as open. A status added to one and not the other would hide studies that still accept
// values, or the reverse.
QList<Study> open_studies_for(DbConnection& conn, const Tables& t, const QString& worker_id) {
  if (worker_id == QLatin1String(ADMIN_ID)) {
    return query_studies(conn,
                         QStringLiteral("SELECT %1 FROM %2 WHERE STATUS IN ('WAITING', 'IN_MEASURE') "
                                        "ORDER BY STUDY_ID")
                             .arg(study_columns(), t.study),
                         {});
  }
  return query_studies(
      conn,
      QStringLiteral("SELECT %1 FROM %2 WHERE STATUS IN ('WAITING', 'IN_MEASURE') AND STUDY_ID IN "
                     "(SELECT STUDY_ID FROM %3 WHERE OPERATOR_ID = ?) ORDER BY STUDY_ID")
          .arg(study_columns(), t.study, t.oper),
      {worker_id});
}

int completed_count(DbConnection& conn, const Tables& t, qint64 study_id) {
  return count(conn, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE STUDY_ID = ?").arg(t.meas),
               {study_id});
}

// Without operator_id the whole study is returned. An operator_id that is set but empty still
// filters, and matches only rows with an empty ID.
QList<Measurement> measurements(DbConnection& conn, const Tables& t, qint64 study_id,
                                const std::optional<QString>& operator_id) {
  QString sql = QStringLiteral("SELECT OPERATOR_ID, PART_NO, TRIAL_NO, VERDICT, REGISTERED_BY FROM %1 "
                               "WHERE STUDY_ID = ?")
                    .arg(t.meas);
  QVariantList params{study_id};
  // The placeholder and its parameter are added together, so the two stay equal in number and
  // order.
  if (operator_id) {
    sql += QStringLiteral(" AND OPERATOR_ID = ?");
    params.append(*operator_id);
  }
  sql += QStringLiteral(" ORDER BY MEAS_ID");
  QSqlQuery q = conn.exec(sql, params);
  QList<Measurement> out;
  while (q.next()) {
    out.append({text_or_empty(q.value(0)), q.value(1).toInt(), q.value(2).toInt(),
                text_or_empty(q.value(3)), text_or_empty(q.value(4))});
  }
  return out;
}

QList<Value> values(DbConnection& conn, const Tables& t, qint64 study_id) {
  // The dialect turns REG_DT into text within the SQL, which gives callers one time format
  // whatever the database.
  QSqlQuery q = conn.exec(QStringLiteral("SELECT OPERATOR_ID, PART_NO, TRIAL_NO, MEASURED_VALUE, REGISTERED_BY, %1 "
                                         "FROM %2 WHERE STUDY_ID = ? ORDER BY MEAS_ID")
                              .arg(conn.dialect().datetime_text(QStringLiteral("REG_DT")), t.meas),
                          {study_id});
  QList<Value> out;
  while (q.next()) {
    out.append({text_or_empty(q.value(0)), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toDouble(),
                text_or_empty(q.value(4)), text_or_empty(q.value(5))});
  }
  return out;
}

// Newest means the highest STUDY_ID, so the order follows creation and not the time a study was
// finished.
QList<Study> finished_studies(DbConnection& conn, const Tables& t) {
  return query_studies(
      conn,
      QStringLiteral("SELECT %1 FROM %2 WHERE STATUS = 'DONE' ORDER BY STUDY_ID DESC").arg(study_columns(), t.study),
      {});
}

namespace {

// The PIN check inside the caller's open transaction. A refusal commits
// the count and throws.
void check_pin_in(DbConnection& conn, Transaction& tx, const Tables& t, qint64 study_id,
                  const QString& operator_id, const QString& pin) {
  // Locks the operator's row first, so that concurrent attempts are counted
  // one after the other.
  conn.exec(QStringLiteral("UPDATE %1 SET PIN_FAILS = PIN_FAILS WHERE STUDY_ID = ? AND OPERATOR_ID = ?")
                .arg(t.oper),
            {study_id, operator_id});
  // Read only after the lock above, so the count includes what earlier attempts have committed.
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT PIN_HASH, PIN_FAILS FROM %1 WHERE STUDY_ID = ? AND OPERATOR_ID = ?").arg(t.oper),
      {study_id, operator_id});
  if (!q.next()) {
    pin_hash::verify_against_nothing(pin);  // as slow as a wrong PIN
    throw Refused(QStringLiteral("이 스터디의 측정자가 아닙니다: %1").arg(operator_id));
  }
  const QVariant stored = q.value(0);
  const int fails = q.value(1).toInt();
  q.finish();
  // A NULL digest means the share was completed. It is tested before the lock, so such an operator
  // is not told to ask for a new PIN that issue_pin would refuse.
  if (stored.isNull()) {
    throw Refused(QStringLiteral("측정을 모두 마쳐 PIN이 폐기되었습니다."));
  }
  // A locked operator is refused before the PIN is compared, so even the right PIN no longer works
  // until issue_pin resets the count.
  if (fails >= MAX_PIN_FAILURES) {
    throw Refused(QStringLiteral("PIN을 %1회 잘못 입력하여 잠겼습니다. 관리자에게 PIN 재발급을 요청하세요.")
                      .arg(MAX_PIN_FAILURES));
  }
  if (!pin_hash::verify(pin, stored.toString())) {
    conn.exec(QStringLiteral("UPDATE %1 SET PIN_FAILS = PIN_FAILS + 1 WHERE STUDY_ID = ? AND OPERATOR_ID = ?")
                  .arg(t.oper),
              {study_id, operator_id});
    // Without this commit, the exception would roll the increment back and wrong PINs would never
    // add up to a lock. It also commits whatever the caller wrote earlier in the transaction, so
    // the check must come before other changes.
    tx.commit();
    // fails was read before the increment, hence the extra 1. With a maximum of 5, a first wrong
    // PIN leaves 5 - 0 - 1 = 4 attempts; the fifth, with fails = 4, leaves 0 and reports the lock.
    const int left = MAX_PIN_FAILURES - fails - 1;
    if (left <= 0) {
      throw Refused(QStringLiteral("PIN을 %1회 잘못 입력하여 잠겼습니다. 관리자에게 PIN 재발급을 요청하세요.")
                        .arg(MAX_PIN_FAILURES));
    }
    throw Refused(QStringLiteral("PIN이 올바르지 않습니다. (남은 시도 %1회)").arg(left));
  }
  // Only an unbroken run of wrong PINs leads to a lock. The reset is left for the caller to
  // commit.
  if (fails > 0) {
    conn.exec(QStringLiteral("UPDATE %1 SET PIN_FAILS = 0 WHERE STUDY_ID = ? AND OPERATOR_ID = ?").arg(t.oper),
              {study_id, operator_id});
  }
}

}  // namespace

// This form is also what the request ledger stores, so progress_from_json must be able to read
// whatever is written here.
QJsonObject progress_json(const Progress& p) {
  return {{QStringLiteral("my_done"), p.my_done}, {QStringLiteral("my_total"), p.my_total}};
}

void check_pin(DbConnection& conn, const Tables& t, qint64 study_id, const QString& operator_id,
               const QString& pin) {
  // The commit below is for the success path, where it keeps the cleared count; a wrong PIN has
  // already been committed inside check_pin_in.
  Transaction tx(conn);
  check_pin_in(conn, tx, t, study_id, operator_id, pin);
  tx.commit();
}

Progress post_measurement(DbConnection& conn, const Tables& t, const Registration& r) {
  Transaction tx(conn);
  // Locks the study's row: registrations of one study run one after the
  // other, so the status and the counts below stay exact.
  conn.exec(QStringLiteral("UPDATE %1 SET STATUS = STATUS WHERE STUDY_ID = ?").arg(t.study),
            {r.study_id});
  const Study s = study_by_id(conn, t, r.study_id);
  // A registration sent again under its request id (its answer was lost)
  // gets the first answer. Copies of one registration wait for each other
  // on the study's row above, so the second one finds the first here.
  const QString action = QLatin1String(relay_actions::GRR_POST_MEASUREMENT);
  // Comes before the status and PIN checks because the first copy may have completed the study or
  // used up the PIN. A repeat would then be refused although its value is stored. An empty
  // request_id skips the ledger, and a repeat then fails as a duplicate.
  if (!r.request_id.isEmpty()) {
    if (const auto answer = request_ledger::find(conn, t.request, r.request_id, action)) {
      return progress_from_json(answer->toObject());
    }
  }
  if (!s.is_open()) {
    throw Refused(QStringLiteral("측정이 끝난 스터디입니다: %1").arg(s.study_code));
  }
  // Also covers proxy registrations, which skip check_pin_in and its own test for unknown
  // operators.
  if (!find_operator(conn, t, s.study_id, r.operator_id)) {
    if (r.pin) {
      pin_hash::verify_against_nothing(*r.pin);  // as slow as a wrong PIN
    }
    throw Refused(QStringLiteral("이 스터디의 측정자가 아닙니다: %1").arg(r.operator_id));
  }
  // Has to stay ahead of the insert, as a wrong PIN commits this transaction. Up to here it holds
  // only the statement that locked the study's row.
  if (r.pin) {
    check_pin_in(conn, tx, t, s.study_id, r.operator_id, *r.pin);
  }
  if (r.part_no < 1 || r.part_no > s.num_parts) {
    throw Refused(QStringLiteral("Part 번호는 1 ~ %1 사이여야 합니다.").arg(s.num_parts));
  }
  if (r.trial_no < 1 || r.trial_no > s.num_trials) {
    throw Refused(QStringLiteral("Trial 번호는 1 ~ %1 사이여야 합니다.").arg(s.num_trials));
  }
  if (!std::isfinite(r.value)) {
    throw Refused(QStringLiteral("측정값이 유한한 숫자가 아닙니다."));
  }
  // A value beyond the customer limits is not stored at all, whereas one beyond the guard limits
  // is stored with a verdict. With USL 10.0 and upper guard 9.5, 9.5 is OK, 9.7 is BORDERLINE and
  // 10.1 is refused.
  if (outside(r.value, s.usl, s.lsl)) {
    throw Refused(QStringLiteral("입력값이 고객 규격을 벗어나 등록할 수 없습니다."));
  }
  const bool guard = s.is_guard_band == QLatin1String("Y");
  const QString verdict = guard && outside(r.value, s.usl_guard, s.lsl_guard)
                              ? QStringLiteral("BORDERLINE")
                              : QStringLiteral("OK");
  // Built once because both the count below and an integrity violation on the insert report the
  // same refusal.
  const QString duplicate =
      QStringLiteral("이미 등록된 측정입니다 (Part %1 · Trial %2).").arg(r.part_no).arg(r.trial_no);
  if (count(conn,
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE STUDY_ID = ? AND OPERATOR_ID = ? AND "
                           "PART_NO = ? AND TRIAL_NO = ?")
                .arg(t.meas),
            {s.study_id, r.operator_id, r.part_no, r.trial_no}) > 0) {
    throw Refused(duplicate);
  }
  // The missing PIN alone marks a proxy registration. The row still belongs to the operator, but
  // REGISTERED_BY and CLIENT_HOST then name the administrator, and r.client_host is ignored.
  const bool proxy = !r.pin.has_value();
  try {
    conn.exec(QStringLiteral("INSERT INTO %1 (STUDY_ID, OPERATOR_ID, PART_NO, TRIAL_NO, MEASURED_VALUE, "
                             "VERDICT, REGISTERED_BY, CLIENT_HOST, REG_DT) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, %2)")
                  .arg(t.meas, conn.dialect().now()),
              {s.study_id, r.operator_id, r.part_no, r.trial_no, r.value, verdict,
               proxy ? QString::fromLatin1(ADMIN_ID) : r.operator_id,
               proxy ? QString::fromLatin1(PROXY_HOST) : r.client_host});
  } catch (const DbError& e) {
    if (e.is_integrity_violation()) {
      throw Refused(duplicate);
    }
    throw;
  }
  Progress p;
  p.my_total = s.cells_per_operator();
  // Counted after the insert, so the new row is included. With 3 parts and 2 trials, the sixth
  // value gives 6 of 6 and the PIN is discarded.
  p.my_done = count(conn,
                    QStringLiteral("SELECT COUNT(*) FROM %1 WHERE STUDY_ID = ? AND OPERATOR_ID = ?").arg(t.meas),
                    {s.study_id, r.operator_id});
  if (p.my_done >= p.my_total) {
    // The operator's share is complete: the PIN has no further use.
    conn.exec(QStringLiteral("UPDATE %1 SET PIN_HASH = NULL WHERE STUDY_ID = ? AND OPERATOR_ID = ?").arg(t.oper),
              {s.study_id, r.operator_id});
  }
  // Counts the values of all operators. With 2 operators of 6 cells each, the first value moves
  // the study to IN_MEASURE and the twelfth to DONE, after which is_open() turns further values
  // away.
  const int all = completed_count(conn, t, s.study_id);
  conn.exec(QStringLiteral("UPDATE %1 SET STATUS = ? WHERE STUDY_ID = ?").arg(t.study),
            {all >= s.total_measurements() ? QStringLiteral("DONE") : QStringLiteral("IN_MEASURE"),
             s.study_id});
  // The answer is recorded in the same transaction as the measurement, so a later repeat finds
  // both or neither. If the id turns out to be known already, leaving without a commit drops this
  // call's insert and updates, and the earlier answer is returned.
  if (!r.request_id.isEmpty()) {
    const request_ledger::Claimed c = request_ledger::claim(conn, t.request, r.request_id, action);
    if (c.state == request_ledger::Claim::Known) {
      return progress_from_json(c.answer.toObject());  // rolls back
    }
    if (c.state == request_ledger::Claim::New) {
      request_ledger::record_answer(conn, t.request, r.request_id, progress_json(p));
    }
  }
  tx.commit();
  return p;
}

}  // namespace grr_store
