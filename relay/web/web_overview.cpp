/*
 * Gathers the characteristics of a table set into judged, sorted rows and turns them into the HTML
 * of the overview page. rows() walks the product groups, computes a chart from each
 * characteristic's recent samples, counts today's samples with a query of its own and derives the
 * level from both. render() takes no store: it builds the group badges and the table from the
 * finished rows and keeps their order, so the sorting has to happen in rows(). The level joins the
 * two, as sort key, counter index and CSS class.
 */
#include "relay/web/web_overview.h"

#include "relay/web/web_html.h"

#include "stats/spc_stats.h"
#include "store/chart_data.h"
#include "store/data_logic.h"
#include "store/sql_store.h"

#include <QMap>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <array>

namespace web_overview {
namespace {

using web_html::esc;

QStringList product_groups(SqlStore& store) {
  DbConnection conn = store.connection();
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT DISTINCT PRD_GRP_1 FROM %1 WHERE IS_ACTIVE = 'Y' ORDER BY PRD_GRP_1")
          .arg(store.tables().master));
  QStringList out;
  while (q.next()) {
    out << q.value(0).toString();
  }
  return out;
}

// Today's samples of a characteristic: how many, how many out of its
// limits (the representative value, as the station judges a sample).
void count_today(SqlStore& store, Row& row) {
  DbConnection conn = store.connection();
  QSqlQuery q = conn.exec(
      QStringLiteral("SELECT REP_VAL FROM %1 WHERE CHAR_ID = ? AND MEASURE_DATE = ?").arg(store.tables().raw),
      {row.c.char_id, data_logic::today()});
  while (q.next()) {
    ++row.today_count;
    // A sample without a representative value still counts as taken today, but it cannot be judged
    // against the limits.
    if (q.value(0).isNull()) {
      continue;
    }
    const double v = q.value(0).toDouble();
    // The limits themselves are inside: with a USL of 10.0 a value of 10.0 passes and 10.1 counts.
    // A limit that is not set judges nothing, so a characteristic with neither keeps a count of
    // zero.
    if ((row.c.usl && v > *row.c.usl) || (row.c.lsl && v < *row.c.lsl)) {
      ++row.today_out_of_limits;
    }
  }
}

QString level_class(Level l) {
  switch (l) {
    case Level::Red: return QStringLiteral("red");
    case Level::Amber: return QStringLiteral("amber");
    case Level::Ok: return QStringLiteral("ok");
    case Level::None: break;
  }
  return QStringLiteral("none");
}

QString level_text(const Row& r) {
  switch (r.level) {
    // Red has two causes. Values outside the limits name the state even when the newest point also
    // breaks a rule; the rule still shows in its own column.
    case Level::Red: return r.today_out_of_limits > 0 ? QStringLiteral("규격 이탈") : QStringLiteral("규칙 위반");
    case Level::Amber: return QStringLiteral("Cpk 미달");
    case Level::Ok: return QStringLiteral("정상");
    case Level::None: break;
  }
  return QStringLiteral("데이터 부족");
}

QString limits_text(const CharRecord& c) {
  const QString unit = c.unit.isEmpty() ? QString() : QStringLiteral(" ") + esc(c.unit);
  const auto limit = [](const std::optional<double>& v) { return v ? web_html::exact(v) : QStringLiteral("—"); };
  return QStringLiteral("%1 ~ %2%3").arg(limit(c.lsl), limit(c.usl), unit);
}

}  // namespace

QList<Row> rows(SqlStore& store, int subgroups, const std::set<int>& tests) {
  QList<Row> out;
  for (const QString& group : product_groups(store)) {
    for (const CharRecord& c : store.load_char_master(group)) {
      Row row;
      row.prd_grp_1 = group;
      row.c = c;
      const QList<StoredSample> samples = store.load_recent_samples(c.char_id, subgroups);
      if (!samples.isEmpty()) {
        // The last element is taken as the newest, so the samples must come oldest first.
        row.newest_dt = samples.last().measure_dt;
      }
      const spc_stats::Chart chart = chart_data::compute(c, samples, tests);
      // The chart's last point speaks for the newest sample only when their group ids agree. Where
      // the chart ends at an older sample, that point's flags must not pass as the newest state,
      // so newest_rules stays empty.
      if (!chart.points.empty() && chart.points.back().group_id == (samples.isEmpty() ? 0 : samples.last().group_id)) {
        row.newest_rules = chart.points.back().rules;
      }
      row.cpk = chart.capability.cpk;
      row.ppk = chart.capability.ppk;
      count_today(store, row);
      // The order of the tests lets the worst state win: a Cpk of 1.10 with a flagged newest point
      // is Red, not Amber. The comparison is strict, so a Cpk of exactly 1.33 is Ok. Without a Cpk
      // and without a red cause the row keeps None.
      if (row.today_out_of_limits > 0 || !row.newest_rules.empty()) {
        row.level = Level::Red;
      } else if (row.cpk && *row.cpk < CPK_TARGET) {
        row.level = Level::Amber;
      } else if (row.cpk) {
        row.level = Level::Ok;
      }
      out.append(row);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
    // Compares the enum's numbers, so Red = 0 comes first and None = 3 last; renumbering Level
    // would reorder the page.
    if (a.level != b.level) {
      return a.level < b.level;
    }
    if (a.prd_grp_1 != b.prd_grp_1) {
      return a.prd_grp_1 < b.prd_grp_1;
    }
    return a.c.char_id < b.c.char_id;
  });
  return out;
}

QString render(const QList<Row>& rows, bool test_set) {
  // Product groups first: how many characteristics of each need attention.
  QMap<QString, std::array<int, 4>> groups;
  for (const Row& r : rows) {
    // operator[] creates a group's four counters at zero on first use, and the level's number
    // picks one. A fifth level would need a larger array.
    groups[r.prd_grp_1][static_cast<int>(r.level)]++;
  }
  QString body = QStringLiteral("<h1>특성 현황 %1</h1>")
                     .arg(test_set ? QStringLiteral("<span class=\"badge amber\">TEST</span>") : QString());
  body += QStringLiteral("<p class=\"note\">관리도 규칙 위반·오늘 규격 이탈(빨강), Cpk %1 미만(노랑) 순으로 "
                         "표시합니다. 60초마다 새로 고칩니다. 기준일 %2</p>")
              .arg(QString::number(CPK_TARGET, 'f', 2), data_logic::today());
  body += QStringLiteral("<div class=\"groups\">");
  for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
    body += QStringLiteral("<div class=\"group\"><b>%1</b>").arg(esc(it.key()));
    const auto& n = it.value();
    body += QStringLiteral("<span class=\"badge red\">위험 %1</span> <span class=\"badge amber\">주의 %2</span> "
                           "<span class=\"badge ok\">정상 %3</span>")
                .arg(n[0])
                .arg(n[1])
                .arg(n[2]);
    if (n[3] > 0) {
      body += QStringLiteral(" <span class=\"badge none\">데이터 부족 %1</span>").arg(n[3]);
    }
    body += QStringLiteral("</div>");
  }
  body += QStringLiteral("</div>");
  if (rows.isEmpty()) {
    return body + QStringLiteral("<p>등록된 사용 중 특성이 없습니다.</p>");
  }
  QString table = QStringLiteral(
      "<table class=\"overview\"><thead><tr><th>상태</th><th>제품군</th><th>특성</th><th>규격 (LSL ~ USL)</th>"
      "<th class=\"num\">오늘 샘플</th><th>최근 측정</th><th>최근 점 규칙 위반</th>"
      "<th class=\"num\">오늘 규격 이탈</th><th class=\"num\">Cpk</th><th class=\"num\">Ppk</th></tr></thead><tbody>");
  for (const Row& r : rows) {
    QStringList rules;
    for (int rule : r.newest_rules) {
      rules << QStringLiteral("%1 %2").arg(rule).arg(spc_stats::rule_text(rule));
    }
    // arg() fills the lowest numbers left, whatever their place in the text: the class goes into
    // both %1, the CHAR_ID into both %2, then the five texts take %3 to %7 in one call. A new cell
    // shifts the arguments after it.
    table += QStringLiteral("<tr class=\"%1\" data-char=\"%2\"><td><span class=\"badge %1\">%3</span></td>"
                           "<td>%4</td><td><a href=\"/char?id=%2%5\">%6</a></td><td>%7</td>"
                           "<td class=\"num\">%8</td><td>%9</td>")
                .arg(level_class(r.level))
                .arg(r.c.char_id)
                .arg(level_text(r), esc(r.prd_grp_1), web_html::set_query(test_set, false), esc(r.c.char_name),
                     limits_text(r.c))
                .arg(r.today_count)
                .arg(r.newest_dt.isEmpty() ? QStringLiteral("—") : esc(r.newest_dt.left(16)));
    table += QStringLiteral("<td class=\"wrap\">%1</td><td class=\"num\">%2</td><td class=\"num\">%3</td>"
                           "<td class=\"num\">%4</td></tr>")
                .arg(rules.isEmpty() ? QStringLiteral("—") : esc(rules.join(QStringLiteral(", "))))
                .arg(r.today_out_of_limits)
                .arg(web_html::number(r.cpk, 2), web_html::number(r.ppk, 2));
  }
  return body + web_html::scroll_box(table + QStringLiteral("</tbody></table>"));
}

}  // namespace web_overview
