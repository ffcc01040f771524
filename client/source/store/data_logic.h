#pragma once

#include "configuration/app_config.h"
#include "stats/rep_val.h"
#include "store/db_manager.h"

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

// The representative value of a sample to be saved. Throws SpcError when
// no entry is valid ("유효한 측정값이 없습니다."), for text that is not a
// number, and when the value is not finite (finite_rep).
double checked_rep_val(const QVariantList& values);

// A representative value must be a finite number: finite values whose sum
// or difference overflows (1e308 and 1e308) would store infinity. Returns
// rep, or throws SpcError.
double finite_rep(double rep);

// Throws SpcError, naming the field and its width, when a text of a sample
// is longer than its column (field_widths).
void check_sample_texts(const QString& prd_grp_1, const QString& worker_id, const QString& lot_no,
                        const QString& memo, const std::optional<QString>& prod);

// The trimmed product number of a characteristic that needs one. Throws
// SpcError when it is missing or blank.
QString required_prod(const std::optional<QString>& prod);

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
