#pragma once

#include <QDate>
#include <QString>

#include <optional>
#include <set>

class SqlStore;
struct CharRecord;

// The characteristic's page and its CSV download.
namespace web_char_page {

constexpr int NEWEST_SAMPLES = 50;
// The longest date range one CSV download covers.
constexpr int MAX_CSV_DAYS = 366;

// The characteristic char_id as the pages show it, switched off or not
// (a switched-off one is still looked at and switched on again here), or
// null when there is none.
std::optional<CharRecord> find(SqlStore& store, int char_id, bool* inactive = nullptr);

// The page body of the characteristic char_id (find), or null when there
// is none: a switched-off one says so first; figures, chart, the limit sets with the forms that set and end
// one and the form that edits the characteristic (carrying form_token),
// CSV download, newest samples. Raises the store's errors.
std::optional<QString> render(SqlStore& store, int char_id, int subgroups, const std::set<int>& tests,
                              bool test_set, const QString& form_token);

// A day as the CSV form sends it (YYYY-MM-DD), or null.
std::optional<QDate> parse_day(const QString& text);

// The characteristic's samples measured from `from` to `to` (both days
// included), oldest first, as CSV (UTF-8 with a byte order mark, CRLF line
// ends, a header line): group_id, measure_dt, lot_no, worker_id, val_1 ..
// val_10, rep_val, and on every row the characteristic's char_name, unit,
// lsl and usl as its master holds them.
QByteArray csv(SqlStore& store, const CharRecord& c, const QDate& from, const QDate& to);

}  // namespace web_char_page
