/*
 * Makes repeated changes recognisable by a request id: claim inserts the id, the caller does its
 * work, and record_answer stores the outcome for a repeat to read back. The insert relies on
 * REQUEST_ID being unique in the table. claim_cte and answer_cte offer the same two steps as parts
 * of one PostgreSQL statement. Ids are stored and looked up in lower case, and a missing table is
 * reported while the change goes on untracked.
 */
#include "store/request_ledger.h"

#include "base/log.h"
#include "store/audit_trail.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QUuid>

namespace request_ledger {
namespace {

// One hour in milliseconds: 3,600,000.
constexpr qint64 kPruneIntervalMs = 60LL * 60 * 1000;

// The answer travels as a one-element JSON array, so that null and plain
// numbers or texts are kept as they were.
QString answer_text(const QJsonValue& answer) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{answer}).toJson(QJsonDocument::Compact));
}

// A claimed id whose answer was never recorded has a NULL column and reads as JSON null, just like
// a stored null. Text that doesn't parse gives null too.
QJsonValue answer_of(const QVariant& stored) {
  if (stored.isNull()) {
    return QJsonValue::Null;
  }
  const QJsonArray a = QJsonDocument::fromJson(stored.toString().toUtf8()).array();
  return a.isEmpty() ? QJsonValue(QJsonValue::Null) : a.at(0);
}

struct Row {
  QString action;
  QJsonValue answer;
};

std::optional<Row> read_row(DbConnection& conn, const QString& table, const QString& id) {
  QSqlQuery q =
      conn.exec(QStringLiteral("SELECT ACTION, ANSWER FROM %1 WHERE REQUEST_ID = ?").arg(table), {id});
  if (!q.next()) {
    return std::nullopt;
  }
  return Row{q.value(0).toString(), answer_of(q.value(1))};
}

// An id belongs to one action. Returning the stored answer to a different one would hand the
// caller a result of the wrong shape, so this throws instead.
QJsonValue checked_answer(const Row& row, const QString& id, const QString& action) {
  if (row.action != action) {
    throw SpcError(QStringLiteral("요청 ID %1은(는) 다른 작업(%2)에 이미 쓰였습니다.").arg(id, row.action));
  }
  return row.answer;
}

void report_missing(const QString& table) {
  audit_trail::report_missing_table(table, missing_table_text(table));
}

// When each table of each database was last pruned by this process (ms
// since the epoch).
struct PruneClock {
  QMutex mutex;
  QHash<QString, qint64> last;
};

// A function-local static is created once even if several threads arrive together; its contents
// still need the mutex.
PruneClock& prune_clock() {
  static PruneClock c;
  return c;
}

// Yields an SQL expression, not a value, so the cut-off follows the database's clock instead of
// the client's.
QString days_ago(const SqlDialect& d, int days) {
  switch (d.engine()) {
    case Engine::MsSql:
      return QStringLiteral("DATEADD(day, -%1, GETDATE())").arg(days);
    case Engine::PostgreSql:
      return QStringLiteral("(CAST(clock_timestamp() AS TIMESTAMP) - INTERVAL '%1 days')").arg(days);
    case Engine::Sqlite:
      return QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-%1 days')").arg(days);
  }
  return {};
}

}  // namespace

QString new_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Accepts both letter cases; the functions below lower the id, so "AB..." and "ab..." hit the same
// row.
bool is_request_id(const QString& text) {
  // Anchored at both ends: "$" alone would also accept a final line break.
  static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
      QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
  return uuid.match(text).hasMatch();
}

Claimed claim(DbConnection& conn, const QString& table, const QString& id,
              const QString& action) {
  try {
    // Inserting first, rather than looking first, lets the unique key decide between two copies
    // arriving together; a prior SELECT could find nothing for both.
    conn.exec(QStringLiteral("INSERT INTO %1 (REQUEST_ID, ACTION, CREATED_DT) VALUES (?, ?, %2)")
                  .arg(table, conn.dialect().now()),
              {id.toLower(), action});
    return {Claim::New, {}};
  } catch (const DbError& e) {
    if (e.is_missing_table()) {
      report_missing(table);
      return {Claim::Untracked, {}};
    }
    if (!e.is_integrity_violation()) {
      throw;
    }
  }
  // The key is taken: by a change that committed before this one (a copy
  // that came in at the same moment waited above for it to end). Only the
  // failed insert was undone; the transaction goes on.
  const auto row = read_row(conn, table, id.toLower());
  if (!row) {
    throw SpcError(QStringLiteral("요청 ID %1의 기록을 읽을 수 없습니다.").arg(id));
  }
  return {Claim::Known, checked_answer(*row, id, action)};
}

// Must follow a claim that returned New: an UPDATE on an id without a row changes nothing and
// raises no error.
void record_answer(DbConnection& conn, const QString& table, const QString& id,
                   const QJsonValue& answer) {
  conn.exec(QStringLiteral("UPDATE %1 SET ANSWER = ? WHERE REQUEST_ID = ?").arg(table),
            {answer_text(answer), id.toLower()});
}

// c returns one row when the id is new and none when it is taken, so the rest of the statement can
// depend on it. Bind claim_params at its two placeholders, id first.
QString claim_cte(const SqlDialect& d, const QString& table) {
  return QStringLiteral("c AS (INSERT INTO %1 (REQUEST_ID, ACTION, CREATED_DT) VALUES (?, ?, %2) "
                        "ON CONFLICT DO NOTHING RETURNING 1)")
      .arg(table, d.now());
}

QVariantList claim_params(const QString& id, const QString& action) { return {id.toLower(), action}; }

QString answer_cte(const QString& table, const QString& from, const QList<AnswerFill>& fills) {
  // The stored form is a one-element array (answer_text): paths start at 0.
  QString answer = QStringLiteral("CAST(? AS jsonb)");
  for (const AnswerFill& f : fills) {
    // Each fill wraps the previous text. A path of lot_no with the expression s.lot gives
    // jsonb_set(CAST(? AS jsonb), '{0,lot_no}', to_jsonb(s.lot)). The template's placeholder stays
    // ahead of the id's, the order answer_params uses.
    answer = QStringLiteral("jsonb_set(%1, '{0,%2}', to_jsonb(%3))").arg(answer, f.path.join(QLatin1Char(',')), f.expr);
  }
  return QStringLiteral("a AS (UPDATE %1 SET ANSWER = CAST(%2 AS TEXT) FROM %3 WHERE REQUEST_ID = ? RETURNING 1)")
      .arg(table, answer, from);
}

QVariantList answer_params(const QString& id, const QJsonValue& answer_template) {
  return {answer_text(answer_template), id.toLower()};
}

// Looks without claiming. Nullopt means either an unseen id or no table.
std::optional<QJsonValue> find(DbConnection& conn, const QString& table, const QString& id,
                               const QString& action) {
  try {
    const auto row = read_row(conn, table, id.toLower());
    if (!row) {
      return std::nullopt;
    }
    return checked_answer(*row, id, action);
  } catch (const DbError& e) {
    if (e.is_missing_table()) {
      report_missing(table);
      return std::nullopt;
    }
    throw;
  }
}

bool kept(DbConnection& conn, const QString& table) {
  try {
    // Selects no rows; it only fails if the table can't be read.
    conn.exec(QStringLiteral("SELECT REQUEST_ID FROM %1 WHERE 1 = 0").arg(table));
    return true;
  } catch (const DbError& e) {
    if (e.is_missing_table()) {
      report_missing(table);
      return false;
    }
    throw;
  }
}

void prune(DbConnection& conn, const QString& table, int days) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const QString key = conn.database().databaseName() + QLatin1Char('|') + table;
  {
    PruneClock& c = prune_clock();
    const QMutexLocker lock(&c.mutex);
    const auto it = c.last.constFind(key);
    if (it != c.last.cend() && now - *it < kPruneIntervalMs) {
      return;
    }
    // Noted before the delete, so a failing one is also not retried for an hour. The lock ends
    // here and isn't held during the database call.
    c.last.insert(key, now);
  }
  try {
    conn.exec(QStringLiteral("DELETE FROM %1 WHERE CREATED_DT < %2").arg(table, days_ago(conn.dialect(), days)));
  } catch (const DbError& e) {
    qCDebug(lc_db) << "old request ids not removed:" << e.message();
  }
}

QString missing_table_text(const QString& table) {
  return QStringLiteral("요청 기록 테이블이 없습니다: %1\n"
                        "저장은 그대로 진행되지만, 응답을 받지 못한 변경은 중복을 막을 수 없어 "
                        "다시 보내지 않습니다.\n데이터베이스 관리자에게 테이블 생성을 요청하세요.")
      .arg(table);
}

}  // namespace request_ledger
