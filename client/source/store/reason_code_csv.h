#pragma once

#include "store/ooc_records.h"

#include <QByteArray>
#include <QList>
#include <QString>

class DbConnection;
namespace db_manager {
struct TableSet;
}

// The lists of causes and actions on a database, and as CSV files, for plant engineers who
// keep them in a spreadsheet: a header line, then one entry per line:
//
//   code,text,active,prd_grp_1
//   C01,공구 마모,Y,
//
// UTF-8 with or without a byte order mark; active is Y or N (empty: Y);
// prd_grp_1 empty offers the entry to every product group. Fields follow
// RFC 4180 (quotes around a field holding a comma, a quote or a line
// break). A code, text or group that a spreadsheet would take for a formula
// is written with a ' in front (csv::text) and read back without it.
namespace reason_code_csv {

// The entries of a file of `kind`. Throws SpcError naming the line of the
// first bad row (wrong number of fields, a missing or too long code or
// text, an active that is not Y or N, a code twice); nothing is returned
// then.
QList<ReasonCode> parse(const QByteArray& file, const QString& kind);

// The file of a list, entries by code.
QByteArray write(const QList<ReasonCode>& codes);

// Adds one entry, or updates the one of the same kind and code, on conn in
// the caller's transaction; true when it was added.
bool upsert(DbConnection& conn, const db_manager::TableSet& tables, const ReasonCode& code);

// Adds the entries or updates those with the same code, all in one
// transaction on conn (nothing is written when one fails). Returns how many
// were added and how many updated.
std::pair<int, int> import(DbConnection& conn, const db_manager::TableSet& tables, const QList<ReasonCode>& codes);

}  // namespace reason_code_csv
