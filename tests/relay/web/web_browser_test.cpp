// The web pages in a real browser: spc-relay with [WEB] on, on SQLite and
// PostgreSQL, and Debian's headless Chromium driven over its DevTools
// protocol. Signs in, reads the overview, the characteristic's chart against
// `spc-client --chart-data`, downloads the CSV, opens a study's report,
// looks at both screen sizes and signs out.
//
// SPC_WEB_SCREENSHOTS=DIR keeps the screenshots there (for looking at them).
#include "web_fixture.h"

#include "../relay_fixture.h"

#include "stats/spc_stats.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "support/cdp_browser.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Lets Qt do the escaping: s goes into a one-element JSON array, and the surrounding brackets are
// cut off again. qe01 becomes ["qe01"] and then "qe01" with its quotes, ready to paste into
// JavaScript source as a string literal, whatever quotes or backslashes s holds.
QString quoted(const QString& s) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// spc-client --chart-data on the same database (test tables, the same
// window and tests as the relay).
QJsonObject chart_data(const DatabaseConfig& db, int char_id, const QString& dir) {
  // The window and the tests written here must equal what the relay draws with, or the figures
  // drift apart. A window of SAMPLES takes in exactly the samples that seed() gives characteristic
  // 101.
  QString ini = database_section(db);
  ini += QStringLiteral("[MODE]\ntest_mode = on\n[CHART]\nsubgroups = %1\ntests = 1,2,3,5,6\n").arg(web_fixture::SAMPLES);
  QFile f(QDir(dir).filePath(QStringLiteral("config.ini")));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ini.toUtf8());
  // The file must be flushed and closed before the client starts and reads it.
  f.close();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Lets the client run on a machine without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(SPC_CLIENT_EXE),
          {QStringLiteral("--config-dir"), dir, QStringLiteral("--chart-data"), QString::number(char_id)});
  EXPECT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // Output that is not a JSON object comes back as an empty object. The caller notices this when
  // it checks the number of points.
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

class WebBrowserTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    // A missing browser fails the test instead of skipping it. GTEST_FAIL leaves SetUp at once,
    // the test body is not run, and TearDown then only resets empty pointers.
    if (CdpBrowser::program().isEmpty()) {
      GTEST_FAIL() << "chromium is not installed: scripts/install-deps";
    }
    db_ = TempDatabase::create(GetParam());
    // Seeding comes before the relay starts, so the relay finds the accounts and samples in place
    // from its first request.
    web_fixture::seed(db_->db());
    relay_ = std::make_unique<RelayChild>(QStringLiteral(SPC_RELAY_EXE), db_->db(), QLatin1String(RELAY_TEST_KEY), 0,
                                          QStringList{}, web_fixture::web_section());
    base_ = relay_->web_url();
    // Stops here when the relay gave no usable address; every later URL is built on this one.
    ASSERT_TRUE(base_.startsWith(QLatin1String("https://127.0.0.1:"))) << base_.toStdString();
    base_.chop(1);  // no trailing slash
    browser_ = std::make_unique<CdpBrowser>(downloads_.path());
  }
  void TearDown() override {
    // Takes things down in the reverse order of their use: the browser while its relay still
    // answers, then the relay while its database still exists.
    browser_.reset();
    relay_.reset();
    db_.reset();
  }

  // The overview's rows as shown: characteristic id and row class, in order.
  std::vector<std::pair<int, QString>> overview_rows() {
    // The page reduces its rows to numbers and strings, because DOM elements would not survive the
    // way back as JSON. A page without the table gives an empty list, which the test uses to show
    // that the live tables hold nothing.
    const QJsonArray rows = browser_
                                ->evaluate(QStringLiteral(
                                    "[...document.querySelectorAll('table.overview tbody tr')].map(r => "
                                    "[Number(r.dataset.char), r.className])"))
                                .toArray();
    std::vector<std::pair<int, QString>> out;
    for (const QJsonValue& r : rows) {
      out.emplace_back(r.toArray()[0].toInt(), r.toArray()[1].toString());
    }
    return out;
  }

  // The administrator signs in on the form shown.
  void sign_in() {
    browser_->evaluate(QStringLiteral("document.querySelector('#user_id').value = %1; "
                                      "document.querySelector('#password').value = %2;")
                           .arg(quoted(QLatin1String(web_fixture::ADMIN_ID)),
                                quoted(QLatin1String(web_fixture::ADMIN_PASSWORD))));
    browser_->click_and_wait(QStringLiteral("form.login button"));
  }

  // The page as a phone shows it, kept under SPC_WEB_SCREENSHOTS.
  void look_on_phone(const QString& name) {
    browser_->phone(kPhoneWidth, 844);
    const QString dir = qEnvironmentVariable("SPC_WEB_SCREENSHOTS");
    const QByteArray png = browser_->capture();
    EXPECT_TRUE(png.startsWith("\x89PNG")) << name.toStdString();
    if (!dir.isEmpty()) {
      QFile f(QDir(dir).filePath(QStringLiteral("%1-%2-phone.png").arg(engine_name(GetParam()), name)));
      if (f.open(QIODevice::WriteOnly)) {
        f.write(png);
      }
    }
  }

  // What a phone's reader cannot get at on the page: the page's width,
  // column headings and table links no scrolling brings on screen (or only
  // by scrolling a box the reader cannot), text of charts drawn below
  // 10 px, and text of the report's verdict broken over lines.
  QJsonObject phone_faults() {
    return browser_
        ->evaluate(QStringLiteral(R"JS((() => {
  const W = %1;
  const out = {width: document.documentElement.scrollWidth, unreachable: [], small: [], broken: []};
  for (const c of document.querySelectorAll('main table th, main table a')) {
    c.scrollIntoView({block: 'nearest', inline: 'nearest'});
    const r = c.getBoundingClientRect();
    let hidden = document.scrollingElement.scrollLeft > 0;
    for (let a = c.parentElement; a; a = a.parentElement) {
      if (a.scrollLeft > 0 && !['auto', 'scroll'].includes(getComputedStyle(a).overflowX)) hidden = true;
    }
    if (hidden || r.left < -1 || r.right > W + 1) out.unreachable.push(c.textContent.trim());
  }
  for (const t of document.querySelectorAll('svg text')) {
    const svg = t.ownerSVGElement, box = svg.viewBox.baseVal;
    const scale = box && box.width ? svg.getBoundingClientRect().width / box.width : 1;
    const px = parseFloat(getComputedStyle(t).fontSize) * scale;
    if (px < 10) out.small.push(t.textContent + ' ' + px.toFixed(1) + 'px');
  }
  const walk = document.createTreeWalker(document.querySelector('.verdict') || document.createElement('i'),
                                         NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(n);
    const lines = new Set([...range.getClientRects()].map(r => Math.round(r.bottom)));
    if (lines.size > 1) out.broken.push(n.textContent + ' on ' + lines.size + ' lines');
  }
  scrollTo(0, 0);
  return out;
})())JS")
                       .arg(kPhoneWidth))
        .toObject();
  }

  static constexpr int kPhoneWidth = 390;

  void look(const QString& name) {
    for (const auto& [w, h] : {std::pair{1366, 768}, std::pair{1920, 1080}}) {
      const QByteArray png = browser_->screenshot(w, h);
      EXPECT_TRUE(png.startsWith("\x89PNG")) << name.toStdString();
      // Nothing wider than the screen: no sideways scrolling on either size.
      EXPECT_LE(browser_->evaluate(QStringLiteral("document.documentElement.scrollWidth")).toInt(), w)
          << name.toStdString() << " at " << w;
      const QString dir = qEnvironmentVariable("SPC_WEB_SCREENSHOTS");
      if (!dir.isEmpty()) {
        QFile f(QDir(dir).filePath(QStringLiteral("%1-%2-%3x%4.png")
                                       .arg(engine_name(GetParam()), name)
                                       .arg(w)
                                       .arg(h)));
        if (f.open(QIODevice::WriteOnly)) {
          f.write(png);
        }
        // And the end of a page longer than the screen.
        if (browser_->evaluate(QStringLiteral("document.documentElement.scrollHeight > innerHeight")).toBool()) {
          browser_->evaluate(QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight)"));
          QFile end(QDir(dir).filePath(QStringLiteral("%1-%2-%3x%4-end.png")
                                           .arg(engine_name(GetParam()), name)
                                           .arg(w)
                                           .arg(h)));
          if (end.open(QIODevice::WriteOnly)) {
            end.write(browser_->screenshot(w, h));
          }
          browser_->evaluate(QStringLiteral("window.scrollTo(0, 0)"));
        }
      }
    }
  }

  std::unique_ptr<TempDatabase> db_;
  std::unique_ptr<RelayChild> relay_;
  QTemporaryDir downloads_;
  QTemporaryDir client_dir_;
  std::unique_ptr<CdpBrowser> browser_;
  QString base_;
};

TEST_P(WebBrowserTest, AnEngineersRound) {
  CdpBrowser& b = *browser_;
  // Without a session every page leads to the sign-in form.
  b.navigate(base_ + QStringLiteral("/?set=test"));
  ASSERT_EQ(b.url(), base_ + QStringLiteral("/login"));
  look(QStringLiteral("login"));
  sign_in();
  ASSERT_EQ(b.url(), base_ + QStringLiteral("/")) << b.text().toStdString();

  // The live tables hold no characteristic; the test tables are a click away.
  EXPECT_TRUE(overview_rows().empty());
  b.click_and_wait(QStringLiteral("header .set a.test"));
  ASSERT_EQ(b.url(), base_ + QStringLiteral("/?set=test"));
  const auto rows = overview_rows();
  ASSERT_EQ(rows.size(), 4u);
  // Red first (outside USL/LSL today, or a flagged newest point), then amber
  // (Cpk below 1.33), then the rest.
  std::map<int, QString> level;
  for (const auto& [id, cls] : rows) {
    level[id] = cls;
  }
  EXPECT_EQ(level[101], QStringLiteral("red"));
  EXPECT_EQ(level[104], QStringLiteral("red"));
  EXPECT_EQ(level[103], QStringLiteral("amber"));
  EXPECT_EQ(level[102], QStringLiteral("ok"));
  EXPECT_EQ(rows[0].second, QStringLiteral("red"));
  EXPECT_EQ(rows[2].first, 103);
  EXPECT_EQ(rows[3].first, 102);
  // 101: inside USL/LSL, but its newest point breaks test 1; shown in red.
  const QJsonArray row101 =
      b.evaluate(QStringLiteral("(() => { const r = document.querySelector('tr[data-char=\"101\"]'); "
                                "return [getComputedStyle(r.cells[0]).backgroundColor, r.cells[6].innerText, "
                                "r.cells[7].innerText]; })()"))
          .toArray();
  EXPECT_EQ(row101[0].toString(), QStringLiteral("rgb(253, 232, 232)"));
  EXPECT_TRUE(row101[1].toString().startsWith(QLatin1String("1 "))) << row101[1].toString().toStdString();
  EXPECT_EQ(row101[2].toString(), QStringLiteral("0"));
  // The name holding a script tag is text.
  EXPECT_TRUE(b.text().contains(QLatin1String(web_fixture::SCRIPT_NAME)));
  EXPECT_EQ(b.evaluate(QStringLiteral("document.scripts.length")).toInt(), 0);
  EXPECT_TRUE(b.evaluate(QStringLiteral("!!document.querySelector('meta[http-equiv=refresh][content=\"60\"]')")).toBool());
  look(QStringLiteral("overview"));

  // The characteristic's page: the chart's flagged point and the figures
  // of --chart-data for the same window.
  b.click_and_wait(QStringLiteral("tr[data-char=\"101\"] a"));
  ASSERT_EQ(b.url(), base_ + QStringLiteral("/char?id=101&set=test"));
  const QJsonObject cli = chart_data(db_->db(), 101, client_dir_.path());
  const QJsonArray points = cli.value(QStringLiteral("points")).toArray();
  ASSERT_EQ(points.size(), web_fixture::SAMPLES);
  const QJsonArray drawn =
      b.evaluate(QStringLiteral("[...document.querySelectorAll('g[data-panel=\"I\"] circle')].map(c => "
                                "[Number(c.dataset.group), Number(c.dataset.value), c.dataset.rules || '', "
                                "c.classList.contains('flagged'), getComputedStyle(c).fill])"))
          .toArray();
  ASSERT_EQ(drawn.size(), points.size());
  int flagged = 0;
  for (int i = 0; i < points.size(); ++i) {
    const QJsonObject p = points[i].toObject();
    const QJsonArray d = drawn[i].toArray();
    EXPECT_EQ(d[0].toInteger(), p.value(QStringLiteral("group_id")).toInteger());
    EXPECT_NEAR(d[1].toDouble(), p.value(QStringLiteral("x")).toDouble(), 1e-9);
    QStringList rules;
    for (const QJsonValue& r : p.value(QStringLiteral("rules")).toArray()) {
      rules << QString::number(r.toInt());
    }
    EXPECT_EQ(d[2].toString(), rules.join(QLatin1Char(','))) << "point " << i;
    EXPECT_EQ(d[3].toBool(), !rules.isEmpty());
    if (d[3].toBool()) {
      ++flagged;
      EXPECT_EQ(d[4].toString(), QStringLiteral("rgb(214, 40, 40)"));
    }
  }
  EXPECT_GE(flagged, 1);
  EXPECT_TRUE(drawn.last().toArray()[3].toBool()) << "the newest point is flagged";
  // Its tooltip names the test, and the list of flagged points holds it.
  EXPECT_TRUE(b.evaluate(QStringLiteral("document.querySelector('g[data-panel=\"I\"] circle:last-of-type title')"
                                        ".textContent"))
                  .toString()
                  .contains(QStringLiteral("규칙 1: ") + spc_stats::rule_text(1)));
  EXPECT_TRUE(b.evaluate(QStringLiteral("!!document.querySelector('table.flagged tr[data-group=\"%1\"]')")
                             .arg(drawn.last().toArray()[0].toInteger()))
                  .toBool());
  const QJsonObject shown =
      b.evaluate(QStringLiteral("Object.assign({}, document.querySelector('#chart-figures').dataset)")).toObject();
  const QJsonObject cap = cli.value(QStringLiteral("capability")).toObject();
  const std::pair<const char*, QJsonValue> figures[] = {
      {"center", cli.value(QStringLiteral("center"))},     {"sigma", cli.value(QStringLiteral("sigma_within"))},
      {"rCenter", cli.value(QStringLiteral("r_center"))},  {"cp", cap.value(QStringLiteral("cp"))},
      {"cpk", cap.value(QStringLiteral("cpk"))},           {"pp", cap.value(QStringLiteral("pp"))},
      {"ppk", cap.value(QStringLiteral("ppk"))}};
  for (const auto& [key, value] : figures) {
    ASSERT_TRUE(value.isDouble()) << key;
    EXPECT_NEAR(shown.value(QLatin1String(key)).toString().toDouble(), value.toDouble(), 1e-9) << key;
  }
  EXPECT_EQ(b.evaluate(QStringLiteral("document.querySelectorAll('table.samples tbody tr').length")).toInt(),
            web_fixture::SAMPLES);
  // Beside the chart, the histogram of the window's values (here the I
  // chart's points): each value in its bar, the limits where they are, the
  // fitted curve peaking at the values' mean.
  const QJsonObject hist = b.evaluate(QStringLiteral(R"JS((() => {
  const h = document.querySelector('svg.histogram');
  const bars = [...h.querySelectorAll('rect.bar')].map(r =>
      [Number(r.dataset.from), Number(r.dataset.to), Number(r.dataset.count), r.x.baseVal.value, r.width.baseVal.value]);
  const limits = {};
  for (const l of h.querySelectorAll('line.spec')) limits[l.dataset.limit] = [Number(l.dataset.value), l.x1.baseVal.value];
  let peak = null;
  for (const p of h.querySelector('polyline.normal').points) if (!peak || p.y < peak.y) peak = p;
  return {count: Number(h.dataset.count), mean: Number(h.dataset.mean), sd: Number(h.dataset.sd), bars, limits,
          peak: peak.x};
})())JS")).toObject();
  std::vector<double> xs;
  for (const QJsonValue& p : points) {
    xs.push_back(p.toObject().value(QStringLiteral("x")).toDouble());
  }
  double mean = 0;
  for (double v : xs) {
    mean += v / double(xs.size());
  }
  double ss = 0;
  for (double v : xs) {
    ss += (v - mean) * (v - mean);
  }
  EXPECT_EQ(hist.value(QStringLiteral("count")).toInt(), static_cast<int>(xs.size()));
  EXPECT_NEAR(hist.value(QStringLiteral("mean")).toDouble(), mean, 1e-6);
  EXPECT_NEAR(hist.value(QStringLiteral("sd")).toDouble(), std::sqrt(ss / double(xs.size() - 1)), 1e-6);
  const QJsonArray bars = hist.value(QStringLiteral("bars")).toArray();
  ASSERT_GE(bars.size(), 5);
  for (int i = 0; i < bars.size(); ++i) {
    const QJsonArray bar = bars[i].toArray();
    const bool last = i == bars.size() - 1;
    const auto in_bar = [&](double v) { return v >= bar[0].toDouble() && (v < bar[1].toDouble() || last); };
    EXPECT_EQ(bar[2].toInt(), std::count_if(xs.begin(), xs.end(), in_bar)) << "bar " << i;
  }
  const QJsonArray first = bars.first().toArray();
  const QJsonArray end = bars.last().toArray();
  const QJsonObject limits = hist.value(QStringLiteral("limits")).toObject();
  const QJsonArray lsl = limits.value(QStringLiteral("LSL")).toArray();
  const QJsonArray usl = limits.value(QStringLiteral("USL")).toArray();
  EXPECT_EQ(lsl[0].toDouble(), 8.0);
  EXPECT_EQ(usl[0].toDouble(), 12.0);
  EXPECT_LT(lsl[1].toDouble(), first[3].toDouble());
  EXPECT_GT(usl[1].toDouble(), end[3].toDouble() + end[4].toDouble());
  // The mean's place on the bars' scale, within one step of the curve.
  const double per_unit = (end[3].toDouble() + end[4].toDouble() - first[3].toDouble()) /
                          (end[1].toDouble() - first[0].toDouble());
  EXPECT_NEAR(hist.value(QStringLiteral("peak")).toDouble(),
              first[3].toDouble() + (mean - first[0].toDouble()) * per_unit, 6.0);
  look(QStringLiteral("char"));

  // The CSV of a chosen range, as the browser saves it, against the rows.
  const QDate today = QDate::currentDate();
  const QString from = today.addDays(-6).toString(Qt::ISODate);
  const QString to = today.toString(Qt::ISODate);
  b.evaluate(QStringLiteral("document.querySelector('form.csv input[name=from]').value = %1; "
                            "document.querySelector('form.csv input[name=to]').value = %2; "
                            "document.querySelector('form.csv button').click();")
                 .arg(quoted(from), quoted(to)));
  QFile csv(b.wait_for_download());
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << csv.fileName().toStdString();
  const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    const auto t = db_manager::table_set(db_->db(), true);
    QSqlQuery q = c.exec(QStringLiteral("SELECT r.GROUP_ID, g.LOT_NO, g.WORKER_ID, r.REP_VAL FROM %1 r JOIN %2 g "
                                        "ON g.GROUP_ID = r.GROUP_ID WHERE r.CHAR_ID = 101 AND r.MEASURE_DATE >= ? "
                                        "AND r.MEASURE_DATE <= ? ORDER BY r.MEASURE_DT, r.GROUP_ID")
                             .arg(t.raw, t.group),
                         {from, to});
    int row = 1;
    while (q.next()) {
      const QStringList f = lines.value(row++).split(QLatin1Char(','));
      ASSERT_EQ(f.size(), 19) << lines.value(row - 1).toStdString();
      EXPECT_EQ(f[0].toLongLong(), q.value(0).toLongLong());
      EXPECT_EQ(f[2], q.value(1).toString());
      EXPECT_EQ(f[3], q.value(2).toString());
      EXPECT_EQ(f[14].toDouble(), q.value(3).toDouble());
    }
    EXPECT_EQ(row, 1 + 7);
    EXPECT_EQ(lines.size(), row);
  }

  // The studies and a finished study's report.
  b.click_and_wait(QStringLiteral("header a[href^=\"/studies\"]"));
  ASSERT_EQ(b.url(), base_ + QStringLiteral("/studies?set=test"));
  EXPECT_TRUE(b.text().contains(QStringLiteral("GRR-WEB-1")));
  EXPECT_TRUE(b.text().contains(QStringLiteral("12 / 12")));
  look(QStringLiteral("studies"));
  b.click_and_wait(QStringLiteral("a[href^=\"/study?id=\"]"));
  EXPECT_TRUE(b.evaluate(QStringLiteral("document.title")).toString().startsWith(QStringLiteral("Gage R&R 분석")));
  EXPECT_TRUE(b.text().contains(QStringLiteral("GRR-WEB-1")));
  EXPECT_GE(b.evaluate(QStringLiteral("document.querySelectorAll('svg').length")).toInt(), 1);
  look(QStringLiteral("report"));

  // Signing out ends the session: the overview is refused afterwards.
  b.navigate(base_ + QStringLiteral("/?set=test"));
  b.click_and_wait(QStringLiteral("header form button"));
  EXPECT_EQ(b.url(), base_ + QStringLiteral("/login"));
  b.navigate(base_ + QStringLiteral("/?set=test"));
  EXPECT_EQ(b.url(), base_ + QStringLiteral("/login"));
  EXPECT_FALSE(b.text().contains(QStringLiteral("체결 토크")));
}

// The same pages on a phone 390 px wide: nothing runs off the screen for
// good, chart text stays legible, the report's verdict keeps its words
// whole, the chart's hint speaks of no mouse on a touch screen, and the
// characteristic's type is named in Korean.
TEST_P(WebBrowserTest, EveryPageServesAPhone) {
  CdpBrowser& b = *browser_;
  b.navigate(base_ + QStringLiteral("/?set=test"));
  sign_in();
  ASSERT_EQ(b.url(), base_ + QStringLiteral("/")) << b.text().toStdString();
  // The characteristic: its type in Korean, and the chart's hint on a
  // desktop (a mouse) and, below, on a phone (touch).
  b.navigate(base_ + QStringLiteral("/char?id=101&set=test"));
  const auto shown = [&b] { return b.evaluate(QStringLiteral("document.body.innerText")).toString(); };
  b.screenshot(1366, 768);
  const QString on_desktop = shown();
  EXPECT_TRUE(on_desktop.contains(QStringLiteral("점에 마우스를 올리면 규칙이 보입니다")));
  EXPECT_FALSE(on_desktop.contains(QStringLiteral("아래 표에 있습니다")));
  EXPECT_TRUE(on_desktop.contains(QStringLiteral("CHAR_ID 101 · 공정특성 ·"))) << on_desktop.toStdString();
  EXPECT_FALSE(on_desktop.contains(QStringLiteral("PROCESS")));

  const std::pair<const char*, const char*> pages[] = {
      {"overview", "/?set=test"}, {"char", "/char?id=101&set=test"}, {"studies", "/studies?set=test"}, {"report", ""}};
  for (const auto& [name, path] : pages) {
    SCOPED_TRACE(name);
    if (*path == '\0') {  // the report the list links to
      b.click_and_wait(QStringLiteral("a[href^=\"/study?id=\"]"));
    } else {
      b.navigate(base_ + QLatin1String(path));
    }
    look_on_phone(QLatin1String(name));
    const QJsonObject faults = phone_faults();
    EXPECT_LE(faults.value(QStringLiteral("width")).toInt(), kPhoneWidth);
    for (const char* kind : {"unreachable", "small", "broken"}) {
      EXPECT_EQ(QJsonDocument(faults.value(QLatin1String(kind)).toArray()).toJson(QJsonDocument::Compact).toStdString(),
                "[]")
          << kind;
    }
  }
  EXPECT_GE(b.evaluate(QStringLiteral("document.querySelectorAll('.verdict').length")).toInt(), 1);

  b.navigate(base_ + QStringLiteral("/char?id=101&set=test"));
  b.phone(kPhoneWidth, 844);
  const QString on_phone = shown();
  EXPECT_FALSE(on_phone.contains(QStringLiteral("마우스")));
  EXPECT_TRUE(on_phone.contains(QStringLiteral("위반 규칙은 아래 표에 있습니다"))) << on_phone.toStdString();
}

SPC_RELAY_ENGINES(WebBrowserTest);

}  // namespace
