#pragma once

#include "configuration/app_config.h"
#include "stats/rep_val.h"
#include "store/db_manager.h"
#include "store/sql_dialect.h"

#include <QString>
#include <QVariantList>

#include <optional>

class DbConnection;

// What the data stores share of the measurement services: the checks a
// call passes before it reaches a database or the relay (both stores run
// the same ones, with the same texts), the day and the generated lot
// number. The services themselves are the stores' (data_store.h).
//
// Threads: any; nothing here keeps state.
namespace data_logic {

// The client's local date, YYYY-MM-DD.
QString today();

// The most samples one call of load_recent_samples returns.
constexpr int MAX_RECENT_SAMPLES = MAX_CHART_SUBGROUPS;

// Throws SpcError for a limit outside 1..MAX_RECENT_SAMPLES.
void check_recent_limit(int limit);

// The most entries a sample holds (VAL_1..VAL_10).
constexpr int MAX_SAMPLE_VALUES = 10;
// Every value of a sample lies strictly inside ±MAX_VALUE_MAGNITUDE.
constexpr double MAX_VALUE_MAGNITUDE = 1e12;

// The representative value of a sample to be saved, after checking the
// entries: at most MAX_SAMPLE_VALUES (more are refused, never cut), each
// empty, null or a finite number inside ±MAX_VALUE_MAGNITUDE. Throws
// SpcError naming the entry, when no entry is valid ("유효한 측정값이
// 없습니다."), and when the value is not finite (finite_rep).
double checked_rep_val(const QVariantList& values);

// For a characteristic with both limits (USL above LSL), every value lies
// within LSL − 10·(USL − LSL) … USL + 10·(USL − LSL): a value beyond that is
// a slip of the hand or of an instrument, not a measurement. Throws
// SpcError naming the value and the range.
void check_plausible(const QVariantList& values, std::optional<double> usl, std::optional<double> lsl);

// Throws SpcError naming the field when text holds a control character
// (NUL included: some ODBC drivers cut bound text there; a TAB or CR would
// break the CSV files and pages that show it).
void check_no_control(const QString& text, const char* field, const char* label);

// The product group as a sample stores it and its lot number counts it:
// blanks at both ends removed ("DT " is DT), then checked as
// check_no_control does.
QString clean_group(const QString& prd_grp_1);

// A representative value must be a finite number: finite values whose sum
// or difference overflows (1e308 and 1e308) would store infinity. Returns
// rep, or throws SpcError.
double finite_rep(double rep);

// Throws SpcError, naming the field, when a text of a sample holds a
// control character (the product group once trimmed) or is longer than its
// column (field_widths).
void check_sample_texts(const QString& prd_grp_1, const QString& worker_id, const QString& lot_no,
                        const QString& memo, const std::optional<QString>& prod);

// The trimmed product number of a characteristic that needs one. Throws
// SpcError when it is missing or blank.
QString required_prod(const std::optional<QString>& prod);

// "DT-20261215-": the part of a drawn lot number before its count.
QString lot_prefix(const QString& prd_grp_1, const QString& date);
// ` AND r.MEASURE_DATE = ?` where the engine keys the raw rows by their own
// day as well (the day queries), with date appended to params; else empty.
QString raw_date_filter(const SqlDialect& d, QVariantList& params, const QString& date);

// The lot number a new sample gets when its lot field is left empty:
// product group, date as YYYYMMDD and a count of at least two digits, one
// past the last number drawn for this group and characteristic that day
// (lot_counter), so a deleted sample's number is never drawn again. The
// day's first draw starts past both the day's count of samples and the
// highest number stored; a number that a station still counting took in
// the meantime is skipped. Saving calls it inside its transaction.
QString next_lot_number(DbConnection& conn, const db_manager::TableSet& tables, int char_id,
                        const QString& prd_grp_1, const QString& date);

// What the station is told once when the lot counter table is missing.
QString lot_counter_missing_text(const QString& table);

}  // namespace data_logic
