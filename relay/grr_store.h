#pragma once

#include "configuration/app_config.h"
#include "store/db_connection.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Gage R&R study storage and its rules: studies, their operators with
// six-digit PINs (kept only as salted digests, discarded when the
// operator's share is complete, locked after MAX_PIN_FAILURES refusals in a
// row) and the registered measurements, one per operator and cell.
//
// Every function works on the caller's connection; those that change
// anything run their own transaction on it.
namespace grr_store {

constexpr int MAX_PIN_FAILURES = 5;

// The account name of the administrator's proxy measurements; no operator
// of a study may carry it.
extern const char* const ADMIN_ID;
// What a proxy registration records as its client host.
extern const char* const PROXY_HOST;

// The three study tables of one table set, named for the engine like the
// SPC tables (schema-qualified on PostgreSQL, ZAR.dbo. on SQL Server).
struct Tables {
  QString study;
  QString oper;
  QString meas;
  QString request;  // the request ids of the same table set (request_ledger)
};
Tables tables(const DatabaseConfig& db, bool test_mode);

// Creates the live and _TEST study tables where missing (SQLite and
// PostgreSQL; on SQL Server the administrator creates them), safely beside
// other relays doing the same (db_schema::create_studies).
void create_schema(DbConnection& conn, const DatabaseConfig& db);

struct Study {
  qint64 study_id = 0;
  QString study_code;
  QString study_name;
  QString dev_id;
  QString dev_name;
  QString unit;
  int num_operators = 0;
  int num_parts = 0;
  int num_trials = 0;
  std::optional<double> usl;
  std::optional<double> lsl;
  std::optional<double> usl_guard;
  std::optional<double> lsl_guard;
  QString is_guard_band = QStringLiteral("N");
  QString status = QStringLiteral("WAITING");

  bool is_open() const { return status != QLatin1String("DONE"); }
  int cells_per_operator() const { return num_parts * num_trials; }
  int total_measurements() const { return num_operators * cells_per_operator(); }
};

struct Operator {
  QString operator_id;
  QString operator_name;
  bool has_pin = false;
  int pin_fails = 0;
};

struct Measurement {
  QString operator_id;
  int part_no = 0;
  int trial_no = 0;
  QString verdict;
  QString registered_by;
};

// Refusals carry the text the client shows.
class Refused : public SpcError {
 public:
  using SpcError::SpcError;
};

// --- engineer's tool ---------------------------------------------------

// Checks the design and limits and stores a WAITING study. Throws Refused
// for an invalid design or a code in use.
qint64 create_study(DbConnection& conn, const Tables& t, const Study& s);
// Adds an operator and issues the first PIN, which is returned (and
// stored only as a digest).
QString add_operator(DbConnection& conn, const Tables& t, const QString& study_code,
                     const QString& operator_id, const QString& operator_name);
// Issues a new PIN for an operator, ending a lockout.
QString issue_pin(DbConnection& conn, const Tables& t, const QString& study_code,
                  const QString& operator_id);
QList<Study> all_studies(DbConnection& conn, const Tables& t);

// --- reading -------------------------------------------------------------

// Throws Refused when there is no such study.
Study study_by_code(DbConnection& conn, const Tables& t, const QString& code);
Study study_by_id(DbConnection& conn, const Tables& t, qint64 study_id);
QList<Operator> operators(DbConnection& conn, const Tables& t, qint64 study_id);
std::optional<Operator> find_operator(DbConnection& conn, const Tables& t, qint64 study_id,
                                      const QString& operator_id);
// Open studies; for ADMIN_ID all of them, otherwise those the account is an
// operator of.
QList<Study> open_studies_for(DbConnection& conn, const Tables& t, const QString& worker_id);
int completed_count(DbConnection& conn, const Tables& t, qint64 study_id);
QList<Measurement> measurements(DbConnection& conn, const Tables& t, qint64 study_id,
                                const std::optional<QString>& operator_id = std::nullopt);

// A registered value with its time, for the analysis and the export.
struct Value {
  QString operator_id;
  int part_no = 0;
  int trial_no = 0;
  double value = 0.0;
  QString registered_by;
  QString reg_dt;  // "yyyy-mm-dd hh:mi:ss" or empty
};
// Every registered value of a study, in registration order.
QList<Value> values(DbConnection& conn, const Tables& t, qint64 study_id);

// Finished (DONE) studies, newest first.
QList<Study> finished_studies(DbConnection& conn, const Tables& t);

// --- rules -----------------------------------------------------------------

// Checks an operator's PIN. A refusal is counted (and committed) before
// Refused is thrown; a success clears the count.
void check_pin(DbConnection& conn, const Tables& t, qint64 study_id, const QString& operator_id,
               const QString& pin);

struct Registration {
  qint64 study_id = 0;
  QString operator_id;       // in whose name the value is registered
  std::optional<QString> pin;  // operator registration; none for a proxy one
  int part_no = 0;
  int trial_no = 0;
  double value = 0.0;
  QString client_host;  // the client's address (operator registrations)
  QString request_id;   // empty: none (request_ledger)
};

struct Progress {
  int my_done = 0;
  int my_total = 0;
};

// Registers one value after the checks: open study, known operator, the
// PIN (operator registrations), the cell inside the design and not yet
// registered, the value inside the customer limits. Discards the
// operator's PIN when their share is complete and keeps the study's status.
Progress post_measurement(DbConnection& conn, const Tables& t, const Registration& r);

// The progress as an answer travels: {my_done, my_total}.
QJsonObject progress_json(const Progress& p);

}  // namespace grr_store
