/*
 * Keeps samples waiting to be sent in a local SQLite file, one row each, in the state queued or
 * refused. add() queues an entry and returns its sequence number; with that number remove()
 * deletes the row or refuse() sets it aside with a reason, and csv() writes a list of entries out
 * for a spreadsheet. Each object owns one named Qt connection, opened in the constructor and
 * looked up by name for every statement. Statements go through run(), so a database failure
 * surfaces as SpcError.
 */
#include "store/outbox.h"

#include "base/csv_field.h"
#include "base/spc_error.h"
#include "store/db_schema.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

namespace {

// Parameters bind by position. The returned query has been executed but stands before its first
// row, so a reader must call next() first.
QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& params = {}) {
  QSqlQuery q(db);
  if (!q.prepare(sql)) {
    throw SpcError(QStringLiteral("미전송 보관 파일 오류: %1").arg(q.lastError().text()));
  }
  for (const QVariant& p : params) {
    q.addBindValue(p);
  }
  if (!q.exec()) {
    throw SpcError(QStringLiteral("미전송 보관 파일 오류: %1").arg(q.lastError().text()));
  }
  return q;
}

}  // namespace

// The random connection name lets several Outbox objects live in one process; adding a second
// connection under the same name would replace the first.
Outbox::Outbox(const QString& path)
    : path_(path), name_(QStringLiteral("outbox-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  // Runs before open(), because SQLite would otherwise create the file itself with the process's
  // default permissions.
  db_schema::create_sqlite_file(path);  // 0600, folders 0700
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
  db.setDatabaseName(path);
  if (!db.open()) {
    const QString error = db.lastError().text();
    // The handle has to be let go first: Qt expects no QSqlDatabase copy to be alive when its
    // connection is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
    throw SpcError(QStringLiteral("미전송 보관 파일을 열 수 없습니다: %1 (%2)").arg(path, error));
  }
  try {
    // A sample counts as kept only once it is on the disk.
    run(db, QStringLiteral("PRAGMA journal_mode = DELETE"));
    run(db, QStringLiteral("PRAGMA synchronous = FULL"));
    // REQUEST_ID is unique, so adding the same request twice throws instead of queueing it twice.
    // AUTOINCREMENT never hands out the number of a deleted row again, so an old SEQ cannot hit a
    // newer entry.
    run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS OUTBOX ("
                           "SEQ INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "REQUEST_ID TEXT NOT NULL UNIQUE, "
                           "STATE TEXT NOT NULL DEFAULT 'queued', "
                           "CHAR_ID INTEGER NOT NULL, PRD_GRP_1 TEXT NOT NULL, WORKER_ID TEXT NOT NULL, "
                           "VALS TEXT NOT NULL, LOT_NO TEXT, MEMO TEXT, MEASURED_AT TEXT NOT NULL, "
                           "REP_VAL REAL NOT NULL, REASON TEXT)"));
  } catch (...) {
    // The destructor does not run when a constructor throws, so the connection is taken down here.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
    throw;
  }
}

Outbox::~Outbox() {
  {
    // The inner block destroys this handle before removeDatabase() is called.
    QSqlDatabase d = db();
    d.close();
  }
  QSqlDatabase::removeDatabase(name_);
}

QString Outbox::default_path(bool test_mode) {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veltra-spc");
  return folder + (test_mode ? QStringLiteral("/outbox_test.sqlite") : QStringLiteral("/outbox.sqlite"));
}

// `false` returns the connection without trying to open it. Qt ties a connection to the thread
// that created it, which binds the Outbox to that thread too.
QSqlDatabase Outbox::db() const { return QSqlDatabase::database(name_, false); }

// The measured values share one column as a JSON array, such as [1.25,1.3], which select() parses
// back. The entry's own seq and reason are ignored: SQLite assigns the one, and a queued row has
// no other.
qint64 Outbox::add(const OutboxEntry& e) {
  QSqlQuery q = run(db(),
                    QStringLiteral("INSERT INTO OUTBOX (REQUEST_ID, CHAR_ID, PRD_GRP_1, WORKER_ID, VALS, LOT_NO, "
                                   "MEMO, MEASURED_AT, REP_VAL) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {e.request_id, e.char_id, e.prd_grp_1, e.worker_id,
                     QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(e.values)).toJson(QJsonDocument::Compact)),
                     e.lot_no, e.memo, e.measured_at, e.rep_val});
  return q.lastInsertId().toLongLong();
}

// Sorting by SEQ returns entries in the order they were added. A NULL text column comes back as an
// empty string.
QList<OutboxEntry> Outbox::select(const QString& state) const {
  QSqlQuery q = run(db(),
                    QStringLiteral("SELECT SEQ, REQUEST_ID, CHAR_ID, PRD_GRP_1, WORKER_ID, VALS, LOT_NO, MEMO, "
                                   "MEASURED_AT, REP_VAL, REASON FROM OUTBOX WHERE STATE = ? ORDER BY SEQ"),
                    {state});
  QList<OutboxEntry> out;
  while (q.next()) {
    OutboxEntry e;
    e.seq = q.value(0).toLongLong();
    e.request_id = q.value(1).toString();
    e.char_id = q.value(2).toInt();
    e.prd_grp_1 = q.value(3).toString();
    e.worker_id = q.value(4).toString();
    e.values = QJsonDocument::fromJson(q.value(5).toString().toUtf8()).array().toVariantList();
    e.lot_no = q.value(6).toString();
    e.memo = q.value(7).toString();
    e.measured_at = q.value(8).toString();
    e.rep_val = q.value(9).toDouble();
    e.reason = q.value(10).toString();
    out.append(e);
  }
  return out;
}

QList<OutboxEntry> Outbox::queued() const { return select(QStringLiteral("queued")); }

QList<OutboxEntry> Outbox::refused() const { return select(QStringLiteral("refused")); }

int Outbox::count(const QString& state) const {
  QSqlQuery q = run(db(), QStringLiteral("SELECT COUNT(*) FROM OUTBOX WHERE STATE = ?"), {state});
  return q.next() ? q.value(0).toInt() : 0;
}

int Outbox::queued_count() const { return count(QStringLiteral("queued")); }

int Outbox::refused_count() const { return count(QStringLiteral("refused")); }

// A number that matches no row is not an error; nothing is deleted.
void Outbox::remove(qint64 seq) { run(db(), QStringLiteral("DELETE FROM OUTBOX WHERE SEQ = ?"), {seq}); }

// The row stays in the file but leaves queued() and shows up in refused().
void Outbox::refuse(qint64 seq, const QString& reason) {
  run(db(), QStringLiteral("UPDATE OUTBOX SET STATE = 'refused', REASON = ? WHERE SEQ = ?"), {reason, seq});
}

QByteArray Outbox::csv(const QList<OutboxEntry>& entries) {
  QString text = QStringLiteral("measured_at,char_id,prd_grp_1,worker_id,values,rep_val,lot_no,memo,reason,request_id\r\n");
  for (const OutboxEntry& e : entries) {
    QStringList values;
    for (const QVariant& v : e.values) {
      values << v.toString();
    }
    // One value is a number and stays one; several separated by blanks are
    // text to a spreadsheet (and a leading minus sign would start a formula).
    const QString joined = values.join(QLatin1Char(' '));
    // "-1.25" parses as a number and stays one; "1.25 1.3" does not parse and goes out as text, as
    // does an empty list.
    bool one_number = false;
    joined.toDouble(&one_number);
    text += QStringList{csv::field(e.measured_at), QString::number(e.char_id), csv::text(e.prd_grp_1),
                        csv::text(e.worker_id), one_number ? csv::field(joined) : csv::text(joined),
                        QString::number(e.rep_val, 'g', 15), csv::text(e.lot_no), csv::text(e.memo),
                        csv::text(e.reason), e.request_id}
                .join(QLatin1Char(','));
    text += QStringLiteral("\r\n");
  }
  // The leading bytes are the UTF-8 byte order mark, by which spreadsheets recognise the encoding
  // and show Korean text correctly.
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
