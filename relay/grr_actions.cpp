// The Gage R&R study dialog's actions.
#include "relay/relay_service.h"

#include "relay/grr_report_input.h"
#include "relay/grr_store.h"
#include "relay/pin_hash.h"

#include "stats/gage_rr_report.h"
#include "store/records.h"
#include "store/relay_actions.h"
#include "store/sql_store.h"

#include <QJsonArray>

namespace {

using grr_store::Study;

// Table names depend on the request's database settings and its test mode, so each handler takes
// them from here and passes them on to every grr_store call it makes.
grr_store::Tables tables_of(const ActionContext& c) { return grr_store::tables(c.db, c.test_mode); }

// Copies the id and the name field by field, so anything added to Operator later does not reach a
// client unless it is added here too.
QJsonArray operator_list(const QList<grr_store::Operator>& ops) {
  QJsonArray out;
  for (const auto& o : ops) {
    out.append(QJsonObject{{QStringLiteral("operator_id"), o.operator_id},
                           {QStringLiteral("operator_name"), o.operator_name}});
  }
  return out;
}

// Reports an unusable number as 0 instead of throwing, and leaves the refusal to the code that
// receives it. The test is made on the 64-bit value: 4294967297 becomes 0, where a bare cast would
// have turned it into cell 1.
int cell_number(const ActionFields& f, const char* name) {
  const qint64 v = f.integer(name);
  return v < 1 || v > 100000 ? 0 : static_cast<int>(v);
}

// For the actions that name a study by its code, which need one still being measured. The actions
// that take a study_id call study_by_id instead and so also reach finished studies.
Study open_study(DbConnection& conn, const grr_store::Tables& t, const QString& code) {
  const Study s = grr_store::study_by_code(conn, t, code);
  if (!s.is_open()) {
    throw ActionError(QStringLiteral("측정이 끝난 스터디입니다: %1").arg(code));
  }
  return s;
}

bool is_admin(const QString& worker_id) { return worker_id == QLatin1String(grr_store::ADMIN_ID); }

// Runs two queries for each study, one for the operators' names and one for the count of completed
// measurements, so the cost of a list grows with its number of rows.
QJsonObject study_row(DbConnection& conn, const grr_store::Tables& t, const Study& s) {
  QStringList names;
  for (const auto& o : grr_store::operators(conn, t, s.study_id)) {
    names.append(o.operator_name);
  }
  return QJsonObject{{QStringLiteral("study_id"), s.study_id},
                     {QStringLiteral("study_code"), s.study_code},
                     {QStringLiteral("study_name"), s.study_name},
                     {QStringLiteral("dev_id"), s.dev_id},
                     {QStringLiteral("dev_name"), s.dev_name},
                     {QStringLiteral("num_operators"), s.num_operators},
                     {QStringLiteral("num_parts"), s.num_parts},
                     {QStringLiteral("num_trials"), s.num_trials},
                     {QStringLiteral("completed"), grr_store::completed_count(conn, t, s.study_id)},
                     {QStringLiteral("total"), s.total_measurements()},
                     {QStringLiteral("is_guard_band"), s.is_guard_band},
                     {QStringLiteral("operator_names"), names.join(QStringLiteral(", "))},
                     {QStringLiteral("status"), s.status}};
}

// Rows for open and finished studies are built by the same study_row and differ in their status.
QJsonValue grr_list_my_studies(const ActionContext& c) {
  const QString worker = c.fields.non_empty("worker_id");
  const auto t = tables_of(c);
  DbConnection conn = c.store.connection();
  QJsonArray rows;
  for (const Study& s : grr_store::open_studies_for(conn, t, worker)) {
    rows.append(study_row(conn, t, s));
  }
  QJsonObject out{{QStringLiteral("studies"), rows}};
  if (is_admin(worker)) {
    // The administrator also sees the finished studies, whose results only
    // the administrator may open (grr_get_report).
    QJsonArray finished;
    for (const Study& s : grr_store::finished_studies(conn, t)) {
      finished.append(study_row(conn, t, s));
    }
    // The key is present only in the administrator's reply, even when the list is empty; for
    // others it is missing altogether.
    out.insert(QStringLiteral("finished_studies"), finished);
  }
  return out;
}

// Gives the dialog what it needs to let an operator pick a name: the study's dimensions and its
// operators. A finished study is refused by open_study.
QJsonValue grr_get_study_operators(const ActionContext& c) {
  const QString code = c.fields.non_empty("study_code");
  const auto t = tables_of(c);
  DbConnection conn = c.store.connection();
  const Study s = open_study(conn, t, code);
  return QJsonObject{{QStringLiteral("study_code"), s.study_code},
                     {QStringLiteral("study_name"), s.study_name},
                     {QStringLiteral("num_operators"), s.num_operators},
                     {QStringLiteral("num_parts"), s.num_parts},
                     {QStringLiteral("num_trials"), s.num_trials},
                     {QStringLiteral("is_guard_band"), s.is_guard_band},
                     {QStringLiteral("operators"), operator_list(grr_store::operators(conn, t, s.study_id))}};
}

// The reply has one of two shapes on top of the study's id, code and name: proxy_candidates for
// the administrator, or operator_id and operator_name for an operator. The client tells them apart
// by the keys.
QJsonValue grr_authenticate_operator(const ActionContext& c) {
  const QString code = c.fields.non_empty("study_code");
  const QString operator_id = c.fields.non_empty("operator_id");
  const auto t = tables_of(c);
  DbConnection conn = c.store.connection();
  const Study s = open_study(conn, t, code);
  QJsonObject out{{QStringLiteral("study_id"), s.study_id},
                  {QStringLiteral("study_code"), s.study_code},
                  {QStringLiteral("study_name"), s.study_name}};
  if (is_admin(operator_id)) {
    // Proxy measurement: the administrator picks whose name to measure in.
    out.insert(QStringLiteral("proxy_candidates"), operator_list(grr_store::operators(conn, t, s.study_id)));
    return out;
  }
  const QString pin = c.fields.non_empty("pin");
  // The operator is looked up within this study, so an id that belongs only to another study is
  // not found.
  const auto op = grr_store::find_operator(conn, t, s.study_id, operator_id);
  if (!op) {
    pin_hash::verify_against_nothing(pin);  // as slow as a wrong PIN
    throw ActionError(QStringLiteral("이 스터디의 측정자가 아닙니다: %1").arg(operator_id));
  }
  // No result is taken from the check: a refusal has to leave as an exception, and the operator's
  // id and name are added to the reply only once it has returned.
  grr_store::check_pin(conn, t, s.study_id, operator_id, pin);
  out.insert(QStringLiteral("operator_id"), op->operator_id);
  out.insert(QStringLiteral("operator_name"), op->operator_name);
  return out;
}

// Describes one study by its id, finished or not; status tells the dialog which it is.
QJsonValue grr_get_study_meta(const ActionContext& c) {
  const qint64 id = c.fields.integer("study_id");
  // The value is not used further; the call is there because it refuses a request that does not
  // say who is asking.
  c.fields.non_empty("worker_id");
  const auto t = tables_of(c);
  DbConnection conn = c.store.connection();
  const Study s = grr_store::study_by_id(conn, t, id);
  QJsonObject out{{QStringLiteral("study_id"), s.study_id},
                  {QStringLiteral("study_code"), s.study_code},
                  {QStringLiteral("study_name"), s.study_name},
                  {QStringLiteral("status"), s.status},
                  {QStringLiteral("num_operators"), s.num_operators},
                  {QStringLiteral("num_parts"), s.num_parts},
                  {QStringLiteral("num_trials"), s.num_trials},
                  {QStringLiteral("is_guard_band"), s.is_guard_band},
                  {QStringLiteral("completed_count"), grr_store::completed_count(conn, t, s.study_id)},
                  {QStringLiteral("total_measurements"), s.total_measurements()},
                  {QStringLiteral("unit"), s.unit},
                  {QStringLiteral("dev_id"), s.dev_id},
                  {QStringLiteral("dev_name"), s.dev_name}};
  // A limit the study does not have is left out: the dialog then does not
  // test it.
  const std::pair<const char*, std::optional<double>> limits[] = {
      {"usl", s.usl}, {"lsl", s.lsl}, {"usl_guard", s.usl_guard}, {"lsl_guard", s.lsl_guard}};
  for (const auto& [key, v] : limits) {
    // Tests whether the limit exists, not its value, so a limit of 0.0 is still sent.
    if (v) {
      out.insert(QLatin1String(key), *v);
    }
  }
  return out;
}

// Takes only the cell's position from each measurement. The measured value is left out on purpose,
// since progress must not show operators what was measured.
QJsonArray cells(const QList<grr_store::Measurement>& ms) {
  QJsonArray out;
  for (const auto& m : ms) {
    out.append(QJsonObject{{QStringLiteral("part_no"), m.part_no}, {QStringLiteral("trial_no"), m.trial_no}});
  }
  return out;
}

// Shows one operator their own cells. The id must belong to an operator of the study, and the
// administrator's id gets no exception here.
QJsonValue grr_get_progress(const ActionContext& c) {
  const qint64 id = c.fields.integer("study_id");
  const QString worker = c.fields.non_empty("worker_id");
  const auto t = tables_of(c);
  DbConnection conn = c.store.connection();
  const Study s = grr_store::study_by_id(conn, t, id);
  if (!grr_store::find_operator(conn, t, s.study_id, worker)) {
    throw ActionError(QStringLiteral("이 스터디의 측정자가 아닙니다: %1").arg(worker));
  }
  // With an operator given, measurements returns that operator's rows; my_done is the size of the
  // same list, so the count and the cells in the reply always agree.
  const auto mine = grr_store::measurements(conn, t, s.study_id, worker);
  return QJsonObject{{QStringLiteral("my_completed"), cells(mine)},
                     {QStringLiteral("my_done"), static_cast<int>(mine.size())},
                     {QStringLiteral("my_total"), s.cells_per_operator()}};
}

QJsonValue grr_get_guard_verdict(const ActionContext& c) {
  const qint64 id = c.fields.integer("study_id");
  // Decided before a connection is taken, so a refused request costs no database work.
  if (!is_admin(c.fields.non_empty("worker_id"))) {
    throw ActionError(QStringLiteral("관리자 대리측정에서만 조회할 수 있습니다."));
  }
  const auto t = tables_of(c);
  DbConnection conn = c.store.connection();
  const Study s = grr_store::study_by_id(conn, t, id);
  // Which cells are registered and with which verdict; never the values
  // (the measurement is blind).
  QJsonArray out;
  // Called without an operator, so the rows of all the study's operators come back; operator_id in
  // each row tells them apart.
  for (const auto& m : grr_store::measurements(conn, t, s.study_id)) {
    out.append(QJsonObject{{QStringLiteral("operator_id"), m.operator_id},
                           {QStringLiteral("part_no"), m.part_no},
                           {QStringLiteral("trial_no"), m.trial_no},
                           {QStringLiteral("verdict"), m.verdict},
                           {QStringLiteral("registered_by"), m.registered_by}});
  }
  return QJsonObject{{QStringLiteral("study_id"), s.study_id}, {QStringLiteral("measurements"), out}};
}

// The analysis of a complete study, for the administrator only: the values
// stay blind to operators.
QJsonValue grr_get_report(const ActionContext& c) {
  const qint64 id = c.fields.integer("study_id");
  if (!is_admin(c.fields.non_empty("worker_id"))) {
    throw ActionError(QStringLiteral("분석 결과는 관리자만 조회할 수 있습니다."));
  }
  const auto t = tables_of(c);
  DbConnection conn = c.store.connection();
  const Study s = grr_store::study_by_id(conn, t, id);
  // Three steps, each fed by the one before: load reads the study's data over this connection,
  // build computes the analysis from it, and to_json shapes the reply. Only the first needs the
  // database.
  return gage_rr_report::to_json(gage_rr_report::build(grr_report_input::load(conn, t, s)));
}

// Gathers the whole registration from the request before a connection is taken, then leaves the
// checks against the study and the storing to grr_store, whose result becomes the progress reply.
QJsonValue grr_post_measurement(const ActionContext& c) {
  grr_store::Registration r;
  r.study_id = c.fields.integer("study_id");
  // A part or trial number out of range arrives in the registration as 0, so post_measurement has
  // to treat 0 as no cell.
  r.part_no = cell_number(c.fields, "part_no");
  r.trial_no = cell_number(c.fields, "trial_no");
  r.value = c.fields.number("measured_value");
  const QString worker = c.fields.non_empty("worker_id");
  // Settles in whose name the value is stored. The administrator measures for the operator named
  // in proxy_operator_id; an operator measures as themselves and sends a PIN. pin and client_host
  // are filled only for the operator and keep their defaults otherwise, so code reading them must
  // expect both cases.
  if (is_admin(worker)) {
    r.operator_id = c.fields.non_empty("proxy_operator_id");
  } else {
    r.operator_id = worker;
    r.pin = c.fields.non_empty("pin");
    r.client_host = c.client_host;
  }
  // Travels with the registration, so that the storing code can tell a request sent again from a
  // new measurement of the same cell.
  r.request_id = c.fields.request_id();
  DbConnection conn = c.store.connection();
  return grr_store::progress_json(grr_store::post_measurement(conn, tables_of(c), r));
}

}  // namespace

// An action can be reached only through its entry here; a handler added above without one compiles
// but is never called.
void add_grr_actions(ActionTable& t) {
  t[QLatin1String(relay_actions::GRR_LIST_MY_STUDIES)] = grr_list_my_studies;
  t[QLatin1String(relay_actions::GRR_GET_STUDY_OPERATORS)] = grr_get_study_operators;
  t[QLatin1String(relay_actions::GRR_AUTHENTICATE_OPERATOR)] = grr_authenticate_operator;
  t[QLatin1String(relay_actions::GRR_GET_STUDY_META)] = grr_get_study_meta;
  t[QLatin1String(relay_actions::GRR_GET_PROGRESS)] = grr_get_progress;
  t[QLatin1String(relay_actions::GRR_GET_GUARD_VERDICT)] = grr_get_guard_verdict;
  t[QLatin1String(relay_actions::GRR_POST_MEASUREMENT)] = grr_post_measurement;
  t[QLatin1String(relay_actions::GRR_GET_REPORT)] = grr_get_report;
}
