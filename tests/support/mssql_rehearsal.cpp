/*
 * Rewrites SQL Server statements as text and runs them through an inner QSqlQuery on SQLite.
 * createResult() supplies the result object: its prepare() hands the original text to the sink and
 * the output of to_sqlite() to the inner query, exec() copies the bound values over and runs it,
 * and the fetch methods step through the rows. A new row's id is served as a second result, made
 * up from a saved value.
 */
#include "support/mssql_rehearsal.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

namespace {

// SQLite's 'now' is UTC, so 'localtime' is needed to match GETDATE(); %f gives seconds with three
// decimals, such as 07.250.
const QString kSqliteNow = QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");

// One statement: recorded as sent, run in its SQLite form on the driver's
// SQLite connection. After "; SELECT SCOPE_IDENTITY()" the second result
// is the one row holding the new row's id, as on SQL Server.
class RehearsalResult : public QSqlResult {
 public:
  explicit RehearsalResult(const MssqlRehearsalDriver* driver) : QSqlResult(driver), driver_(driver) {}

 protected:
  bool reset(const QString& sql) override { return prepare(sql) && exec(); }

  bool prepare(const QString& sql) override {
    // Recorded here and not in exec(): a statement prepared once and run three times reaches the
    // sink once, and one that SQLite refuses is recorded too.
    driver_->capture(sql);
    setQuery(sql);
    inner_ = QSqlQuery(driver_->sqlite());
    inner_.setForwardOnly(true);
    identity_ = false;
    on_identity_ = false;
    if (!inner_.prepare(MssqlRehearsalDriver::to_sqlite(sql, &identity_))) {
      setLastError(inner_.lastError());
      return false;
    }
    return true;
  }

  bool exec() override {
    // Values are handed over by position, so the rewriting in to_sqlite() must not drop or reorder
    // placeholders.
    for (int i = 0; i < boundValueCount(); ++i) {
      inner_.addBindValue(boundValue(i));
    }
    if (!inner_.exec()) {
      setLastError(inner_.lastError());
      return false;
    }
    if (identity_) {
      // Read at once, because SQLite keeps the last row id per connection and a later insert on it
      // would replace the value.
      new_id_ = inner_.lastInsertId();
    }
    setSelect(inner_.isSelect());
    setActive(true);
    setAt(QSql::BeforeFirstRow);
    return true;
  }

  bool nextResult() override {
    if (!identity_ || on_identity_) {
      return false;
    }
    on_identity_ = true;
    setSelect(true);
    setAt(QSql::BeforeFirstRow);
    return true;
  }

  // The inner query is forward-only, so from row 2 fetch(3) can work, while fetch(1) and fetch(5)
  // give false.
  bool fetch(int i) override { return i == at() + 1 && fetchNext(); }
  bool fetchFirst() override { return at() == QSql::BeforeFirstRow && fetchNext(); }
  bool fetchLast() override { return false; }
  bool fetchNext() override {
    // The id result has one row: the first call finds BeforeFirstRow and moves to 0, the second
    // ends at AfterLastRow.
    const bool row = on_identity_ ? at() == QSql::BeforeFirstRow : inner_.next();
    setAt(row ? (at() < 0 ? 0 : at() + 1) : QSql::AfterLastRow);
    return row;
  }

  QVariant data(int i) override { return on_identity_ ? new_id_ : inner_.value(i); }
  bool isNull(int i) override { return on_identity_ ? new_id_.isNull() : inner_.isNull(i); }
  int size() override { return -1; }
  int numRowsAffected() override { return inner_.numRowsAffected(); }
  QSqlRecord record() const override { return on_identity_ ? QSqlRecord() : inner_.record(); }

 private:
  const MssqlRehearsalDriver* driver_;
  QSqlQuery inner_;
  bool identity_ = false;
  bool on_identity_ = false;
  QVariant new_id_;
};

}  // namespace

MssqlRehearsalDriver::MssqlRehearsalDriver(QSqlDatabase sqlite, Sink sink)
    : sqlite_(std::move(sqlite)), sink_(std::move(sink)) {}

bool MssqlRehearsalDriver::hasFeature(DriverFeature feature) const {
  switch (feature) {
    case Transactions:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
    case MultipleResultSets:
    case Unicode:
      return true;
    default:
      return false;
  }
}

bool MssqlRehearsalDriver::open(const QString&, const QString&, const QString&, const QString&, int,
                                const QString&) {
  setOpen(sqlite_.isOpen());
  setOpenError(!sqlite_.isOpen());
  return sqlite_.isOpen();
}

// Leaves the SQLite connection open, since other connections of this driver may share it.
void MssqlRehearsalDriver::close() { setOpen(false); }

QSqlResult* MssqlRehearsalDriver::createResult() const { return new RehearsalResult(this); }

// Connections that share the SQLite connection share its transaction too, and SQLite refuses a
// second begin inside an open one.
bool MssqlRehearsalDriver::beginTransaction() { return sqlite().transaction(); }
bool MssqlRehearsalDriver::commitTransaction() { return sqlite().commit(); }
bool MssqlRehearsalDriver::rollbackTransaction() { return sqlite().rollback(); }

QString MssqlRehearsalDriver::to_sqlite(const QString& statement, bool* identity) {
  QString s = statement;
  static const QString kIdentity = QStringLiteral("; SELECT SCOPE_IDENTITY()");
  *identity = s.endsWith(kIdentity);
  if (*identity) {
    s.chop(kIdentity.size());
  }
  s.remove(QStringLiteral("ZAR.dbo."));
  s.remove(QStringLiteral(" WITH (UPDLOCK, HOLDLOCK)"));
  // Must come before GETDATE() is replaced below, or the pattern no longer matches. DATEADD(day,
  // -7, GETDATE()) gets the modifier '-7 days'.
  s.replace(QRegularExpression(QStringLiteral(R"(DATEADD\(day, -(\d+), GETDATE\(\)\))")),
            QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-\\1 days')"));
  s.replace(QStringLiteral("SYSDATETIME()"), kSqliteNow);
  s.replace(QStringLiteral("GETDATE()"), kSqliteNow);
  s.replace(QStringLiteral("ISNULL("), QStringLiteral("IFNULL("));
  // CONVERT(VARCHAR, expr, 120), expr holding at most one level of brackets.
  s.replace(QRegularExpression(QStringLiteral(R"(CONVERT\(VARCHAR, ((?:[^()]|\([^()]*\))+), 120\))")),
            QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', \\1)"));
  // CONVERT(VARCHAR(23), expr, 121): with milliseconds.
  s.replace(QRegularExpression(QStringLiteral(R"(CONVERT\(VARCHAR\(23\), ((?:[^()]|\([^()]*\))+), 121\))")),
            QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', \\1)"));
  // SELECT TOP n …: LIMIT n at the end of that SELECT, the statement's end
  // or the bracket that closes its subquery.
  static const QRegularExpression top(QStringLiteral(R"(SELECT TOP (\d+) )"));
  for (QRegularExpressionMatch m = top.match(s); m.hasMatch(); m = top.match(s)) {
    const QString n = m.captured(1);
    s.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("SELECT "));
    qsizetype end = s.size();
    // In (SELECT TOP 1 id FROM t WHERE (a = 1)) the inner pair takes depth to 1 and back to 0, so
    // the last bracket is met at 0 and LIMIT 1 goes in before it.
    if (m.capturedStart() > 0 && s.at(m.capturedStart() - 1) == QLatin1Char('(')) {
      int depth = 0;
      for (qsizetype i = m.capturedStart(); i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char('(')) {
          ++depth;
        } else if (s.at(i) == QLatin1Char(')') && depth-- == 0) {
          end = i;
          break;
        }
      }
    }
    s.insert(end, QStringLiteral(" LIMIT ") + n);
  }
  static const QRegularExpression output(QStringLiteral(R"(^(UPDATE .*?) OUTPUT (.*?) WHERE (.*)$)"),
                                         QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch m = output.match(s);
  // SQLite wants RETURNING last: UPDATE t SET a = 1 OUTPUT inserted.id WHERE b = 2 becomes UPDATE
  // t SET a = 1 WHERE b = 2 RETURNING id.
  if (m.hasMatch()) {
    QString columns = m.captured(2);
    columns.remove(QStringLiteral("inserted."));
    s = m.captured(1) + QStringLiteral(" WHERE ") + m.captured(3) + QStringLiteral(" RETURNING ") + columns;
  }
  return s;
}
