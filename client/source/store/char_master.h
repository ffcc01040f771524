#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class DbConnection;
namespace db_manager {
struct TableSet;
}

// The characteristic master without SQL: every characteristic as a CSV file
// a quality engineer keeps in a spreadsheet, and changes to it checked
// before anything is written and traced field by field in the transaction
// that makes them (audit_trail::record_char_change).
//
// The file: UTF-8 with or without a byte order mark, RFC 4180 fields, the
// header exactly the master table's columns (COLUMNS), optionally followed
// by INTERVAL_MIN (the sampling interval in minutes; empty: none). Numbers
// are written with a decimal point; an empty cell is NULL.
//
// Threads: any; the caller's connection and table set.
namespace char_master {

// The master table's columns, in the table's order.
extern const QStringList COLUMNS;
inline const QString INTERVAL_COLUMN = QStringLiteral("INTERVAL_MIN");

// One row of the master with its sampling interval.
struct MasterRow {
  int char_id = 0;
  QString prd_grp_1;
  QString char_type;  // PROCESS or QUALITY
  QString char_name;
  std::optional<int> sample_size;
  QString collect_type;
  std::optional<double> usl, lsl, target;
  QString unit;
  QString use_weight_ref;  // Y, N or empty (not set: N)
  QString is_active = QStringLiteral("Y");
  std::optional<int> interval_min;

  // The value of each column of COLUMNS as the file and the traces write
  // it, then INTERVAL_MIN.
  QStringList texts() const;
};

// Every characteristic of the table set, inactive ones too, by CHAR_ID.
// Raises DbError.
QList<MasterRow> load_all(DbConnection& conn, const db_manager::TableSet& t);
// The characteristic char_id, active or not, or none.
std::optional<MasterRow> load_one(DbConnection& conn, const db_manager::TableSet& t, int char_id);

// A cell as a number (empty: none) or an integer; text that is not one is
// refused with the column's name ("TARGET_VAL 값이 숫자가 아닙니다: '3mm'").
std::optional<double> number_cell(const QString& cell, const QString& column);
std::optional<int> int_cell(const QString& cell, const QString& column);

// The file of the rows, with the INTERVAL_MIN column.
QByteArray write_csv(const QList<MasterRow>& rows);

struct Parsed {
  QList<MasterRow> rows;
  bool has_interval = false;  // the file has the INTERVAL_MIN column
};

// The rows of a file, every row checked first. Throws SpcError naming the
// first bad row by its line ("3행: USL(5)이 LSL(9)보다 작습니다."): a header
// that is not the columns, a CHAR_TYPE other than PROCESS or QUALITY, a
// SAMPLE_SIZE outside 1..10, USL below LSL, a number that is not one, an
// empty name or product group, a text too long for its column, a CHAR_ID
// twice, a flag other than Y or N.
Parsed parse_csv(const QByteArray& file);

// The checks parse_csv applies to one row; throws SpcError with the text
// (without the line).
void check(const MasterRow& row);

struct ChangeCount {
  int added = 0;
  int updated = 0;
  int unchanged = 0;
  int traces = 0;  // fields traced
};

// Adds each row, or updates the characteristic of its CHAR_ID where a field
// differs (the interval too when with_interval), on conn inside the
// caller's transaction, one trace per changed field with by and reason.
// Rows equal to what is stored change and record nothing. Raises SpcError
// for an empty reason or user, DbError.
ChangeCount apply(DbConnection& conn, const db_manager::TableSet& t, const QList<MasterRow>& rows,
                  bool with_interval, const QString& by, const QString& reason);

}  // namespace char_master
