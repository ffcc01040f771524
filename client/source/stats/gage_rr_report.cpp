/*
 * Builds the report of a gage study and writes it out as JSON, plain text or CSV. build() checks
 * that the grid of operators, parts and trials is filled, copies the rows into a flat array,
 * counts proxy entries and hands the array to the analysis. to_json() stores the input next to the
 * results, so input_from_json() can restore the input and build() can compute the report again.
 * Incomplete studies and malformed JSON are reported by throwing SpcError. The number and verdict
 * formatters are shared with the HTML page.
 */
#include "stats/gage_rr_report.h"

#include "base/csv_field.h"
#include "base/spc_error.h"

#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <QSet>
#include <QTextStream>

#include <cmath>

namespace gage_rr_report {

namespace ga = gage_rr_analysis;

namespace {

// An absent value becomes an explicit null, so the key stays in the object and readers can tell
// "not computed" from zero.
QJsonValue opt(const std::optional<double>& v) {
  return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue opt(const std::optional<int>& v) {
  return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// The way back from opt(): null, a missing key or a value of another type gives an empty optional.
std::optional<double> opt_number(const QJsonValue& v) {
  return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

QJsonObject component_json(const ga::Component& c) {
  return {{QStringLiteral("variance"), c.variance},
          {QStringLiteral("sd"), c.sd},
          {QStringLiteral("study_var"), c.study_var},
          {QStringLiteral("pct_contribution"), opt(c.pct_contribution)},
          {QStringLiteral("pct_study_var"), opt(c.pct_study_var)},
          {QStringLiteral("pct_tolerance"), opt(c.pct_tolerance)}};
}

// Keeps the order of the rows. Mean square, F and p are null where a row has none.
QJsonArray rows_json(const std::vector<ga::AnovaRow>& rows) {
  QJsonArray out;
  for (const ga::AnovaRow& r : rows) {
    out.append(QJsonObject{{QStringLiteral("source"), QLatin1String(ga::source_key(r.source))},
                           {QStringLiteral("df"), r.df},
                           {QStringLiteral("ss"), r.ss},
                           {QStringLiteral("ms"), opt(r.ms)},
                           {QStringLiteral("f"), opt(r.f)},
                           {QStringLiteral("p"), opt(r.p)}});
  }
  return out;
}

// Tests one UTF-16 unit against the blocks of Hangul, CJK and full-width characters. A character
// stored as a surrogate pair arrives as two units of one column each, which adds up to two.
bool is_wide(QChar c) {
  const ushort u = c.unicode();
  return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
         (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFF60);
}

// Pads to a terminal width, Hangul counting as two columns. A right-aligned
// cell keeps two spaces before it even when its text is wider than the
// column, so that it never runs into the cell on its left.
QString pad(const QString& s, int width, bool right = false) {
  // Counts columns, not characters: "부품" takes 4, so padding it to 24 adds 20 spaces.
  int w = 0;
  for (QChar c : s) {
    w += is_wide(c) ? 2 : 1;
  }
  // Text is not cut. A right-aligned text of 10 columns in a column of 8 still gets its two spaces
  // and makes the row 4 columns longer.
  const QString fill(std::max(right ? 2 : 0, width - w), QLatin1Char(' '));
  return right ? fill + s : s + fill;
}

// The total leaves the switch and shares the final return, which also serves as the result for a
// value outside the enum.
QString source_text(ga::Source s, bool pooled) {
  switch (s) {
    case ga::Source::Part:
      return QStringLiteral("부품");
    case ga::Source::Operator:
      return QStringLiteral("측정자");
    case ga::Source::PartXOperator:
      return QStringLiteral("부품 × 측정자");
    case ga::Source::Repeatability:
      return pooled ? QStringLiteral("반복성 (상호작용 포함)") : QStringLiteral("반복성");
    case ga::Source::Total:
      break;
  }
  return QStringLiteral("합계");
}

// Gives the fewest digits that still read back as the same double, for numbers that must not be
// rounded, such as limits and measurements.
QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

}  // namespace

QString num(double v, int significant) {
  // The logarithm of zero is minus infinity, which would send a plain zero to the exponent format
  // below.
  if (v == 0.0) {
    return QStringLiteral("0");
  }
  const double mag = std::floor(std::log10(std::fabs(v)));
  // Very small and very large numbers switch to an exponent to stay short: 0.00001234 with four
  // digits is printed as 1.234e-05.
  if (mag < -4 || mag >= 9) {
    return QString::number(v, 'e', significant - 1);
  }
  // The decimals shrink as the whole part grows and stop at zero. Digits before the point are kept
  // even beyond the requested count, so 12345.6 with four digits gives "12346".
  const int decimals = std::max(0, significant - 1 - static_cast<int>(mag));
  QString s = QString::number(v, 'f', decimals);
  // Zeros are stripped only behind a decimal point; without this test 1200 would turn into 12.
  if (s.contains(QLatin1Char('.'))) {
    while (s.endsWith(QLatin1Char('0'))) {
      s.chop(1);
    }
    if (s.endsWith(QLatin1Char('.'))) {
      s.chop(1);
    }
  }
  return s;
}

// Two decimals without a per cent sign. Callers that want the sign add it themselves when there is
// a value, so that the dash stays bare.
QString pct(const std::optional<double>& v) {
  return v ? QString::number(*v, 'f', 2) : QStringLiteral("—");
}

// Small values are shown as a bound, since three decimals would print 0.0004 as 0.000.
QString p_value(const std::optional<double>& p) {
  if (!p) {
    return QStringLiteral("—");
  }
  return *p < 0.001 ? QStringLiteral("<0.001") : QString::number(*p, 'f', 3);
}

// Puts the sign into the phrase so that a small p does not read "p = <0.001". A missing p gives "p
// = —".
QString p_phrase(const std::optional<double>& p) {
  return p && *p < 0.001 ? QStringLiteral("p < 0.001") : QStringLiteral("p = ") + p_value(p);
}

QString verdict_text(ga::Verdict v) {
  switch (v) {
    case ga::Verdict::Acceptable:
      return QStringLiteral("적합");
    case ga::Verdict::Marginal:
      return QStringLiteral("조건부");
    case ga::Verdict::Undetermined:
      return QStringLiteral("판정 불가");
    case ga::Verdict::Unacceptable:
      break;
  }
  return QStringLiteral("부적합");
}

// Counts the grid cells that no row fills. Rows from people outside the roster, or with a part or
// trial out of range, do not count as filling anything.
int missing_cells(const Input& in) {
  QSet<QString> roster;
  for (const OperatorInfo& o : in.operators) {
    roster.insert(o.operator_id);
  }
  // A set, so repeated rows for one cell count once. The line breaks between the fields keep apart
  // keys such as operator A1 with part 2 and operator A with part 12.
  QSet<QString> filled;
  for (const Row& r : in.rows) {
    if (roster.contains(r.operator_id) && r.part >= 1 && r.part <= in.num_parts && r.trial >= 1 &&
        r.trial <= in.num_trials) {
      filled.insert(QStringLiteral("%1\n%2\n%3").arg(r.operator_id).arg(r.part).arg(r.trial));
    }
  }
  // A negative dimension is treated as zero. For 2 × 2 × 2 with nine rows, two of them for the
  // same cell, there are 8 distinct keys and nothing is missing.
  const int total = std::max(0, in.num_operators) * std::max(0, in.num_parts) * std::max(0, in.num_trials);
  return std::max(0, total - static_cast<int>(filled.size()));
}

// Throws SpcError when a cell is empty or the roster does not have the planned number of
// operators, so the analysis runs on a full grid.
Report build(const Input& in, double alpha_interaction) {
  const int total = in.num_operators * in.num_parts * in.num_trials;
  const int missing = missing_cells(in);
  // The roster size is checked separately because the loop below uses the position in the roster
  // as operator index, while the array is sized by num_operators.
  if (missing > 0 || in.operators.size() != in.num_operators) {
    throw SpcError(QStringLiteral("스터디 측정이 끝나지 않았습니다: 빈 셀 %1개 (%2 / %3).")
                       .arg(missing)
                       .arg(total - missing)
                       .arg(total));
  }
  Report rep;
  rep.input = in;
  rep.alpha_interaction = alpha_interaction;
  ga::StudyValues& v = rep.values;
  v.operators = in.num_operators;
  v.parts = in.num_parts;
  v.trials = in.num_trials;
  v.usl = in.usl;
  v.lsl = in.lsl;
  // The layout is operator, then part, then trial. In a study of 3 × 10 × 3, the second operator's
  // part 2, trial 3 goes to (1 × 10 + 1) × 3 + 2 = 35.
  v.values.assign(static_cast<size_t>(total), 0.0);
  for (int o = 0; o < in.operators.size(); ++o) {
    const OperatorInfo& op = in.operators[o];
    // Counts the rows that someone other than the operator registered. Operators without such rows
    // are left out of the list, and the total is the sum of the listed counts.
    int proxies = 0;
    for (const Row& r : in.rows) {
      if (r.operator_id != op.operator_id) {
        continue;
      }
      v.values[static_cast<size_t>((o * v.parts + r.part - 1) * v.trials + r.trial - 1)] = r.value;
      if (r.registered_by != r.operator_id) {
        ++proxies;
      }
    }
    if (proxies > 0) {
      rep.proxy_by_operator.append({op, proxies});
      rep.proxy_count += proxies;
    }
  }
  // Has to come last, as it reads the filled grid together with the limits copied above.
  rep.result = ga::analyse(v, alpha_interaction);
  return rep;
}

// Writes input and results side by side. The keys for the input must match those that
// input_from_json() looks up.
QJsonObject to_json(const Report& r) {
  const Input& in = r.input;
  const ga::Result& res = r.result;
  QJsonObject comps{{QStringLiteral("repeatability"), component_json(res.components.repeatability)},
                    {QStringLiteral("reproducibility"), component_json(res.components.reproducibility)},
                    {QStringLiteral("operator"), component_json(res.components.operator_)},
                    {QStringLiteral("part_x_operator"),
                     res.components.part_x_operator ? QJsonValue(component_json(*res.components.part_x_operator))
                                                    : QJsonValue(QJsonValue::Null)},
                    {QStringLiteral("grr"), component_json(res.components.grr)},
                    {QStringLiteral("part"), component_json(res.components.part)},
                    {QStringLiteral("total"), component_json(res.components.total)}};
  // Stays null when the analysis has no average-range result for the design.
  QJsonValue ar(QJsonValue::Null);
  if (res.average_range) {
    const ga::AverageRange& a = *res.average_range;
    ar = QJsonObject{{QStringLiteral("ev"), a.ev},
                     {QStringLiteral("av"), a.av},
                     {QStringLiteral("grr"), a.grr},
                     {QStringLiteral("pv"), a.pv},
                     {QStringLiteral("tv"), a.tv},
                     {QStringLiteral("pct_grr"), opt(a.pct_grr)},
                     {QStringLiteral("ndc"), opt(a.ndc)},
                     {QStringLiteral("r_double_bar"), a.r_double_bar},
                     {QStringLiteral("x_diff"), a.x_diff},
                     {QStringLiteral("r_p"), a.r_p}};
  }
  // Written under operator_list, because the key operators holds the planned number of people.
  QJsonArray roster;
  for (const OperatorInfo& o : in.operators) {
    roster.append(QJsonObject{{QStringLiteral("operator_id"), o.operator_id},
                              {QStringLiteral("operator_name"), o.operator_name}});
  }
  QJsonArray proxies;
  for (const ProxyShare& p : r.proxy_by_operator) {
    proxies.append(QJsonObject{{QStringLiteral("operator_id"), p.op.operator_id},
                               {QStringLiteral("operator_name"), p.op.operator_name},
                               {QStringLiteral("count"), p.count}});
  }
  // Takes the original rows in their order rather than the flat array, which has no room for who
  // registered a value and when.
  QJsonArray values;
  for (const Row& row : in.rows) {
    values.append(QJsonObject{{QStringLiteral("operator_id"), row.operator_id},
                              {QStringLiteral("part"), row.part},
                              {QStringLiteral("trial"), row.trial},
                              {QStringLiteral("value"), row.value},
                              {QStringLiteral("registered_by"), row.registered_by},
                              {QStringLiteral("registered_at"), row.registered_at}});
  }
  // A tolerance needs both limits; with one of them missing it is written as null.
  std::optional<double> tolerance;
  if (in.usl && in.lsl) {
    tolerance = *in.usl - *in.lsl;
  }
  return {{QStringLiteral("study_code"), in.study_code},
          {QStringLiteral("study_name"), in.study_name},
          {QStringLiteral("unit"), in.unit},
          {QStringLiteral("dev_id"), in.dev_id},
          {QStringLiteral("dev_name"), in.dev_name},
          {QStringLiteral("operators"), in.num_operators},
          {QStringLiteral("parts"), in.num_parts},
          {QStringLiteral("trials"), in.num_trials},
          {QStringLiteral("measurements"), static_cast<int>(in.rows.size())},
          {QStringLiteral("proxy_count"), r.proxy_count},
          {QStringLiteral("proxy_by_operator"), proxies},
          {QStringLiteral("usl"), opt(in.usl)},
          {QStringLiteral("lsl"), opt(in.lsl)},
          {QStringLiteral("tolerance"), opt(tolerance)},
          {QStringLiteral("alpha_interaction"), r.alpha_interaction},
          {QStringLiteral("anova"),
           QJsonObject{{QStringLiteral("interaction_p"), opt(res.anova.interaction_p)},
                       {QStringLiteral("interaction_pooled"), res.anova.interaction_pooled},
                       {QStringLiteral("rows"), rows_json(res.anova.rows)},
                       {QStringLiteral("full_rows"), rows_json(res.anova.full_rows)}}},
          {QStringLiteral("components"), comps},
          {QStringLiteral("ndc"), opt(res.ndc)},
          {QStringLiteral("verdict"), QLatin1String(ga::verdict_key(res.verdict))},
          {QStringLiteral("verdict_reason"),
           res.verdict == ga::Verdict::Undetermined ? QJsonValue(UNDETERMINED_REASON) : QJsonValue()},
          {QStringLiteral("average_range"), ar},
          {QStringLiteral("operator_list"), roster},
          {QStringLiteral("values"), values}};
}

// Reads back the input alone. The stored statistics are ignored, so they have to be computed again
// with build().
Input input_from_json(const QJsonObject& o) {
  // JSON has a single number type, so 3 and 3.0 pass while 3.5, text and a missing key throw.
  // Without the type check a missing count would quietly become 0.
  const auto whole = [&o](const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble())) {
      throw SpcError(QStringLiteral("보고서에 '%1' 값이 없습니다.").arg(QLatin1String(key)));
    }
    return static_cast<int>(v.toDouble());
  };
  Input in;
  // The descriptive texts are optional here: a missing key becomes an empty string, which the
  // reports show as a dash for the device and the unit.
  in.study_code = o.value(QStringLiteral("study_code")).toString();
  in.study_name = o.value(QStringLiteral("study_name")).toString();
  in.unit = o.value(QStringLiteral("unit")).toString();
  in.dev_id = o.value(QStringLiteral("dev_id")).toString();
  in.dev_name = o.value(QStringLiteral("dev_name")).toString();
  in.num_operators = whole("operators");
  in.num_parts = whole("parts");
  in.num_trials = whole("trials");
  in.usl = opt_number(o.value(QStringLiteral("usl")));
  in.lsl = opt_number(o.value(QStringLiteral("lsl")));
  for (const QJsonValue& e : o.value(QStringLiteral("operator_list")).toArray()) {
    const QJsonObject op = e.toObject();
    in.operators.append({op.value(QStringLiteral("operator_id")).toString(),
                         op.value(QStringLiteral("operator_name")).toString()});
  }
  // An empty array is accepted at this point, a missing one is not; empty cells are left for
  // build() to report.
  const QJsonValue values = o.value(QStringLiteral("values"));
  if (!values.isArray()) {
    throw SpcError(QStringLiteral("보고서에 'values' 값이 없습니다."));
  }
  for (const QJsonValue& e : values.toArray()) {
    const QJsonObject v = e.toObject();
    if (!v.value(QStringLiteral("value")).isDouble()) {
      throw SpcError(QStringLiteral("보고서의 측정값이 숫자가 아닙니다."));
    }
    in.rows.append({v.value(QStringLiteral("operator_id")).toString(),
                    v.value(QStringLiteral("part")).toInt(), v.value(QStringLiteral("trial")).toInt(),
                    v.value(QStringLiteral("value")).toDouble(),
                    v.value(QStringLiteral("registered_by")).toString(),
                    v.value(QStringLiteral("registered_at")).toString()});
  }
  return in;
}

// Lays out the report for a fixed-width display. The tables rely on pad() counting Hangul as two
// columns.
QString to_text(const Report& r) {
  const Input& in = r.input;
  const ga::Result& res = r.result;
  const ga::Components& c = res.components;
  QString out;
  // The stream writes into out, which is declared first and therefore outlives it.
  QTextStream s(&out);
  // Wide enough for both tables: the ANOVA columns add up to 80 and the component columns to 83.
  const QString rule(84, QLatin1Char('-'));
  s << "Gage R&R 분석 보고서\n" << QString(84, QLatin1Char('=')) << '\n';
  s << "스터디      : " << in.study_code << "  " << in.study_name << '\n';
  s << "계측기      : " << (in.dev_id.isEmpty() ? QStringLiteral("—") : in.dev_id)
    << (in.dev_name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(in.dev_name)) << "   단위: "
    << (in.unit.isEmpty() ? QStringLiteral("—") : in.unit) << '\n';
  s << "설계        : 측정자 " << in.num_operators << " × 부품 " << in.num_parts << " × 반복 " << in.num_trials
    << " = 측정 " << in.rows.size() << "건\n";
  s << "규격        : ";
  // The limits are printed when both exist, as the tolerance is their difference. They use
  // shortest() so that they appear unrounded.
  if (in.usl && in.lsl) {
    s << "LSL " << shortest(*in.lsl) << " ~ USL " << shortest(*in.usl) << " (공차 " << num(*in.usl - *in.lsl)
      << ")\n";
  } else {
    s << "양쪽 규격이 없어 %공차를 계산하지 않습니다.\n";
  }
  s << "대리 측정   : ";
  if (r.proxy_count == 0) {
    s << "없음\n";
  } else {
    QStringList who;
    for (const ProxyShare& p : r.proxy_by_operator) {
      who << QStringLiteral("%1(%2) %3건").arg(p.op.operator_name, p.op.operator_id).arg(p.count);
    }
    s << r.proxy_count << "건 — " << who.join(QStringLiteral(", ")) << '\n';
  }
  s << '\n';
  // Shows the verdict in words and also as the key used in the JSON, so the two outputs can be
  // matched.
  s << "판정        : " << verdict_text(res.verdict) << " (" << ga::verdict_key(res.verdict) << ")"
    << "   %GRR(연구변동) " << pct(c.grr.pct_study_var) << (c.grr.pct_study_var ? "%" : "")
    << "   %공차 " << pct(c.grr.pct_tolerance) << (c.grr.pct_tolerance ? "%" : "")
    << "   ndc " << (res.ndc ? QString::number(*res.ndc) : QStringLiteral("—")) << '\n';
  if (res.verdict == ga::Verdict::Undetermined) {
    s << "              " << UNDETERMINED_REASON << '\n';
  }
  s << "              (%연구변동 10 미만 적합, 10 ~ 30 조건부, 30 초과 부적합)\n\n";

  s << "[ANOVA 분석표]";
  if (res.anova.interaction_pooled) {
    s << "  상호작용 " << p_phrase(res.anova.interaction_p) << " > α " << r.alpha_interaction
      << ": 상호작용을 반복성에 합쳐 다시 계산";
  } else {
    s << "  상호작용 " << p_phrase(res.anova.interaction_p) << " (α " << r.alpha_interaction
      << ", 상호작용 유지)";
  }
  s << '\n' << rule << '\n';
  // The widths 24, 8, 14, 14, 12 and 8 are repeated in the row loop below; change both together or
  // the columns drift apart.
  s << pad(QStringLiteral("요인"), 24) << pad(QStringLiteral("자유도"), 8, true)
    << pad(QStringLiteral("제곱합"), 14, true) << pad(QStringLiteral("평균제곱"), 14, true)
    << pad(QStringLiteral("F"), 12, true) << pad(QStringLiteral("p"), 8, true) << '\n';
  // Prints the final table only. After pooling, the version with the interaction is found in the
  // JSON and on the HTML page.
  for (const ga::AnovaRow& row : res.anova.rows) {
    // Cells without a mean square or an F value are padded blanks, so the columns after them stay
    // in place.
    s << pad(source_text(row.source, res.anova.interaction_pooled), 24)
      << pad(QString::number(row.df), 8, true) << pad(num(row.ss), 14, true)
      << pad(row.ms ? num(*row.ms) : QStringLiteral(""), 14, true)
      << pad(row.f ? num(*row.f, 5) : QStringLiteral(""), 12, true)
      << pad(row.f ? p_value(row.p) : QStringLiteral(""), 8, true) << '\n';
  }
  s << rule << "\n\n[분산 성분]\n" << rule << '\n';
  s << pad(QStringLiteral("성분"), 20) << pad(QStringLiteral("분산"), 11, true)
    << pad(QStringLiteral("표준편차"), 11, true) << pad(QStringLiteral("연구변동"), 11, true)
    << pad(QStringLiteral("%기여"), 9, true) << pad(QStringLiteral("%연구변동"), 12, true)
    << pad(QStringLiteral("%공차"), 9, true) << '\n';
  // Uses the same widths as the heading above it. The leading spaces in the names show which
  // component is part of which.
  const auto line = [&](const QString& name, const ga::Component& k) {
    s << pad(name, 20) << pad(num(k.variance, 5), 11, true) << pad(num(k.sd, 5), 11, true)
      << pad(num(k.study_var, 5), 11, true) << pad(pct(k.pct_contribution), 9, true)
      << pad(pct(k.pct_study_var), 12, true) << pad(pct(k.pct_tolerance), 9, true) << '\n';
  };
  line(QStringLiteral("Gage R&R"), c.grr);
  line(QStringLiteral("  반복성"), c.repeatability);
  line(QStringLiteral("  재현성"), c.reproducibility);
  line(QStringLiteral("    측정자"), c.operator_);
  if (c.part_x_operator) {
    line(QStringLiteral("    부품 × 측정자"), *c.part_x_operator);
  }
  line(QStringLiteral("부품간"), c.part);
  line(QStringLiteral("합계"), c.total);
  s << rule << "\n연구변동 = 6 × 표준편차\n\n[평균-범위법]\n";
  if (res.average_range) {
    const ga::AverageRange& a = *res.average_range;
    s << "EV " << num(a.ev, 5) << "   AV " << num(a.av, 5) << "   GRR " << num(a.grr, 5) << "   PV "
      << num(a.pv, 5) << "   TV " << num(a.tv, 5) << '\n';
    s << "%GRR " << pct(a.pct_grr) << (a.pct_grr ? "%" : "") << "   ndc " << (a.ndc ? QString::number(*a.ndc) : QStringLiteral("—"))
      << "   (R̿ " << num(a.r_double_bar, 5) << ", X̄diff " << num(a.x_diff, 5) << ", Rp " << num(a.r_p, 5)
      << ")\n";
  } else {
    s << "이 설계에는 평균-범위법 상수가 없습니다 (반복 2~3, 측정자 2~3, 부품 2~10).\n";
  }
  // Makes sure that everything written has reached out before it is returned.
  s.flush();
  return out;
}

// Writes one line per row of the input, in its order, including rows the analysis does not count.
QString to_csv(const Input& in) {
  // Looks up names by ID. An ID that is not on the roster gets an empty name, and for a repeated
  // ID the last entry wins.
  QHash<QString, QString> names;
  for (const OperatorInfo& o : in.operators) {
    names.insert(o.operator_id, o.operator_name);
  }
  QString out = QStringLiteral("operator_id,operator_name,part,trial,value,registered_by,registered_at\r\n");
  for (const Row& r : in.rows) {
    // The order of the fields must follow the heading line. The value is written with shortest(),
    // so reading the file back gives the same double.
    out += QStringList{csv::text(r.operator_id), csv::text(names.value(r.operator_id)), QString::number(r.part),
                       QString::number(r.trial), shortest(r.value), csv::text(r.registered_by),
                       csv::field(r.registered_at)}
               .join(QLatin1Char(','));
    out += QStringLiteral("\r\n");
  }
  return out;
}

}  // namespace gage_rr_report
