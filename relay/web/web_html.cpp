/*
 * Builds the HTML that the web pages have in common as plain strings, with no state beyond the
 * constant style sheet. Page code makes its body from the small helpers for escaping, figures and
 * scrolling tables, then hands it to page, which wraps it in head, style and navigation. Escaping
 * happens where text enters the markup: page escapes the frame's title, user and paths itself but
 * inserts the body as it is, so the body's builder must already have escaped its text.
 */
#include "relay/web/web_html.h"

namespace web_html {
namespace {

// Readable on a 1366×768 laptop and a 1920×1080 wall screen: one column
// that fills the width, a larger type on wide screens. On a phone the
// tables and the chart scroll sideways in their own boxes (the page itself
// never does), the chart keeps a width at which its text stays legible and
// opens at its newest end, and a hint about hovering gives way to one for
// touch screens.
const char* const kStyle = R"CSS(
*{box-sizing:border-box}
body{font-family:'Noto Sans CJK KR','NanumGothic','Malgun Gothic','맑은 고딕',sans-serif;margin:0;background:#f5f7fa;color:#212529;font-size:14px;word-break:keep-all;overflow-wrap:break-word}
@media (min-width:1700px){body{font-size:17px}}
header{background:#1f3a5f;color:#fff;display:flex;align-items:center;gap:1.2em;padding:.55em 1.2em;flex-wrap:wrap}
header .brand{font-weight:700;font-size:1.15em;margin-right:.6em}
header a{color:#dbe7f5;text-decoration:none;padding:.25em .6em;border-radius:4px}
header a.on{background:#fff;color:#1f3a5f;font-weight:700}
header .spacer{flex:1}
header form{margin:0}
header button{font:inherit;background:transparent;color:#fff;border:1px solid #9db4d0;border-radius:4px;padding:.2em .7em;cursor:pointer}
.set{display:inline-flex;border:1px solid #9db4d0;border-radius:4px;overflow:hidden}
.set a{border-radius:0}
.set a.test.on{background:#f2a900;color:#111}
main{padding:1em 1.2em 2em}
h1{font-size:1.35em;margin:.2em 0 .6em}
h2{font-size:1.1em;margin:1.4em 0 .5em}
.note{color:#555;font-size:.9em}
.scroll{overflow-x:auto;box-shadow:0 1px 2px rgba(0,0,0,.08)}
table{border-collapse:collapse;width:100%;background:#fff}
th,td{padding:.38em .6em;border-bottom:1px solid #e3e7ec;text-align:left;white-space:nowrap}
th{background:#eef2f6;font-weight:600;font-size:.92em}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
td.wrap{white-space:normal}
tr.red td{background:#fde8e8}
tr.amber td{background:#fff4d6}
.badge{display:inline-block;min-width:4.2em;text-align:center;border-radius:3px;padding:.05em .45em;font-weight:700;font-size:.9em}
.badge.red{background:#d62828;color:#fff}
.badge.amber{background:#f2a900;color:#111}
.badge.ok{background:#2a9d8f;color:#fff}
.badge.none{background:#adb5bd;color:#fff}
.groups{display:flex;gap:.6em;flex-wrap:wrap;margin-bottom:1em}
.group{background:#fff;border-radius:6px;padding:.5em .9em;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.group b{margin-right:.5em}
.figures{display:flex;gap:.6em;flex-wrap:wrap;margin:.4em 0 1em}
.figure{background:#fff;border-radius:6px;padding:.45em .9em;box-shadow:0 1px 2px rgba(0,0,0,.08);min-width:7.5em}
.figure span{display:block;color:#555;font-size:.85em}
.figure b{font-size:1.2em;font-variant-numeric:tabular-nums}
.chart{background:#fff;border-radius:6px;padding:.4em;box-shadow:0 1px 2px rgba(0,0,0,.08);margin-bottom:.8em}
.chart svg{display:block;width:100%;height:auto}
.beside aside{display:grid;grid-template-columns:repeat(auto-fit,minmax(20em,1fr));gap:.8em;margin-bottom:.8em}
.box{background:#fff;border-radius:6px;padding:.5em .8em;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.box h3{font-size:1em;margin:.2em 0 .4em}
.box svg{display:block;width:100%;height:auto;max-height:22em}
.events{list-style:none;margin:0;padding:0;max-height:24em;overflow-y:auto}
.events li{border-top:1px solid #e3e7ec;padding:.4em 0}
.events li:first-child{border-top:0}
.events dl{display:grid;grid-template-columns:auto 1fr;gap:.1em .6em;margin:.3em 0 0;font-size:.92em}
.events dt{color:#555}.events dd{margin:0}
@media (min-width:1600px){.beside{display:grid;grid-template-columns:minmax(0,2.3fr) minmax(0,1fr);gap:.8em;align-items:start}
.beside aside{grid-template-columns:1fr}}
.touch{display:none}
@media (hover:none){.touch{display:inline}.pointer{display:none}}
@media (max-width:860px){
main{padding:.8em .6em 2em}
.chart{overflow-x:auto;direction:rtl}
.chart svg{direction:ltr;min-width:820px}
.chart svg .tick,.chart svg .lbl{font-size:15px}
.chart svg .title{font-size:17px}
}
.login{max-width:24em;margin:5em auto;background:#fff;border-radius:8px;padding:1.6em 1.8em;box-shadow:0 2px 8px rgba(0,0,0,.12)}
.login label{display:block;margin:.8em 0 .25em;font-weight:600}
.login input{width:100%;font:inherit;padding:.45em .55em;border:1px solid #bac3cd;border-radius:4px}
.login button,.csv button{font:inherit;background:#1f3a5f;color:#fff;border:0;border-radius:4px;padding:.5em 1.2em;margin-top:1.1em;cursor:pointer}
.login button{width:100%}
.error{background:#fde8e8;color:#9b1c1c;border-radius:4px;padding:.5em .7em;margin-top:.8em}
.csv{display:flex;gap:.6em;align-items:flex-end;flex-wrap:wrap;background:#fff;padding:.6em .9em;border-radius:6px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
.csv label{display:flex;flex-direction:column;font-size:.9em;gap:.2em}
.csv input{font:inherit;padding:.3em .4em}
.csv button{margin-top:0}
a{color:#1f5fa8}
)CSS";

}  // namespace

// Works character by character, so the entities it writes are not escaped again. A second call on
// the result would do that, turning &amp; into &amp;amp;, so text must pass through here exactly
// once.
QString esc(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\'': out += QLatin1String("&#39;"); break;
      default: out += c;
    }
  }
  return out;
}

// For people to read: fixed decimals, so 12.5 with three decimals shows as 12.500 and figures line
// up in a column.
QString number(const std::optional<double>& v, int decimals) {
  return v ? QString::number(*v, 'f', decimals) : QStringLiteral("—");
}

QString exact(const std::optional<double>& v) {
  if (!v) {
    // An empty string rather than the dash number gives, so a tool reading the attribute can tell
    // a missing figure without parsing a symbol.
    return QString();
  }
  QString s = QString::number(*v, 'f', 6);
  // Cuts from the right only while a decimal point is left, so zeros of the whole part survive:
  // 12.500000 becomes 12.5, and 100.000000 loses its decimals and then the point, stopping at 100.
  while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.')))) {
    s.chop(1);
  }
  // A tiny negative such as -0.0000001 rounds to -0.000000 and is trimmed to -0; it is written as
  // plain 0.
  return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

// Takes finished markup and does not escape it. The scroll class gives the box its own horizontal
// scrolling, so a wide table does not widen the page.
QString scroll_box(const QString& table) {
  return QStringLiteral("<div class=\"scroll\">") + table + QStringLiteral("</div>");
}

// Pass first as true when the link has no query yet, false when parameters already precede this
// one. Live data is the default and adds nothing.
QString set_query(bool test_set, bool first) {
  if (!test_set) {
    return QString();
  }
  // The ampersand is raw here, so a link written into an attribute should be escaped after
  // joining, as page does with its switch link.
  return first ? QStringLiteral("?set=test") : QStringLiteral("&set=test");
}

// Title, user and path may be plain text, since they are escaped here; body must be ready HTML.
QString page(const Frame& f, const QString& body) {
  QString head = QStringLiteral("<!DOCTYPE html><html lang=\"ko\"><head><meta charset=\"utf-8\">"
                                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  // Without a target address the refresh reloads the page's current URL, query included, so the
  // chosen view is kept. Anything typed into a form is lost at the reload, which matters when
  // giving a page with forms a refresh.
  if (f.refresh_s > 0) {
    head += QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\">").arg(f.refresh_s);
  }
  // Both arguments go in with one arg call. Chained calls would scan the inserted title again, and
  // a title containing %2 would then receive the style sheet. The percent signs within the CSS are
  // likewise left alone.
  head += QStringLiteral("<title>%1 — Veltra SPC</title><style>%2</style></head><body>")
              .arg(esc(f.title), QLatin1String(kStyle));
  QString nav;
  // An empty user means nobody is signed in: the header with its links and logout button is left
  // out altogether.
  if (!f.user_id.isEmpty()) {
    // The two main links begin their query here, so they keep the set being viewed: /studies
    // becomes /studies?set=test while test data is shown.
    const QString q = set_query(f.test_set, true);
    // The switch link may already carry a query. /studies gets ?set=test, while /studies?a=1 gets
    // &set=test.
    const QString sep = f.switch_path.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    // The live link is switch_path unchanged, which is why that path must come without set=;
    // otherwise it would lead back to the test data. An active value other than the two known
    // names highlights neither main link. Logout is a form, so /logout is requested by POST. All
    // eight values are filled in by one arg call, so a percent sign in the user or path is not
    // taken for a marker.
    nav = QStringLiteral("<header><span class=\"brand\">Veltra SPC 품질 현황</span>"
                         "<a href=\"/%1\" class=\"%2\">특성 현황</a>"
                         "<a href=\"/studies%1\" class=\"%3\">Gage R&amp;R 스터디</a>"
                         "<span class=\"set\"><a href=\"%4\" class=\"live%5\">운영 데이터</a>"
                         "<a href=\"%6\" class=\"test%7\">테스트 데이터</a></span>"
                         "<span class=\"spacer\"></span><span>%8 님</span>"
                         "<form method=\"post\" action=\"/logout\"><button type=\"submit\">로그아웃</button></form>"
                         "</header>")
              .arg(q, f.active == QLatin1String("overview") ? QStringLiteral("on") : QString(),
                   f.active == QLatin1String("studies") ? QStringLiteral("on") : QString(),
                   esc(f.switch_path), f.test_set ? QString() : QStringLiteral(" on"),
                   esc(f.switch_path + sep + QStringLiteral("set=test")), f.test_set ? QStringLiteral(" on") : QString(),
                   esc(f.user_id));
  }
  // With no navigation the body still sits in main, so the sign-in page gets the same padding and
  // styles as the others.
  return head + nav + QStringLiteral("<main>") + body + QStringLiteral("</main></body></html>");
}

}  // namespace web_html
