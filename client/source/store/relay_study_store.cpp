/*
 * Runs the Gage R&R study steps over the relay: each store method builds the fields for one
 * action, post() sends them, and a reader in relay_study_answers turns the answer into a typed
 * result. The readers take plain JSON and need no connection. They accept numbers as JSON numbers
 * or as text, and differ in strictness: display values fall back to empty or zero, while the
 * identities a login step needs make it throw.
 */
#include "store/relay_study_store.h"

#include "store/relay_actions.h"
#include "store/relay_client.h"

#include <QJsonArray>

#include <cmath>

namespace {

using relay_client::Fields;
namespace actions = relay_actions;

// A value shown as text: text as it is, a number written out, anything
// else empty.
QString text_of(const QJsonValue& v) {
  // Booleans, nulls and missing keys all fall through to the empty text.
  if (v.isString()) {
    return v.toString();
  }
  if (v.isDouble()) {
    return v.toVariant().toString();
  }
  return {};
}

// A numeric id stays a number and any other becomes text, so it goes back to the relay in later
// requests in the form in which it came. A missing id gives an empty text.
StudyId study_id_of(const QJsonValue& v) {
  return v.isDouble() ? v.toVariant() : QVariant(v.toVariant().toString());
}

// A value the step needs; its absence fails the step like a failed call.
QJsonValue required(const QJsonObject& data, const char* key) {
  const QJsonValue v = data.value(QLatin1String(key));
  // Null counts as missing here, but an empty text passes.
  if (v.isUndefined() || v.isNull()) {
    throw SpcError(QStringLiteral("응답에 '%1' 값이 없습니다.").arg(QLatin1String(key)));
  }
  return v;
}

// A JSON number with no fraction, or numeric text.
std::optional<int> whole_number(const QJsonValue& v) {
  if (v.isDouble()) {
    const double d = v.toDouble();
    // 3.0 gives 3 and 3.5 gives null. The bound of 2e9 lies below the largest int, 2147483647, so
    // the cast cannot overflow; the test has to come before it.
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 2e9) {
      return static_cast<int>(d);
    }
    return std::nullopt;
  }
  if (v.isString()) {
    bool ok = false;
    // Text must be a plain integer once trimmed: " 7 " gives 7, while "7.0" fails and gives null.
    const int i = v.toString().trimmed().toInt(&ok);
    if (ok) {
      return i;
    }
  }
  return std::nullopt;
}

// A missing or unreadable count becomes 0, so 0 does not prove that the relay sent a zero.
int count(const QJsonObject& data, const char* key) {
  return whole_number(data.value(QLatin1String(key))).value_or(0);
}

// Stays null when absent instead of becoming 0, because 0 is a possible limit and a study may have
// only one side.
std::optional<double> limit(const QJsonObject& data, const char* key) {
  const QJsonValue v = data.value(QLatin1String(key));
  if (v.isDouble()) {
    return v.toDouble();
  }
  if (v.isString()) {
    return study_records::parse_decimal(v.toString());
  }
  return std::nullopt;
}

// Only the exact text "Y" counts: "y", a JSON true and a missing key all give false.
bool flag_y(const QJsonObject& data) {
  return data.value(QStringLiteral("is_guard_band")).toString() == QLatin1String("Y");
}

// Both numbers or nothing: a half-known position gives null. The part comes first and the trial
// second, the order post_measurement relies on when it takes the cell apart.
std::optional<Cell> cell_of(const QJsonObject& o) {
  const auto part = whole_number(o.value(QStringLiteral("part_no")));
  const auto trial = whole_number(o.value(QStringLiteral("trial_no")));
  if (!part || !trial) {
    return std::nullopt;
  }
  return Cell{*part, *trial};
}

QList<StudyOperator> operators_of(const QJsonValue& list) {
  QList<StudyOperator> out;
  for (const QJsonValue& v : list.toArray()) {
    const QJsonObject o = v.toObject();
    out.append({text_of(o.value(QStringLiteral("operator_id"))), text_of(o.value(QStringLiteral("operator_name")))});
  }
  return out;
}

// The counts stay text here, so a missing one shows as blank rather than 0 as in study_roster and
// study_meta.
QList<StudyRow> rows_of(const QJsonValue& list) {
  QList<StudyRow> out;
  for (const QJsonValue& v : list.toArray()) {
    const QJsonObject s = v.toObject();
    const auto text = [&s](const char* key) { return text_of(s.value(QLatin1String(key))); };
    StudyRow r;
    r.study_id = study_id_of(s.value(QStringLiteral("study_id")));
    r.study_code = text("study_code");
    r.study_name = text("study_name");
    r.dev_id = text("dev_id");
    r.dev_name = text("dev_name");
    r.num_operators = text("num_operators");
    r.num_parts = text("num_parts");
    r.num_trials = text("num_trials");
    r.completed = text("completed");
    r.total = text("total");
    r.operator_names = text("operator_names");
    r.is_guard_band = flag_y(s);
    out.append(r);
  }
  return out;
}

}  // namespace

namespace relay_study_answers {

StudyLists study_lists(const QJsonObject& data) {
  return {rows_of(data.value(QStringLiteral("studies"))), rows_of(data.value(QStringLiteral("finished_studies")))};
}

// Nothing is required: an empty answer gives a roster with zero counts and no operators, not an
// error.
StudyRoster study_roster(const QJsonObject& data) {
  StudyRoster r;
  r.study_code = text_of(data.value(QStringLiteral("study_code")));
  r.study_name = text_of(data.value(QStringLiteral("study_name")));
  r.num_operators = count(data, "num_operators");
  r.num_parts = count(data, "num_parts");
  r.num_trials = count(data, "num_trials");
  r.is_guard_band = flag_y(data);
  r.operators = operators_of(data.value(QStringLiteral("operators")));
  return r;
}

// All five values must be present, since an operator cannot go on without knowing the study and
// who they are.
OperatorEntry operator_entry(const QJsonObject& data) {
  OperatorEntry e;
  e.study_id = study_id_of(required(data, "study_id"));
  e.study_code = text_of(required(data, "study_code"));
  e.study_name = text_of(required(data, "study_name"));
  e.operator_id = text_of(required(data, "operator_id"));
  e.operator_name = text_of(required(data, "operator_name"));
  return e;
}

// Asks for no operator_id, because an administrator picks one from the candidates afterwards. A
// missing candidate list reads as empty, but a missing study fails the step.
ProxyEntry proxy_entry(const QJsonObject& data) {
  ProxyEntry e;
  e.candidates = operators_of(data.value(QStringLiteral("proxy_candidates")));
  e.study_id = study_id_of(required(data, "study_id"));
  e.study_code = text_of(required(data, "study_code"));
  e.study_name = text_of(required(data, "study_name"));
  return e;
}

StudyMeta study_meta(const QJsonObject& data) {
  StudyMeta m;
  m.num_parts = count(data, "num_parts");
  m.num_trials = count(data, "num_trials");
  m.completed_count = count(data, "completed_count");
  m.total_measurements = count(data, "total_measurements");
  m.usl = limit(data, "usl");
  m.lsl = limit(data, "lsl");
  m.usl_guard = limit(data, "usl_guard");
  m.lsl_guard = limit(data, "lsl_guard");
  m.is_guard_band = flag_y(data);
  m.unit = text_of(data.value(QStringLiteral("unit")));
  m.dev_id = text_of(data.value(QStringLiteral("dev_id")));
  m.dev_name = text_of(data.value(QStringLiteral("dev_name")));
  return m;
}

CellSet progress_cells(const QJsonObject& data) {
  CellSet cells;
  for (const QJsonValue& v : data.value(QStringLiteral("my_completed")).toArray()) {
    const auto cell = cell_of(v.toObject());
    // Fails the whole answer: a cell skipped in silence would look as if it had not been measured
    // yet.
    if (!cell) {
      throw SpcError(QStringLiteral("progress element without part_no/trial_no"));
    }
    cells.insert(*cell);
  }
  return cells;
}

QList<RegisteredCell> registered_cells(const QJsonObject& data) {
  QList<RegisteredCell> out;
  for (const QJsonValue& v : data.value(QStringLiteral("measurements")).toArray()) {
    const QJsonObject o = v.toObject();
    // More lenient than progress_cells: an entry without a readable position stays in the list
    // with a null cell, so the number of entries matches the answer.
    out.append({o.value(QStringLiteral("operator_id")).toVariant().toString(), cell_of(o)});
  }
  return out;
}

// Null means that the relay did not send the figure, which count() would have hidden behind a 0.
PostProgress post_progress(const QJsonObject& data) {
  return {whole_number(data.value(QStringLiteral("my_done"))), whole_number(data.value(QStringLiteral("my_total")))};
}

gage_rr_report::Report report(const QJsonObject& data) {
  // Only a JSON number overrides the default; the text "0.1" is ignored and the default used.
  const QJsonValue alpha = data.value(QStringLiteral("alpha_interaction"));
  return gage_rr_report::build(gage_rr_report::input_from_json(data),
                               alpha.isDouble() ? alpha.toDouble()
                                                : gage_rr_analysis::DEFAULT_ALPHA_INTERACTION);
}

}  // namespace relay_study_answers

namespace {

// A data value that is no object becomes an empty one, so the readers have only missing keys to
// deal with. Refusals and lost answers throw before that.
QJsonObject post(const RelayEndpoint& to, const char* action, const Fields& fields) {
  return relay_client::api_post_grr(to, QLatin1String(action), fields).toObject();
}

}  // namespace

StudyLists RelayStudyStore::list_my_studies(const QString& worker_id) {
  return relay_study_answers::study_lists(
      post(endpoint_, actions::GRR_LIST_MY_STUDIES, {{QStringLiteral("worker_id"), worker_id}}));
}

StudyRoster RelayStudyStore::get_study_operators(const QString& study_code) {
  return relay_study_answers::study_roster(
      post(endpoint_, actions::GRR_GET_STUDY_OPERATORS, {{QStringLiteral("study_code"), study_code}}));
}

OperatorEntry RelayStudyStore::authenticate_operator(const QString& study_code, const QString& operator_id,
                                                     const QString& pin) {
  return relay_study_answers::operator_entry(post(endpoint_, actions::GRR_AUTHENTICATE_OPERATOR,
                                                  {{QStringLiteral("study_code"), study_code},
                                                   {QStringLiteral("operator_id"), operator_id},
                                                   {QStringLiteral("pin"), pin}}));
}

// Sends the same action as authenticate_operator but without a pin field, and expects the answer
// in another shape, with proxy_candidates; the two readers are not interchangeable.
ProxyEntry RelayStudyStore::authenticate_admin(const QString& study_code, const QString& admin_id) {
  return relay_study_answers::proxy_entry(
      post(endpoint_, actions::GRR_AUTHENTICATE_OPERATOR,
           {{QStringLiteral("study_code"), study_code}, {QStringLiteral("operator_id"), admin_id}}));
}

StudyMeta RelayStudyStore::get_study_meta(const StudyId& study_id, const QString& worker_id) {
  return relay_study_answers::study_meta(
      post(endpoint_, actions::GRR_GET_STUDY_META,
           {{QStringLiteral("study_id"), study_id}, {QStringLiteral("worker_id"), worker_id}}));
}

CellSet RelayStudyStore::get_progress(const StudyId& study_id, const QString& worker_id) {
  return relay_study_answers::progress_cells(
      post(endpoint_, actions::GRR_GET_PROGRESS,
           {{QStringLiteral("study_id"), study_id}, {QStringLiteral("worker_id"), worker_id}}));
}

// The administrator's id travels under the name worker_id, as in get_report.
QList<RegisteredCell> RelayStudyStore::get_guard_verdict(const StudyId& study_id, const QString& admin_id) {
  return relay_study_answers::registered_cells(
      post(endpoint_, actions::GRR_GET_GUARD_VERDICT,
           {{QStringLiteral("study_id"), study_id}, {QStringLiteral("worker_id"), admin_id}}));
}

PostProgress RelayStudyStore::post_measurement(const MeasurementPost& m) {
  Fields fields{{QStringLiteral("study_id"), m.study_id},
                {QStringLiteral("part_no"), m.cell.first},
                {QStringLiteral("trial_no"), m.cell.second},
                {QStringLiteral("measured_value"), m.measured_value},
                {QStringLiteral("worker_id"), m.worker_id}};
  // Exactly one of the two fields is sent: an entry made on behalf of an operator names that
  // operator and leaves out the pin, an operator's own entry carries the pin.
  if (m.proxy_operator_id) {
    fields.push_back({QStringLiteral("proxy_operator_id"), *m.proxy_operator_id});
  } else {
    fields.push_back({QStringLiteral("pin"), m.pin});
  }
  // The id lets relay_client send the measurement again after a lost answer. It must therefore
  // stay the same for one measurement and differ between two.
  if (!m.request_id.isEmpty()) {
    fields.push_back({QStringLiteral("request_id"), m.request_id});
  }
  return relay_study_answers::post_progress(post(endpoint_, actions::GRR_POST_MEASUREMENT, fields));
}

// The relay supplies the input data; the report itself is built on this side by
// gage_rr_report::build.
gage_rr_report::Report RelayStudyStore::get_report(const StudyId& study_id, const QString& admin_id) {
  return relay_study_answers::report(
      post(endpoint_, actions::GRR_GET_REPORT,
           {{QStringLiteral("study_id"), study_id}, {QStringLiteral("worker_id"), admin_id}}));
}
