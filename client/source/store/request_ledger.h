#pragma once

#include "store/db_connection.h"

#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <QVariantList>
#include <QString>

#include <optional>

// Changes recognised by their request id. A client makes one id for one
// operator action and sends it with the change (again with the same id
// when the answer was lost); the store takes the id in the same
// transaction as the change and keeps the answer the change produced, so a
// change that comes again changes nothing and gets the first answer. Two
// copies at the same moment on two connections meet at the table's unique
// key: the second waits for the first and then reads its answer.
//
// A missing table (a database made before it existed) is reported once and
// the change goes on untracked; kept() tells a client whether resending is
// safe.
//
// `table` is the qualified SPC_REQUEST table of the change's table set.
//
// Threads: any; every call works on the caller's connection.
namespace request_ledger {

// A new request id: a random UUID as 36 lower-case characters.
QString new_id();
// True for a UUID in its 36-character text form (either case).
bool is_request_id(const QString& text);

enum class Claim {
  New,        // the id is this change's: carry it out, then record_answer
  Known,      // an earlier change took the id: its answer, change nothing
  Untracked,  // the table is missing: carry the change out without an id
};

struct Claimed {
  Claim state = Claim::New;
  QJsonValue answer;  // Known only
};

// Inside the change's transaction, before the change. Throws SpcError when
// the id was taken by a different action, DbError on any other failure.
Claimed claim(DbConnection& conn, const QString& table, const QString& id,
              const QString& action);

// The answer of the change that claimed id, in the same transaction.
void record_answer(DbConnection& conn, const QString& table, const QString& id,
                   const QJsonValue& answer);

// PostgreSQL: the claim and the recorded answer inside a change's own
// statements, so that a change with a request id costs no round trip more
// than one without. The change's first statement carries claim_cte (a
// data-modifying WITH part named `c`; claim_params are its parameters, in
// its place) and selects `(SELECT COUNT(*) FROM c)`: 1 means the id is the
// change's (Claim::New), 0 that it was taken before (claim() then tells
// the rest). A missing table fails the statement (DbError::is_missing_table).
QString claim_cte(const SqlDialect& d, const QString& table);

// A request id a change takes within its own statements: which id, and how
// far the change got with it.
struct Folded {
  QString table;
  QString id;
  QString action;
  bool claimed = false;   // its first statement took the id
  bool answered = false;  // its last statement stored the answer
};
QVariantList claim_params(const QString& id, const QString& action);

// The recorded answer as a data-modifying WITH part named `a`, for the
// change's last statement: the answer as known before the statement (the
// template) with the fields at `fills` replaced by SQL expressions of the
// statement (a path of keys into the answer object, and the expression),
// stored for id. `a` yields one row when it stored the answer; `from` is
// the WITH part the expressions read (the answer is stored only when it has
// a row).
struct AnswerFill {
  QStringList path;
  QString expr;
};
QString answer_cte(const QString& table, const QString& from, const QList<AnswerFill>& fills);
QVariantList answer_params(const QString& id, const QJsonValue& answer_template);

// The answer stored under id for action, or null when the id is unknown
// (the change was not carried out) or the table is missing. Throws DbError.
std::optional<QJsonValue> find(DbConnection& conn, const QString& table,
                               const QString& id, const QString& action);

// True when the table exists, so that a change sent again is recognised.
// Throws DbError for any other failure.
bool kept(DbConnection& conn, const QString& table);

// Removes rows older than `days`, at most once an hour per table and
// process; outside a transaction. Failures are logged and swallowed.
void prune(DbConnection& conn, const QString& table, int days);

// The operator's text for the missing table.
QString missing_table_text(const QString& table);

}  // namespace request_ledger
