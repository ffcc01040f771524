// The administrator's finished studies and result view in the study
// dialog, against a relay stand-in on real HTTPS, with real widgets on the
// offscreen platform. The report is the reference study of the
// measurement-system manual (AIAG MSA, 4th edition).
#include "support/reference_study.h"

#include "base/app_paths.h"
#include "store/auth_manager.h"
#include "store/relay_study_store.h"
#include "store/route.h"
#include "store/store_client.h"
#include "stats/gage_rr_report.h"
#include "support/https_test_server.h"
#include "support/modal_answerer.h"
#include "ui/gage_rr_results.h"
#include "ui/gage_rr_window.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

namespace {

using Reply = HttpsTestServer::Reply;
using Form = HttpsTestServer::Form;

// The counts agree with one another: 3 operators × 10 parts × 3 trials = 90, and completed equals
// total. The study_id 7 is what the report request must carry once the row's button is clicked.
const char kFinishedRow[] =
    R"({"study_id":7,"study_code":"GRR-MSA4","study_name":"MSA 4판 예제","dev_id":"G-01","dev_name":"게이지",)"
    R"("num_operators":3,"num_parts":10,"num_trials":3,"completed":90,"total":90,"status":"DONE"})";
// A study still under way, with 3 of 2 × 5 × 2 = 20 cells filled. In the list it must give a radio
// button and no result button.
const char kOpenRow[] =
    R"({"study_id":8,"study_code":"GRR-OPEN","study_name":"진행 중","dev_id":"G-02","dev_name":"게이지",)"
    R"("num_operators":2,"num_parts":5,"num_trials":2,"completed":3,"total":20,"operator_names":"김가"})";

// Each test first sets the canned replies, then makes the window, which asks for its lists by
// itself, then calls idle() so the answers are in before any widget is looked up. What the window
// asked for is read back afterwards with sent().
class GageRRResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An action without a canned reply still gets HTTP 200, but with ok false. A request the test
    // did not foresee therefore comes back as a refusal by the relay, not as a broken connection.
    server_ = std::make_unique<HttpsTestServer>([this](const Form& f) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = replies_.find(f.value(QStringLiteral("action")));
      return it == replies_.end() ? Reply{200, R"({"ok":false,"msg":"unexpected action"})"} : it->second;
    });
    AppConfig cfg;
    cfg.api_url = server_->url();
    cfg.api_key = QStringLiteral("k");
    cfg.ca_bundle = HttpsTestServer::ca_file();
    cfg.test_mode = true;
    client_ = std::make_unique<StoreClient>(route::worker_store(cfg, true), route::worker_studies(cfg), true);
    QFile f(dir_.filePath(QStringLiteral("instruments.json")));
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test runs
    // without its instrument list.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"instruments":[{"instrument_id":"INST_MANUAL","name":"수동입력","driver":"manual_driver"}]})");
    // Closing writes the buffered text out, so the file is complete before the configuration
    // directory is pointed at it.
    f.close();
    app_paths::set_config_dir_override(dir_.path());
    user_.login(QStringLiteral("admin"), QStringLiteral("관리자"), QString(), QStringLiteral("Y"));
  }

  // The override is held outside the fixture, while dir_ is deleted with it. Clearing it keeps a
  // later test from looking in a directory that is gone.
  void TearDown() override { app_paths::set_config_dir_override(QString()); }

  // Waits until every request asked for is answered.
  void idle() {
    // The wait runs the event loop, and that is where answers reach the window. A failure leaves
    // only this helper, so the calling test carries on with its own checks.
    ASSERT_TRUE(QTest::qWaitFor([this] { return client_->pending() == 0; }, 10000));
  }

  void reply(const char* action, const QByteArray& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[QString::fromUtf8(action)] = Reply{200, body};
  }

  static QByteArray ok(const QJsonValue& data) {
    return QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("msg"), QString()},
                                     {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
  }

  static QJsonObject report_json(std::initializer_list<int> proxy_parts = {2, 5}) {
    // The limits 4.0 and -2.0 give a tolerance of 6, on which the expected 30.24 % rests. The
    // default proxy parts are two, and at three trials each they make the 6 proxy values the first
    // test looks for.
    gage_rr_report::Input in = reference_study::input(proxy_parts);
    in.usl = 4.0;
    in.lsl = -2.0;
    return gage_rr_report::to_json(gage_rr_report::build(in));
  }

  void list(const QJsonArray& open, const QJsonArray& finished) {
    reply("grr_list_my_studies",
          ok(QJsonObject{{QStringLiteral("studies"), open}, {QStringLiteral("finished_studies"), finished}}));
  }

  static QJsonObject row(const char* json) { return QJsonDocument::fromJson(json).object(); }

  std::vector<Form> sent(const char* action) const {
    std::vector<Form> out;
    for (const Form& f : server_->requests()) {
      if (f.value(QStringLiteral("action")) == QLatin1String(action)) {
        out.push_back(f);
      }
    }
    return out;
  }

  // Clicks "결과 보기" and runs check on the result view once it is modal,
  // then closes it. Returns whether a view came up. While the analysis is
  // asked for, its button is disabled and the status line says so.
  bool open_view(QPushButton* view_button, const std::function<void(GageRRResultsDialog&)>& check) {
    // The answer arrives while idle() runs the event loop, and a modal view then holds up the
    // lines after it. The timer keeps firing inside the view's own loop, so the checks and the
    // closing have to be done from there.
    bool seen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<GageRRResultsDialog*>(QApplication::activeModalWidget());
      if (dlg != nullptr && dlg->isVisible() && !seen) {
        // Set before check runs, so that a further tick arriving while check handles events cannot
        // start it a second time.
        seen = true;
        check(*dlg);
        // An ASSERT inside check leaves only that function, so the view is still closed here and a
        // failed check does not leave the test waiting on an open dialog.
        dlg->accept();
      }
    });
    probe.start(20);
    view_button->click();
    // Nothing has run the event loop since the click, so even an answer that is already in cannot
    // have been handled. The disabled button and the waiting text can be checked here without a
    // race.
    EXPECT_FALSE(view_button->isEnabled());
    EXPECT_EQ(view_button->window()->findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("분석 결과 조회 중…"));
    idle();
    EXPECT_TRUE(view_button->isEnabled());
    return seen;
  }

  QTemporaryDir dir_;
  std::unique_ptr<HttpsTestServer> server_;
  std::unique_ptr<StoreClient> client_;  // after server_: gone before it
  auth_manager::Session user_;
  std::mutex mutex_;
  std::map<QString, Reply> replies_;
};

TEST_F(GageRRResultsTest, FinishedStudyShowsItsResultAndSavesTheReport) {
  list(QJsonArray{row(kOpenRow)}, QJsonArray{row(kFinishedRow)});
  reply("grr_get_report", ok(report_json()));
  GageRRWindow w(*client_, user_);
  w.show();
  idle();
  // The open study stays selectable for proxy measurement beside the list.
  EXPECT_EQ(w.findChildren<QRadioButton*>().size(), 1);
  // Only the finished row brings such a button. The open row beside it must not add a second one.
  const auto buttons = w.findChildren<QPushButton*>(QStringLiteral("btn_view_results"));
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("결과 보기"));

  const QString file = dir_.filePath(QStringLiteral("report.html"));
  const bool seen = open_view(buttons[0], [&](GageRRResultsDialog& d) {
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("lbl_verdict"))->text(), QStringLiteral("판정: 조건부"));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("lbl_pct_grr"))->text(),
              QStringLiteral("%GRR (연구변동) <b>27.86%</b>"));
    // 6 · 0.30237 / 6 = 30.24 % of the tolerance
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("lbl_pct_tolerance"))->text(), QStringLiteral("%공차 <b>30.24%</b>"));
    // The figure is cut, not rounded: with %GRR at 27.86 the part share is √(100² − 27.86²) =
    // 96.04, and 1.41 × 96.04 / 27.86 = 4.86, shown as 4.
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("lbl_ndc"))->text(), QStringLiteral("ndc <b>4</b>"));
    EXPECT_TRUE(d.findChild<QLabel*>(QStringLiteral("lbl_proxy"))->text().contains(QStringLiteral("이나 (B) 6건")));
    EXPECT_TRUE(d.findChild<QLabel*>(QStringLiteral("lbl_anova"))->text().contains(QStringLiteral("p = 0.974")));
    auto* table = d.findChild<QTableWidget*>(QStringLiteral("tbl_components"));
    ASSERT_NE(table, nullptr);
    // Pooled: no part × operator line.
    ASSERT_EQ(table->rowCount(), 6);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Gage R&R"));
    // Column 4 is the share of variance and column 5 the share of study variation, so the first is
    // the square of the second: 0.2786² = 0.0776, or 7.76 %.
    EXPECT_EQ(table->item(0, 4)->text(), QStringLiteral("7.76"));
    EXPECT_EQ(table->item(0, 5)->text(), QStringLiteral("27.86"));
    EXPECT_EQ(table->item(5, 0)->text(), QStringLiteral("합계 (TV)"));
    EXPECT_EQ(table->item(5, 5)->text(), QStringLiteral("100.00"));
    d.save_html(file);
  });
  // Stops here if no view came up, since the report file read below is written only from inside
  // the view.
  ASSERT_TRUE(seen);
  const std::vector<Form> calls = sent("grr_get_report");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value(QStringLiteral("study_id")), QStringLiteral("7"));
  EXPECT_EQ(calls[0].value(QStringLiteral("worker_id")), QStringLiteral("admin"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString page = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(page.contains(QStringLiteral("판정: 조건부")));
  EXPECT_EQ(page.count(QStringLiteral("<svg ")), 5);
  EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("status"))->text(), QStringLiteral("GRR-MSA4 분석 결과"));
}

TEST_F(GageRRResultsTest, RefusedReportShowsTheRelaysMessage) {
  list(QJsonArray{}, QJsonArray{row(kFinishedRow)});
  reply("grr_get_report", R"({"ok":false,"msg":"스터디 측정이 끝나지 않았습니다: 빈 셀 1개 (89 / 90).","data":null})");
  GageRRWindow w(*client_, user_);
  w.show();
  idle();
  // Nothing open: the empty box, and the finished list below it.
  const auto buttons = w.findChildren<QPushButton*>(QStringLiteral("btn_view_results"));
  ASSERT_EQ(buttons.size(), 1);
  // Made before the click, because the error box opens while open_view() is still waiting and
  // needs someone to answer it. It has to live until open_view() returns.
  ModalAnswerer answers;
  // The check is empty because no view may appear. The false result says that the probe never
  // found one, while the button was still enabled again after the refusal.
  EXPECT_FALSE(open_view(buttons[0], [](GageRRResultsDialog&) {}));
  ASSERT_EQ(answers.seen().size(), 1);
  EXPECT_EQ(answers.seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answers.seen()[0].title, QStringLiteral("조회 실패"));
  EXPECT_EQ(answers.seen()[0].text, QStringLiteral("스터디 측정이 끝나지 않았습니다: 빈 셀 1개 (89 / 90)."));
  EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("status"))->text(),
            QStringLiteral("실패: 스터디 측정이 끝나지 않았습니다: 빈 셀 1개 (89 / 90)."));
}

TEST_F(GageRRResultsTest, NoFinishedStudiesNoList) {
  list(QJsonArray{row(kOpenRow)}, QJsonArray{});
  GageRRWindow w(*client_, user_);
  idle();
  EXPECT_EQ(w.findChildren<QRadioButton*>().size(), 1) << "the list is in";
  EXPECT_TRUE(w.findChildren<QPushButton*>(QStringLiteral("btn_view_results")).isEmpty());
}

TEST_F(GageRRResultsTest, StrongInteractionKeepsThePartByOperatorLine) {
  // Operator C's parts 1 to 5 shifted by +0.9: a strong part × operator
  // interaction, so the view lists it among the components.
  gage_rr_report::Input in = reference_study::input();
  // Shifting all of C's parts alike would only be a difference between operators. Shifting parts 1
  // to 5 alone makes C's offset depend on the part, which is what an interaction is.
  for (auto& r : in.rows) {
    if (r.operator_id == QLatin1String("C") && r.part <= 5) {
      r.value += 0.9;
    }
  }
  // The report goes through its JSON form and the relay's answer parser, so the unpooled flag and
  // the extra component must survive that trip. No limits were set on this input, hence the
  // missing tolerance figure further down.
  const GageRRResultsDialog d(relay_study_answers::report(gage_rr_report::to_json(gage_rr_report::build(in))));
  EXPECT_FALSE(d.report().result.anova.interaction_pooled);
  auto* table = d.findChild<QTableWidget*>(QStringLiteral("tbl_components"));
  ASSERT_EQ(table->rowCount(), 7);
  EXPECT_EQ(table->item(4, 0)->text(), QStringLiteral("    부품 × 측정자"));
  EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("lbl_pct_tolerance"))->text(), QStringLiteral("%공차 <b>— (규격 없음)</b>"));
}

// The result view is drawn in its style sheet's looks: the verdict card in
// the verdict's colour, the components table's header on its own ground.
TEST_F(GageRRResultsTest, ResultViewIsDrawnInItsSheet) {
  gage_rr_report::Input in = reference_study::input();
  in.usl = 4.0;
  in.lsl = -2.0;
  GageRRResultsDialog d(gage_rr_report::build(in));  // 조건부
  // A fixed size keeps the layout, and with it the sampled pixels, independent of the dialog's
  // default size.
  d.resize(900, 600);
  d.show();
  auto* card = d.findChild<QWidget*>(QStringLiteral("verdict_card"));
  auto* header = d.findChild<QTableWidget*>(QStringLiteral("tbl_components"))->horizontalHeader();
  ASSERT_NE(card, nullptr);
  // The colour is read from a drawn pixel at mid width, two pixels below the card's top edge. A
  // rule that is in the sheet but does not reach the widget would therefore fail here.
  EXPECT_EQ(card->grab().toImage().pixelColor(card->width() / 2, 2).name(), QStringLiteral("#ef6c00"));
  EXPECT_EQ(header->grab().toImage().pixelColor(3, 3).name(), QStringLiteral("#e8eaf6"));
}

}  // namespace
