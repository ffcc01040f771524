#pragma once

#include "stats/gage_rr_analysis.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The Gage R&R study report: a study's registered values checked for
// completeness and analysed, and its faces (JSON for tools, a Korean text
// table, the CSV export). The HTML page is in gage_rr_html.h. Plain
// functions; safe to call from any thread.
namespace gage_rr_report {

struct OperatorInfo {
  QString operator_id;
  QString operator_name;
};

// One registered value. registered_by differs from operator_id for a value
// that someone else (the administrator's proxy) registered in the
// operator's name.
struct Row {
  QString operator_id;
  int part = 0;
  int trial = 0;
  double value = 0.0;
  QString registered_by;
  QString registered_at;  // "yyyy-MM-dd HH:mm:ss" or empty
};

// What the report is made from: the study's identity, design, limits,
// roster (in study order) and values.
struct Input {
  QString study_code;
  QString study_name;
  QString unit;
  QString dev_id;
  QString dev_name;
  int num_operators = 0;
  int num_parts = 0;
  int num_trials = 0;
  std::optional<double> usl;
  std::optional<double> lsl;
  QList<OperatorInfo> operators;
  QList<Row> rows;
};

struct ProxyShare {
  OperatorInfo op;
  int count = 0;
};

struct Report {
  Input input;
  gage_rr_analysis::StudyValues values;  // operators in roster order
  gage_rr_analysis::Result result;
  double alpha_interaction = gage_rr_analysis::DEFAULT_ALPHA_INTERACTION;
  int proxy_count = 0;
  QList<ProxyShare> proxy_by_operator;  // only operators with proxy values
};

// Cells of the design (operator × part × trial) that hold no value of a
// roster operator; operators the roster still lacks count with all their
// cells.
int missing_cells(const Input& in);

// Checks that the study is complete and analyses it. Throws SpcError: for
// an incomplete study "스터디 측정이 끝나지 않았습니다: 빈 셀 {n}개 ({done} / {total})."
Report build(const Input& in, double alpha_interaction = gage_rr_analysis::DEFAULT_ALPHA_INTERACTION);

// The JSON of tools and of the relay's grr_get_report: the analysis and,
// under "operator_list" and "values", everything input_from_json needs to
// build the same report again.
QJsonObject to_json(const Report& r);
// Throws SpcError when the object lacks the design or the values.
Input input_from_json(const QJsonObject& o);

// A readable Korean table for a terminal.
QString to_text(const Report& r);

// One line per value: operator_id, operator_name, part, trial, value,
// registered_by, registered_at; a header line first; RFC 4180 quoting.
QString to_csv(const Input& in);

// Why a study without variation cannot be judged.
inline const QString UNDETERMINED_REASON =
    QStringLiteral("측정값이 모두 같아 변동이 없으므로 판정할 수 없습니다 (총변동 0).");

// Korean name of a verdict: "적합", "조건부", "부적합", "판정 불가".
QString verdict_text(gage_rr_analysis::Verdict v);
// Number formats shared by the faces.
QString num(double v, int significant = 6);
QString pct(const std::optional<double>& v);
QString p_value(const std::optional<double>& p);
// "p = 0.974", "p < 0.001", "p = —" for a sentence.
QString p_phrase(const std::optional<double>& p);

}  // namespace gage_rr_report
