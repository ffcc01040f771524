/*
 * Renders a characteristic's page and its CSV download. render loads the recent samples and the
 * control plan, computes one chart from them and feeds that chart to the figures, the drawing, the
 * histogram, the events and the table of flagged points, so these agree with each other. The
 * change forms and the list of newest samples come from queries of their own. That list and the
 * CSV share one column list and read its results by position. parse_day and find turn request
 * values into a date and a record.
 */
#include "relay/web/web_char_page.h"

#include "relay/web/web_char_forms.h"
#include "relay/web/web_histogram.h"
#include "relay/web/web_html.h"
#include "relay/web/web_svg_chart.h"

#include "base/csv_field.h"
#include "stats/spc_stats.h"
#include "store/char_master.h"
#include "store/chart_data.h"
#include "store/data_logic.h"
#include "store/ooc_records.h"
#include "store/sql_store.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStringList>

namespace web_char_page {
namespace {

using web_html::esc;

// The readers depend on these positions: 0 is the group id, 1 the time, 2 the lot, 3 the worker, 4
// to 13 the ten values and 14 the representative value. Inserting a column anywhere but at the end
// shifts the indexes in newest_samples and csv. The query has to name its tables r and g.
QString sample_columns() {
  return QStringLiteral("r.GROUP_ID, r.MEASURE_DT, g.LOT_NO, g.WORKER_ID, r.VAL_1, r.VAL_2, r.VAL_3, r.VAL_4, "
                        "r.VAL_5, r.VAL_6, r.VAL_7, r.VAL_8, r.VAL_9, r.VAL_10, r.REP_VAL");
}

QString text_of(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

std::optional<double> number_of(const QVariant& v) {
  if (v.isNull()) {
    return std::nullopt;
  }
  return v.toDouble();
}

// A stored time as text "YYYY-MM-DD HH:MM:SS" on every engine.
QString time_text(const QVariant& v) {
  // A driver that returns a date-time is formatted; otherwise the value is taken as text.
  // "2026-03-04T05:06:07.089" is cut to its first 19 characters, which drops the fraction, and the
  // T becomes a blank.
  if (v.typeId() == QMetaType::QDateTime) {
    return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  return v.toString().left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
}

// Nothing is escaped here, so name and value have to be literals, formatted numbers or finished
// markup.
QString figure(const QString& name, const QString& value) {
  return QStringLiteral("<div class=\"figure\"><span>%1</span><b>%2</b></div>").arg(name, value);
}

QString newest_samples(SqlStore& store, const CharRecord& c) {
  DbConnection conn = store.connection();
  const auto& t = store.tables();
  // select_top is given the statement without its SELECT, because the dialect adds the row limit.
  // The group id as second sort key settles the order of samples measured at the same time.
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(
          NEWEST_SAMPLES,
          QStringLiteral("%1 FROM %2 r JOIN %3 g ON g.GROUP_ID = r.GROUP_ID WHERE r.CHAR_ID = ? "
                         "ORDER BY r.MEASURE_DT DESC, r.GROUP_ID DESC")
              .arg(sample_columns(), t.raw, t.group)),
      {c.char_id});
  QString out = QStringLiteral("<table class=\"samples\"><thead><tr><th>측정 시각</th><th>LOT_NO</th>"
                               "<th>작업자</th><th>측정값</th><th class=\"num\">대표값</th></tr></thead><tbody>");
  // Counted by hand, since QSqlQuery::size() is -1 on drivers that cannot report the size of a
  // result.
  int rows = 0;
  while (q.next()) {
    ++rows;
    QStringList vals;
    // Null columns are skipped, so a sample with five stored values lists five and not ten.
    for (int i = 4; i < 14; ++i) {
      if (const auto v = number_of(q.value(i))) {
        vals << web_html::exact(v);
      }
    }
    const auto rep = number_of(q.value(14));
    // Judged by the representative value against the characteristic's LSL and USL, not against the
    // control limits. With a USL of 10.5 a value of 10.5 stays plain and 10.6 turns the row red. A
    // missing limit is not tested, and a sample without a representative value is never marked.
    const bool out_of_limits = rep && ((c.usl && *rep > *c.usl) || (c.lsl && *rep < *c.lsl));
    out += QStringLiteral("<tr%1 data-group=\"%2\"><td>%3</td><td>%4</td><td>%5</td><td class=\"wrap\">%6</td>"
                          "<td class=\"num\">%7</td></tr>")
               .arg(out_of_limits ? QStringLiteral(" class=\"red\"") : QString(), esc(q.value(0).toString()),
                    esc(time_text(q.value(1))), esc(text_of(q.value(2))), esc(text_of(q.value(3))),
                    esc(vals.join(QStringLiteral(", "))), web_html::exact(rep));
  }
  if (rows == 0) {
    out += QStringLiteral("<tr><td colspan=\"5\">저장된 샘플이 없습니다.</td></tr>");
  }
  return web_html::scroll_box(out + QStringLiteral("</tbody></table>"));
}

// Goes through the chart's points from the last to the first and keeps those with at least one
// broken rule. When none is left, a sentence takes the place of the table.
QString flagged_points(const spc_stats::Chart& chart) {
  QString rows;
  for (auto it = chart.points.rbegin(); it != chart.points.rend(); ++it) {
    if (it->rules.empty()) {
      continue;
    }
    QStringList names;
    for (int r : it->rules) {
      names << QStringLiteral("%1 %2").arg(r).arg(spc_stats::rule_text(r));
    }
    rows += QStringLiteral("<tr data-group=\"%1\"><td>%2</td><td class=\"num\">%3</td><td class=\"wrap\">%4</td></tr>")
                .arg(it->group_id)
                .arg(esc(it->measure_dt), web_html::exact(it->x), esc(names.join(QStringLiteral(", "))));
  }
  if (rows.isEmpty()) {
    return QStringLiteral("<p>관리도 규칙 위반 점이 없습니다.</p>");
  }
  return web_html::scroll_box(QStringLiteral("<table class=\"flagged\"><thead><tr><th>측정 시각</th>"
                                             "<th class=\"num\">값</th><th>위반 규칙</th></tr></thead><tbody>") +
                              rows + QStringLiteral("</tbody></table>"));
}

// The individual values of the chart's points, as its capability takes
// them: the representative values on I-MR, every stored value on X̄-R.
std::vector<double> individual_values(const spc_stats::Chart& chart, const QList<StoredSample>& samples) {
  std::vector<double> out;
  for (const spc_stats::SampleInput& s : chart_data::inputs(samples)) {
    if (chart.type == spc_stats::ChartType::IMR) {
      // On I-MR a sample without a representative value adds nothing, so the result may be shorter
      // than the list of samples.
      if (s.rep_val) {
        out.push_back(*s.rep_val);
      }
    } else {
      out.insert(out.end(), s.values.begin(), s.values.end());
    }
  }
  return out;
}

// Returns markup with both parts already escaped; escaping it again would show the tags as text.
QString code_text(const QString& text, const QString& code) {
  return QStringLiteral("%1 <span class=\"note\">(%2)</span>").arg(esc(text), esc(code));
}

// The out-of-control events of the window, newest first: when the sample
// was measured and what it broke, then the newest record (cause, action,
// comment, who and when) or that none was recorded yet.
QString events(const QList<OocEvent>& list, const spc_stats::Chart& chart) {
  if (list.isEmpty()) {
    return QStringLiteral("<p class=\"note\">이 구간에 이상 이벤트가 없습니다.</p>");
  }
  QString out = QStringLiteral("<ol class=\"events\">");
  for (auto it = list.crbegin(); it != list.crend(); ++it) {
    const OocEvent& e = *it;
    // An event knows its group but not when that was measured, so the time is looked up among the
    // chart's points. The event's own creation time stands in when the chart has no point for the
    // group.
    QString measured = e.created_dt;
    for (const spc_stats::Point& p : chart.points) {
      if (p.group_id == e.group_id) {
        measured = p.measure_dt;
      }
    }
    QString what = ooc::kind_text(e.kind);
    if (!e.rules.isEmpty()) {
      what += QStringLiteral(" (규칙 %1)").arg(ooc::rules_text(e.rules));
    }
    out += QStringLiteral("<li class=\"%1\" data-event=\"%2\" data-group=\"%3\"><div><b>%4</b> %5 %6</div>")
               .arg(e.open() ? QStringLiteral("open") : QStringLiteral("recorded"))
               .arg(e.event_id)
               .arg(e.group_id)
               .arg(esc(measured.left(16)), esc(what),
                    e.open() ? QStringLiteral("<span class=\"badge red\">미조치</span>") : QString());
    // An event without a record gets no list of cause and action at all; the comment line is also
    // left out when it is empty.
    if (const auto& r = e.record) {
      out += QStringLiteral("<dl><dt>원인</dt><dd class=\"cause\">%1</dd><dt>조치</dt><dd class=\"action\">%2</dd>")
                 .arg(code_text(r->cause_text, r->cause_code), code_text(r->action_text, r->action_code));
      if (!r->comment.isEmpty()) {
        out += QStringLiteral("<dt>비고</dt><dd class=\"comment\">%1</dd>").arg(esc(r->comment));
      }
      out += QStringLiteral("<dt>기록</dt><dd class=\"by\">%1 · %2</dd></dl>")
                 .arg(esc(r->recorded_by), esc(r->recorded_dt.left(16)));
    }
    out += QStringLiteral("</li>");
  }
  return out + QStringLiteral("</ol>");
}

}  // namespace

// The pattern settles the form and QDate the calendar: "2026-3-4" fails the pattern, while
// "2026-02-30" matches it and is then refused because there is no such day.
std::optional<QDate> parse_day(const QString& text) {
  static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  if (!day.match(text).hasMatch()) {
    return std::nullopt;
  }
  const QDate d = QDate::fromString(text, Qt::ISODate);
  if (!d.isValid()) {
    return std::nullopt;
  }
  return d;
}

// inactive may be null. It becomes true only for a characteristic that exists but is not in use;
// an unknown id gives an empty result and false, so the two cases can be told apart.
std::optional<CharRecord> find(SqlStore& store, int char_id, bool* inactive) {
  bool active = false;
  std::optional<CharRecord> c = store.load_any_char_record(char_id, &active);
  if (inactive) {
    *inactive = c && !active;
  }
  return c;
}

// Gives nothing for an unknown id. A characteristic out of use is still rendered, with a notice,
// because its edit form is the way to take it back into use.
std::optional<QString> render(SqlStore& store, int char_id, int subgroups, const std::set<int>& tests,
                              bool test_set, const QString& form_token) {
  bool inactive = false;
  const std::optional<CharRecord> c = find(store, char_id, &inactive);
  if (!c) {
    return std::nullopt;
  }
  // As chart_data::load draws it (fixed limit sets included), keeping the
  // samples for the histogram and the plan for the limit history.
  const QList<StoredSample> samples = store.load_recent_samples(c->char_id, subgroups);
  const ControlPlan plan = chart_data::load_plan(store, c->char_id);
  const spc_stats::Chart chart = chart_data::compute(*c, samples, tests, plan.sets);
  // Null when no fixed set applies; the figures then name the moving window instead of a set.
  const LimitSet* fixed = chart_data::limits_now(plan, chart);
  const spc_stats::Capability& cap = chart.capability;
  const bool imr = chart.type == spc_stats::ChartType::IMR;
  QString body = QStringLiteral("<h1>%1 <span class=\"note\">CHAR_ID %2 · %3 · n=%4%5</span></h1>")
                     .arg(esc(c->char_name))
                     .arg(c->char_id)
                     .arg(esc(char_type_text(c->char_type)))
                     .arg(c->sample_size)
                     .arg(c->unit.isEmpty() ? QString() : QStringLiteral(" · ") + esc(c->unit));
  if (inactive) {
    body += QStringLiteral("<p class=\"error\" id=\"inactive\">사용이 중지된 특성입니다. 작업자 화면에는 나오지 "
                           "않습니다. 아래 특성 수정에서 다시 사용(Y)으로 바꿀 수 있습니다.</p>");
  }
  body += QStringLiteral("<div class=\"figures\" id=\"figures\">");
  // A limit that is not set appears as a dash, so it cannot be mistaken for 0.
  const auto limit = [](const std::optional<double>& v) { return v ? web_html::exact(v) : QStringLiteral("—"); };
  // N counts the points on the chart, while the moving window names the number of samples asked
  // for. With 25 asked for and 8 stored samples drawn as points, N is 8.
  body += figure(QStringLiteral("LSL"), limit(c->lsl)) + figure(QStringLiteral("USL"), limit(c->usl)) +
          figure(QStringLiteral("관리도"), spc_stats::chart_type_name(chart.type)) +
          figure(QStringLiteral("관리한계"), fixed ? QStringLiteral("고정 (SET %1)").arg(fixed->set_id)
                                                    : QStringLiteral("이동 (최근 %1개)").arg(subgroups)) +
          figure(QStringLiteral("N (샘플)"), QString::number(chart.points.size())) +
          figure(imr ? QStringLiteral("I 중심선") : QStringLiteral("X̄ 중심선"), web_html::number(chart.center, 4)) +
          figure(QStringLiteral("σ̂ (군내)"), web_html::number(chart.sigma_within, 4)) +
          figure(imr ? QStringLiteral("MR̄") : QStringLiteral("R̄"), web_html::number(chart.r_center, 4)) +
          figure(QStringLiteral("Cp"), web_html::number(cap.cp, 3)) +
          figure(QStringLiteral("Cpk"), web_html::number(cap.cpk, 3)) +
          figure(QStringLiteral("Pp"), web_html::number(cap.pp, 3)) +
          figure(QStringLiteral("Ppk"), web_html::number(cap.ppk, 3));
  body += QStringLiteral("</div>");
  // The exact figures, for tools that compare them with --chart-data.
  body += QStringLiteral("<data id=\"chart-figures\" value=\"\" data-center=\"%1\" data-sigma=\"%2\" "
                         "data-r-center=\"%3\" data-cp=\"%4\" data-cpk=\"%5\" data-pp=\"%6\" data-ppk=\"%7\" "
                         "data-points=\"%8\"></data>")
              .arg(web_html::exact(chart.center), web_html::exact(chart.sigma_within),
                   web_html::exact(chart.r_center), web_html::exact(cap.cp), web_html::exact(cap.cpk),
                   web_html::exact(cap.pp), web_html::exact(cap.ppk))
              .arg(chart.points.size());
  body += QStringLiteral("<h2>관리도 <span class=\"note\">최근 %1개 샘플, 빨간 점: 관리도 규칙 위반 "
                         "<span class=\"pointer\">(점에 마우스를 올리면 규칙이 보입니다)</span>"
                         "<span class=\"touch\">(위반 규칙은 아래 표에 있습니다)</span></span></h2>")
              .arg(subgroups);
  // The histogram takes its values from the same samples as the chart beside it, and the events
  // are loaded for this chart, so the whole block covers one window.
  body += QStringLiteral("<div class=\"beside\"><div class=\"chart\">") + web_svg_chart::render(chart) +
          QStringLiteral("</div><aside><div class=\"box\"><h3>분포</h3>") +
          web_histogram::render(individual_values(chart, samples), c->usl, c->lsl) +
          QStringLiteral("</div><div class=\"box\"><h3>이상 이벤트</h3>") +
          events(chart_data::load_events(store, c->char_id, chart), chart) + QStringLiteral("</div></aside></div>");
  body += QStringLiteral("<h2>관리도 규칙 위반 점</h2>") + flagged_points(chart);
  body += web_char_forms::limits_section(plan, c->char_id, test_set, form_token);
  {
    // The braces end this connection object after the one lookup; newest_samples takes its own
    // from the store further down. When the row cannot be loaded, the page simply has no edit
    // form.
    DbConnection conn = store.connection();
    if (const auto row = char_master::load_one(conn, store.tables(), c->char_id)) {
      body += web_char_forms::edit_section(*row, test_set, form_token);
    }
  }
  body += QStringLiteral("<h2>CSV 내려받기</h2>");
  // The proposed period ends today and starts 30 days earlier, for example 2026-03-01 to
  // 2026-03-31. csv includes both ends, so that makes 31 days.
  const QDate today = QDate::fromString(data_logic::today(), Qt::ISODate);
  // The test set has to be a hidden input here: a browser replaces the query of the action with
  // the fields when it submits a GET form. The post forms can keep it in their action.
  body += QStringLiteral("<form class=\"csv\" method=\"get\" action=\"/char.csv\">"
                         "<input type=\"hidden\" name=\"id\" value=\"%1\">%2"
                         "<label>시작일<input type=\"date\" name=\"from\" value=\"%3\" required></label>"
                         "<label>종료일<input type=\"date\" name=\"to\" value=\"%4\" required></label>"
                         "<button type=\"submit\">CSV 내려받기</button>"
                         "<span class=\"note\">측정일 기준, 최대 %5일</span></form>")
              .arg(c->char_id)
              .arg(test_set ? QStringLiteral("<input type=\"hidden\" name=\"set\" value=\"test\">") : QString(),
                   today.addDays(-30).toString(Qt::ISODate), today.toString(Qt::ISODate))
              .arg(MAX_CSV_DAYS);
  body += QStringLiteral("<h2>최근 샘플 %1개</h2>").arg(NEWEST_SAMPLES) + newest_samples(store, *c);
  return body;
}

// Writes the samples measured from the first to the last day, both included, oldest first. The
// length of the period is not limited here, and a period without samples gives the header line
// alone.
QByteArray csv(SqlStore& store, const CharRecord& c, const QDate& from, const QDate& to) {
  const int char_id = c.char_id;
  DbConnection conn = store.connection();
  const auto& t = store.tables();
  QSqlQuery q = conn.exec(QStringLiteral("SELECT %1 FROM %2 r JOIN %3 g ON g.GROUP_ID = r.GROUP_ID "
                                         "WHERE r.CHAR_ID = ? AND r.MEASURE_DATE >= ? AND r.MEASURE_DATE <= ? "
                                         "ORDER BY r.MEASURE_DT, r.GROUP_ID")
                              .arg(sample_columns(), t.raw, t.group),
                          {char_id, from.toString(Qt::ISODate), to.toString(Qt::ISODate)});
  // A byte order mark first, so that a spreadsheet reads the file as UTF-8.
  QString out = QStringLiteral(
      "\uFEFFgroup_id,measure_dt,lot_no,worker_id,val_1,val_2,val_3,val_4,val_5,val_6,val_7,val_8,val_9,val_10,rep_val,"
      "char_name,unit,lsl,usl\r\n");
  // The shortest text that reads back as the same double, so 0.1 is written as "0.1".
  // QString::number() uses a decimal point in every locale, which keeps the comma free as
  // separator. A null becomes an empty cell.
  const auto number = [](const std::optional<double>& v) {
    return v ? QString::number(*v, 'g', QLocale::FloatingPointShortest) : QString();
  };
  // The characteristic on every row: a row names what it measured, also
  // when rows of several files are put together.
  const QString named = QStringList{csv::text(c.char_name), csv::text(c.unit), number(c.lsl), number(c.usl)}.join(QLatin1Char(','));
  while (q.next()) {
    QStringList cols{q.value(0).toString(), time_text(q.value(1)), csv::text(text_of(q.value(2))),
                     csv::text(text_of(q.value(3)))};
    // Runs one further than the loop in newest_samples and so takes in the representative value.
    // Nulls stay as empty cells here, because skipping them would shift the columns: 4 leading
    // cells, 11 numbers and 4 from the characteristic match the 19 names of the header.
    for (int i = 4; i < 15; ++i) {
      cols << number(number_of(q.value(i)));
    }
    out += cols.join(QLatin1Char(',')) + QLatin1Char(',') + named + QStringLiteral("\r\n");
  }
  // The whole file is collected in memory and encoded in one go, so its size grows with the period
  // asked for.
  return out.toUtf8();
}

}  // namespace web_char_page
