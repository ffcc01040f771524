#pragma once

#include "configuration/app_config.h"
#include "stats/rep_val.h"
#include "store/records.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>
#include <utility>

class DbConnection;

// Representative values, the characteristic master and the saving of
// samples. Every operation runs on its own database connection or, in relay
// mode, through the relay. Errors are raised (SpcError and its kinds) with
// a text the screens show as it is.
//
// Sample values: a list in input order whose entries are numbers, numeric
// text, empty text or null; empty and null entries take no part in the mean
// and are stored as NULL.
namespace data_logic {

// The client's local date, YYYY-MM-DD.
QString today();

QList<CharRecord> load_char_master(const QString& prd_grp_1);

// Today's samples of a characteristic, newest first, at most 10.
QList<TodayRecord> load_today_records(int char_id);

// The lot number a new sample gets when its lot field is left empty:
// product group, date as YYYYMMDD and the day's count of this group and
// characteristic plus one. Saving calls it inside its transaction.
QString next_lot_number(DbConnection& conn, int char_id, const QString& prd_grp_1, const QString& date);

// Stores one sample; returns (representative value, lot number used).
std::pair<double, QString> save_measurement(int char_id, const QString& prd_grp_1,
                                            const QString& worker_id, const QVariantList& values,
                                            const QString& lot_no = QString(),
                                            const QString& memo = QString(),
                                            const std::optional<QString>& prod = std::nullopt);

// The active characteristic with this id, or null when there is none.
std::optional<CharRecord> load_char_record(int char_id);

// The most samples one call of load_recent_samples returns.
constexpr int MAX_RECENT_SAMPLES = MAX_CHART_SUBGROUPS;

// The newest `limit` stored samples of a characteristic over all days,
// returned oldest first (by MEASURE_DT, then GROUP_ID). Throws SpcError for
// a limit outside 1..MAX_RECENT_SAMPLES before any database or relay access.
QList<StoredSample> load_recent_samples(int char_id, int limit);

QList<CharGroup> find_all_char_ids_by_name(const QString& char_name);

// One save per product group that has an active characteristic of this
// name; stops at the first failure (earlier groups stay saved).
QList<GroupSaveResult> save_measurement_all_groups(const QString& char_name,
                                                   const QString& worker_id,
                                                   const QVariantList& values,
                                                   const QString& lot_no = QString(),
                                                   const QString& memo = QString());

// Today's cycles, oldest first, at most 5.
QList<TodayRecord> load_today_cycles(int char_id);

// Deletes today's cycle at cycle_index (from 0) if there is one, leaving a
// trace of it (audit_trail) in the same transaction: who, when, "재측정", and
// replaced_by_group_id, the GROUP_ID of the sample measured in its place.
void delete_cycle_record(int char_id, const QString& prd_grp_1, int cycle_index,
                         std::optional<qint64> replaced_by_group_id = std::nullopt);

// The current cycle index of the stored sample with this GROUP_ID, as
// delete_cycle_record counts it; null when the sample is gone or out of
// that reach (or, in relay mode, when the day is too long to tell).
std::optional<int> find_cycle_index(int char_id, qint64 group_id);

// The reference value of (prod, char_id), or null. In relay mode any
// failure gives null as well.
std::optional<double> fetch_reference(const QString& prod, int char_id);

ReferenceSaveResult save_measurement_with_reference(int char_id, const QString& prd_grp_1,
                                                    const QString& worker_id,
                                                    const std::optional<QString>& prod,
                                                    const QVariantList& values,
                                                    const QString& lot_no = QString(),
                                                    const QString& memo = QString());

}  // namespace data_logic
