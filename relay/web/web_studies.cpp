/*
 * Turns Gage R&R studies into HTML: a table of the studies with status and progress, and the
 * report of one finished study. Both functions pick their tables from test_set, read through the
 * caller's connection and keep nothing between calls. The list links to a report only for status
 * DONE, and the report checks that status again, because an id can reach it without the list.
 */
#include "relay/web/web_studies.h"

#include "relay/grr_report_input.h"
#include "relay/grr_store.h"
#include "relay/web/web_html.h"

#include "stats/gage_rr_html.h"
#include "stats/gage_rr_report.h"

#include <QDateTime>

namespace web_studies {
namespace {

using web_html::esc;

// A status other than DONE and IN_MEASURE, an unknown or empty one included, reads as waiting.
QString status_text(const QString& status) {
  if (status == QLatin1String("DONE")) {
    return QStringLiteral("완료");
  }
  if (status == QLatin1String("IN_MEASURE")) {
    return QStringLiteral("측정 중");
  }
  return QStringLiteral("대기");
}

}  // namespace

QString render_list(DbConnection& conn, const DatabaseConfig& db, bool test_set) {
  const grr_store::Tables t = grr_store::tables(db, test_set);
  const QList<grr_store::Study> studies = grr_store::all_studies(conn, t);
  QString body = QStringLiteral("<h1>Gage R&amp;R 스터디 %1</h1>")
                     .arg(test_set ? QStringLiteral("<span class=\"badge amber\">TEST</span>") : QString());
  if (studies.isEmpty()) {
    return body + QStringLiteral("<p>등록된 스터디가 없습니다.</p>");
  }
  QString table = QStringLiteral("<table class=\"studies\"><thead><tr><th>스터디 코드</th><th>스터디명</th><th>게이지</th>"
                         "<th>설계 (작업자×부품×반복)</th><th>상태</th><th class=\"num\">진행</th><th>결과</th>"
                         "</tr></thead><tbody>");
  for (const grr_store::Study& s : studies) {
    const int done = grr_store::completed_count(conn, t, s.study_id);
    const int total = s.total_measurements();
    // A dash needs both fields empty; with one missing, trimmed() drops the space it leaves at the
    // edge.
    const QString gauge = s.dev_id.isEmpty() && s.dev_name.isEmpty()
                              ? QStringLiteral("—")
                              : esc(QStringLiteral("%1 %2").arg(s.dev_id, s.dev_name).trimmed());
    const QString result = s.status == QLatin1String("DONE")
                               ? QStringLiteral("<a href=\"/study?id=%1%2\">분석 결과 보기</a>")
                                     .arg(s.study_id)
                                     .arg(web_html::set_query(test_set, false))
                               : QStringLiteral("—");
    // The arguments fill the markers in number order, so the two must change together. The
    // percentage is cut, not rounded: 89 of 90 gives 98. A total of 0 shows 0 instead of dividing
    // by zero.
    table += QStringLiteral("<tr data-study=\"%1\"><td>%2</td><td>%3</td><td>%4</td><td>%5 × %6 × %7</td>"
                           "<td><span class=\"badge %8\">%9</span></td><td class=\"num\">%10 / %11 (%12%)</td>"
                           "<td>%13</td></tr>")
                .arg(s.study_id)
                .arg(esc(s.study_code), esc(s.study_name), gauge)
                .arg(s.num_operators)
                .arg(s.num_parts)
                .arg(s.num_trials)
                .arg(s.status == QLatin1String("DONE") ? QStringLiteral("ok")
                     : s.status == QLatin1String("IN_MEASURE") ? QStringLiteral("amber")
                                                               : QStringLiteral("none"),
                     status_text(s.status))
                .arg(done)
                .arg(total)
                .arg(total > 0 ? done * 100 / total : 0)
                .arg(result);
  }
  return body + web_html::scroll_box(table + QStringLiteral("</tbody></table>"));
}

std::optional<QString> report(DbConnection& conn, const DatabaseConfig& db, bool test_set, qint64 study_id) {
  const grr_store::Tables t = grr_store::tables(db, test_set);
  grr_store::Study s;
  // Only Refused becomes a null result; other exceptions go on to the caller.
  try {
    s = grr_store::study_by_id(conn, t, study_id);
  } catch (const grr_store::Refused&) {
    return std::nullopt;
  }
  // Gives the same null as an unknown id, so the caller cannot tell the two apart.
  if (s.status != QLatin1String("DONE")) {
    return std::nullopt;
  }
  const gage_rr_report::Report r = gage_rr_report::build(grr_report_input::load(conn, t, s));
  return gage_rr_html::render(r, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

}  // namespace web_studies
