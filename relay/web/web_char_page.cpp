#include "relay/web/web_char_page.h"

#include "relay/web/web_html.h"
#include "relay/web/web_svg_chart.h"

#include "base/csv_field.h"
#include "stats/spc_stats.h"
#include "store/chart_data.h"
#include "store/data_logic.h"
#include "store/sql_store.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStringList>

namespace web_char_page {
namespace {

using web_html::esc;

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
  if (v.typeId() == QMetaType::QDateTime) {
    return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  return v.toString().left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
}

QString figure(const QString& name, const QString& value) {
  return QStringLiteral("<div class=\"figure\"><span>%1</span><b>%2</b></div>").arg(name, value);
}

QString newest_samples(SqlStore& store, const CharRecord& c) {
  DbConnection conn = store.connection();
  const auto& t = store.tables();
  QSqlQuery q = conn.exec(
      conn.dialect().select_top(
          NEWEST_SAMPLES,
          QStringLiteral("%1 FROM %2 r JOIN %3 g ON g.GROUP_ID = r.GROUP_ID WHERE r.CHAR_ID = ? "
                         "ORDER BY r.MEASURE_DT DESC, r.GROUP_ID DESC")
              .arg(sample_columns(), t.raw, t.group)),
      {c.char_id});
  QString out = QStringLiteral("<table class=\"samples\"><thead><tr><th>측정 시각</th><th>LOT_NO</th>"
                               "<th>작업자</th><th>측정값</th><th class=\"num\">대표값</th></tr></thead><tbody>");
  int rows = 0;
  while (q.next()) {
    ++rows;
    QStringList vals;
    for (int i = 4; i < 14; ++i) {
      if (const auto v = number_of(q.value(i))) {
        vals << web_html::exact(v);
      }
    }
    const auto rep = number_of(q.value(14));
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

}  // namespace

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

std::optional<QString> render(SqlStore& store, int char_id, int subgroups, const std::set<int>& tests,
                              bool test_set) {
  const std::optional<CharRecord> c = store.load_char_record(char_id);
  if (!c) {
    return std::nullopt;
  }
  const spc_stats::Chart chart = chart_data::load(store, *c, subgroups, tests);
  const spc_stats::Capability& cap = chart.capability;
  const bool imr = chart.type == spc_stats::ChartType::IMR;
  QString body = QStringLiteral("<h1>%1 <span class=\"note\">CHAR_ID %2 · %3 · n=%4%5</span></h1>")
                     .arg(esc(c->char_name))
                     .arg(c->char_id)
                     .arg(esc(char_type_text(c->char_type)))
                     .arg(c->sample_size)
                     .arg(c->unit.isEmpty() ? QString() : QStringLiteral(" · ") + esc(c->unit));
  body += QStringLiteral("<div class=\"figures\" id=\"figures\">");
  const auto limit = [](const std::optional<double>& v) { return v ? web_html::exact(v) : QStringLiteral("—"); };
  body += figure(QStringLiteral("LSL"), limit(c->lsl)) + figure(QStringLiteral("USL"), limit(c->usl)) +
          figure(QStringLiteral("관리도"), spc_stats::chart_type_name(chart.type)) +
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
  body += QStringLiteral("<div class=\"chart\">") + web_svg_chart::render(chart) + QStringLiteral("</div>");
  body += QStringLiteral("<h2>관리도 규칙 위반 점</h2>") + flagged_points(chart);
  body += QStringLiteral("<h2>CSV 내려받기</h2>");
  const QDate today = QDate::fromString(data_logic::today(), Qt::ISODate);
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

QByteArray csv(SqlStore& store, int char_id, const QDate& from, const QDate& to) {
  DbConnection conn = store.connection();
  const auto& t = store.tables();
  QSqlQuery q = conn.exec(QStringLiteral("SELECT %1 FROM %2 r JOIN %3 g ON g.GROUP_ID = r.GROUP_ID "
                                         "WHERE r.CHAR_ID = ? AND r.MEASURE_DATE >= ? AND r.MEASURE_DATE <= ? "
                                         "ORDER BY r.MEASURE_DT, r.GROUP_ID")
                              .arg(sample_columns(), t.raw, t.group),
                          {char_id, from.toString(Qt::ISODate), to.toString(Qt::ISODate)});
  QString out = QStringLiteral(
      "group_id,measure_dt,lot_no,worker_id,val_1,val_2,val_3,val_4,val_5,val_6,val_7,val_8,val_9,val_10,rep_val\r\n");
  while (q.next()) {
    QStringList cols{q.value(0).toString(), time_text(q.value(1)), csv::text(text_of(q.value(2))),
                     csv::text(text_of(q.value(3)))};
    for (int i = 4; i < 15; ++i) {
      const auto v = number_of(q.value(i));
      cols << (v ? QString::number(*v, 'g', QLocale::FloatingPointShortest) : QString());
    }
    out += cols.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  }
  return out.toUtf8();
}

}  // namespace web_char_page
