#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <set>
#include <utility>

// The records of the Gage R&R study requests (study_store.h): what the
// study dialog sends and what it is answered. Plain values; usable from
// any thread.

// A study's key as the relay sent it: a number stays a number, anything
// else is its text. It goes back to the relay unchanged.
using StudyId = QVariant;

// A cell of a study's design: (part number, trial number), both from 1.
using Cell = std::pair<int, int>;
using CellSet = std::set<Cell>;

// One study of the study lists. The texts are the relay's values as they
// were sent (numbers written out), empty when missing; they are only shown.
struct StudyRow {
  StudyId study_id;
  QString study_code;
  QString study_name;
  QString dev_id;
  QString dev_name;
  QString num_operators;
  QString num_parts;
  QString num_trials;
  QString completed;
  QString total;
  QString operator_names;
  bool is_guard_band = false;  // the relay's flag is exactly "Y"
};

// The studies a worker may measure, and for the administrator the finished
// ones whose results can be opened.
struct StudyLists {
  QList<StudyRow> studies;
  QList<StudyRow> finished_studies;
};

// An operator of a study's roster.
struct StudyOperator {
  QString operator_id;
  QString operator_name;
};

// A study looked up by its code, with its roster. Counts that are missing
// or not whole numbers are 0.
struct StudyRoster {
  QString study_code;
  QString study_name;
  int num_operators = 0;
  int num_parts = 0;
  int num_trials = 0;
  bool is_guard_band = false;
  QList<StudyOperator> operators;
};

// An operator let in with the PIN.
struct OperatorEntry {
  StudyId study_id;
  QString study_code;
  QString study_name;
  QString operator_id;
  QString operator_name;
};

// The administrator let into a study for proxy measurement, with the
// operators whose name the values may be registered in.
struct ProxyEntry {
  StudyId study_id;
  QString study_code;
  QString study_name;
  QList<StudyOperator> candidates;
};

// A study's design and limits. Counts that are missing or not whole
// numbers are 0; a limit that is missing (or text that is not a number) is
// not tested; texts are empty when missing.
struct StudyMeta {
  int num_parts = 0;
  int num_trials = 0;
  int completed_count = 0;
  int total_measurements = 0;
  std::optional<double> usl;
  std::optional<double> lsl;
  std::optional<double> usl_guard;
  std::optional<double> lsl_guard;
  bool is_guard_band = false;  // the relay's flag is exactly "Y"
  QString unit;
  QString dev_id;
  QString dev_name;
};

// A registered cell of a study: whose it is and which (never its value).
struct RegisteredCell {
  QString operator_id;
  std::optional<Cell> cell;  // none when the part or trial is not a whole number
};

// One measured value to register. An operator registers with the PIN; the
// administrator registers in an operator's name (proxy_operator_id) and
// sends no PIN.
struct MeasurementPost {
  StudyId study_id;
  Cell cell;
  QString measured_value;  // decimal text, sent as it is
  QString worker_id;
  QString pin;
  std::optional<QString> proxy_operator_id;
  // One id per registration the operator makes (request_ledger::new_id()):
  // sent again under it, a registration whose answer was lost is stored once.
  QString request_id;
};

// The registering operator's progress after a registration, when the relay
// tells it.
struct PostProgress {
  std::optional<int> my_done;
  std::optional<int> my_total;
};

namespace study_records {

// A decimal number written as text: optional sign, digits with an optional
// fraction (or a fraction alone), optional exponent, blanks around it;
// finite values only. The rule for typed values and for limits sent as
// text.
std::optional<double> parse_decimal(const QString& text);

}  // namespace study_records
