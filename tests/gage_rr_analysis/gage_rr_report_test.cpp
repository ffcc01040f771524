// The study report: completeness, proxy counts, and its JSON, text, CSV and
// HTML faces, on the reference study of the measurement-system manual
// (AIAG MSA, 4th edition).
#include "support/formula_texts.h"
#include "support/reference_study.h"

#include "stats/gage_rr_html.h"
#include "stats/gage_rr_report.h"
#include "base/spc_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace gr = gage_rr_report;

TEST(StudyReport, IncompleteStudiesAreRefusedWithTheMissingCells) {
  struct Case {
    const char* name;
    int drop_rows;
    bool drop_operator;
    const char* message;
  };
  const Case cases[] = {
      {"two cells empty", 2, false, "스터디 측정이 끝나지 않았습니다: 빈 셀 2개 (88 / 90)."},
      {"an operator missing from the roster", 0, true, "스터디 측정이 끝나지 않았습니다: 빈 셀 30개 (60 / 90)."},
  };
  for (const Case& c : cases) {
    gr::Input in = reference_study::input();
    for (int i = 0; i < c.drop_rows; ++i) {
      in.rows.removeLast();
    }
    if (c.drop_operator) {
      in.operators.removeLast();
    }
    try {
      gr::build(in);
      ADD_FAILURE() << c.name << ": not refused";
    } catch (const SpcError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.name;
    }
  }
  // A duplicate row does not fill a missing cell.
  gr::Input dup = reference_study::input();
  dup.rows.last() = dup.rows.first();
  EXPECT_EQ(gr::missing_cells(dup), 1);
}

TEST(StudyReport, CountsProxyValuesPerOperator) {
  const gr::Report r = gr::build(reference_study::input({2, 5}));
  EXPECT_EQ(r.proxy_count, 6);
  ASSERT_EQ(r.proxy_by_operator.size(), 1);
  EXPECT_EQ(r.proxy_by_operator[0].op.operator_id, QStringLiteral("B"));
  EXPECT_EQ(r.proxy_by_operator[0].count, 6);
  // Proxy values are analysed like any other.
  EXPECT_NEAR(*r.result.components.grr.pct_study_var, 27.86, 0.005);
}

TEST(StudyReport, JsonCarriesTheAnalysisAndRebuildsTheSameReport) {
  gr::Input in = reference_study::input({3});
  in.usl = 4.0;
  in.lsl = -2.0;
  const gr::Report r = gr::build(in);
  // Through text, as it travels.
  const QJsonObject j = QJsonDocument::fromJson(QJsonDocument(gr::to_json(r)).toJson()).object();
  EXPECT_EQ(j.value(QStringLiteral("study_code")).toString(), QStringLiteral("GRR-MSA4"));
  EXPECT_EQ(j.value(QStringLiteral("operators")).toInt(), 3);
  EXPECT_EQ(j.value(QStringLiteral("parts")).toInt(), 10);
  EXPECT_EQ(j.value(QStringLiteral("trials")).toInt(), 3);
  EXPECT_EQ(j.value(QStringLiteral("measurements")).toInt(), 90);
  EXPECT_EQ(j.value(QStringLiteral("proxy_count")).toInt(), 3);
  EXPECT_DOUBLE_EQ(j.value(QStringLiteral("tolerance")).toDouble(), 6.0);
  EXPECT_EQ(j.value(QStringLiteral("verdict")).toString(), QStringLiteral("marginal"));
  EXPECT_EQ(j.value(QStringLiteral("ndc")).toInt(), 4);

  const QJsonObject anova = j.value(QStringLiteral("anova")).toObject();
  EXPECT_TRUE(anova.value(QStringLiteral("interaction_pooled")).toBool());
  EXPECT_NEAR(anova.value(QStringLiteral("interaction_p")).toDouble(), 0.974, 0.0005);
  QStringList sources;
  for (const QJsonValue& row : anova.value(QStringLiteral("rows")).toArray()) {
    sources << row.toObject().value(QStringLiteral("source")).toString();
  }
  EXPECT_EQ(sources, (QStringList{"part", "operator", "repeatability", "total"}));
  const QJsonObject total_row = anova.value(QStringLiteral("rows")).toArray().last().toObject();
  EXPECT_TRUE(total_row.value(QStringLiteral("ms")).isNull());
  EXPECT_TRUE(total_row.value(QStringLiteral("p")).isNull());

  const QJsonObject comps = j.value(QStringLiteral("components")).toObject();
  EXPECT_TRUE(comps.value(QStringLiteral("part_x_operator")).isNull());
  for (const char* key : {"repeatability", "reproducibility", "operator", "grr", "part", "total"}) {
    const QJsonObject c = comps.value(QLatin1String(key)).toObject();
    for (const char* field : {"variance", "sd", "study_var", "pct_contribution", "pct_study_var", "pct_tolerance"}) {
      EXPECT_TRUE(c.value(QLatin1String(field)).isDouble()) << key << "." << field;
    }
  }
  EXPECT_NEAR(comps.value(QStringLiteral("grr")).toObject().value(QStringLiteral("pct_study_var")).toDouble(), 27.86,
              0.005);
  const QJsonObject ar = j.value(QStringLiteral("average_range")).toObject();
  EXPECT_NEAR(ar.value(QStringLiteral("pct_grr")).toDouble(), 26.68, 0.01);
  EXPECT_EQ(ar.value(QStringLiteral("ndc")).toInt(), 5);

  const gr::Report again = gr::build(gr::input_from_json(j));
  EXPECT_EQ(again.proxy_count, 3);
  EXPECT_EQ(again.values.values, r.values.values);
  EXPECT_EQ(again.input.usl, 4.0);
  EXPECT_EQ(QJsonDocument(gr::to_json(again)).toJson(), QJsonDocument(gr::to_json(r)).toJson());
}

TEST(StudyReport, WithoutBothLimitsToleranceIsNull) {
  gr::Input in = reference_study::input();
  in.usl = 4.0;
  const QJsonObject j = gr::to_json(gr::build(in));
  EXPECT_TRUE(j.value(QStringLiteral("tolerance")).isNull());
  EXPECT_TRUE(j.value(QStringLiteral("components"))
                  .toObject()
                  .value(QStringLiteral("grr"))
                  .toObject()
                  .value(QStringLiteral("pct_tolerance"))
                  .isNull());
}

TEST(StudyReport, TextIsAKoreanTable) {
  const QString t = gr::to_text(gr::build(reference_study::input({1})));
  for (const char* expected :
       {"판정        : 조건부 (marginal)", "%GRR(연구변동) 27.86%", "ndc 4", "상호작용 p = 0.974 > α 0.05",
        "반복성 (상호작용 포함)", "대리 측정   : 3건 — 이나(B) 3건", "EV 0.20186", "%GRR 26.68%   ndc 5"}) {
    EXPECT_TRUE(t.contains(QString::fromUtf8(expected))) << expected << "\n" << t.toStdString();
  }
  // Columns line up: the ANOVA lines end at the same terminal column.
  const QStringList lines = t.split(QLatin1Char('\n'));
  const auto width = [](const QString& s) {
    int w = 0;
    for (QChar c : s) {
      w += c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3 ? 2 : 1;
    }
    return w;
  };
  int part_line = -1;
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].startsWith(QStringLiteral("부품 "))) {
      part_line = i;
      break;
    }
  }
  ASSERT_GT(part_line, 0);
  EXPECT_EQ(width(lines[part_line]), width(lines[part_line - 1]));
}

// A study whose values are all the same has no variation to judge: it is
// not "적합" by a default of 0 %, in any face of the report.
TEST(StudyReport, AStudyWithoutVariationCannotBeJudged) {
  gr::Input in = reference_study::input();
  for (gr::Row& row : in.rows) {
    row.value = 0.5;
  }
  const gr::Report r = gr::build(in);
  EXPECT_EQ(r.result.verdict, gage_rr_analysis::Verdict::Undetermined);
  const QString text = gr::to_text(r);
  EXPECT_TRUE(text.contains(QStringLiteral("판정        : 판정 불가 (undetermined)"))) << text.toStdString();
  EXPECT_TRUE(text.contains(gr::UNDETERMINED_REASON));
  EXPECT_FALSE(text.contains(QStringLiteral("—%"))) << "no percent sign after a missing value";
  const QJsonObject j = gr::to_json(r);
  EXPECT_EQ(j.value(QStringLiteral("verdict")).toString(), QStringLiteral("undetermined"));
  EXPECT_EQ(j.value(QStringLiteral("verdict_reason")).toString(), gr::UNDETERMINED_REASON);
  const QString html = gage_rr_html::render(r, QStringLiteral("2026-03-02 10:00"));
  EXPECT_TRUE(html.contains(QStringLiteral("판정: 판정 불가"))) << "in the HTML report";
  EXPECT_TRUE(html.contains(gr::UNDETERMINED_REASON));
}

// Figures wider than their column (an F in exponent form) and Korean
// headings keep a gap to their neighbours: every table line splits into its
// cells at runs of two or more spaces.
TEST(StudyReport, TextColumnsNeverRunTogether) {
  gr::Input in = reference_study::input();
  for (gr::Row& row : in.rows) {
    row.value = row.part * 1000.0 + row.trial * 1e-7;  // parts far apart, repeats almost equal
  }
  const QString t = gr::to_text(gr::build(in));
  static const QRegularExpression gap(QStringLiteral("\\s{2,}"));
  const auto cells = [&](const QString& starts) -> qsizetype {
    for (const QString& line : t.split(QLatin1Char('\n'))) {
      if (line.startsWith(starts)) {
        return line.trimmed().split(gap).size();
      }
    }
    return -1;
  };
  EXPECT_EQ(cells(QStringLiteral("요인")), 6) << t.toStdString();
  EXPECT_EQ(cells(QStringLiteral("부품  ")), 6) << "the part's F is " << t.toStdString();
  EXPECT_EQ(cells(QStringLiteral("성분")), 7);
  EXPECT_EQ(cells(QStringLiteral("Gage R&R    ")), 7);
  EXPECT_FALSE(t.contains(QStringLiteral("ndc -"))) << "a count of categories past the int range is held, not wrapped";
}

TEST(StudyReport, TextOfAStudyWithInteractionKeepsItsRow) {
  // Appraiser C reads parts 1 to 5 high by 0.9: a strong part × operator
  // interaction.
  gr::Input in = reference_study::input();
  for (auto& r : in.rows) {
    if (r.operator_id == QLatin1String("C") && r.part <= 5) {
      r.value += 0.9;
    }
  }
  const QString t = gr::to_text(gr::build(in));
  EXPECT_TRUE(t.contains(QStringLiteral("상호작용 p < 0.001 (α 0.05, 상호작용 유지)"))) << t.toStdString();
  EXPECT_TRUE(t.contains(QStringLiteral("\n부품 × 측정자 ")));
  EXPECT_TRUE(t.contains(QStringLiteral("판정        : 부적합 (unacceptable)")));
}

TEST(StudyReport, CsvHasOneLinePerValue) {
  gr::Input in = reference_study::input({4});
  in.operators[0].operator_name = QStringLiteral("김, \"가\"");
  const QString csv = gr::to_csv(in);
  const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 91);
  EXPECT_EQ(lines[0], QStringLiteral("operator_id,operator_name,part,trial,value,registered_by,registered_at"));
  // The first rows are trial 3 of part 1: A, B, C.
  EXPECT_EQ(lines[1], QStringLiteral("A,\"김, \"\"가\"\"\",1,3,0.64,A,2026-03-02 09:10:00"));
  EXPECT_EQ(lines[2], QStringLiteral("B,이나,1,3,0.07,B,2026-03-02 09:10:00"));
  EXPECT_TRUE(csv.contains(QStringLiteral("B,이나,4,1,0.01,admin,")));
}

// Operator IDs and names that would start a formula are text in the
// export; a negative value stays a number.
TEST(StudyReport, CsvShowsFormulaLikeNamesAsText) {
  gr::Input in = reference_study::input({4});
  const QStringList texts = formula_texts::all();
  for (int i = 0; i < in.operators.size(); ++i) {
    in.operators[i].operator_name = texts[i % texts.size()];
  }
  in.rows[0].registered_by = texts[3];
  in.rows[0].value = -0.25;
  const QList<QStringList> rows = formula_texts::records(gr::to_csv(in));
  ASSERT_EQ(rows.size(), in.rows.size() + 1);
  for (int i = 0; i < in.rows.size(); ++i) {
    const QStringList& row = rows[i + 1];
    ASSERT_EQ(row.size(), 7);
    const auto op = std::find_if(in.operators.begin(), in.operators.end(),
                                 [&](const gr::OperatorInfo& o) { return o.operator_id == row[0]; });
    ASSERT_NE(op, in.operators.end()) << row[0].toStdString();
    EXPECT_EQ(row[1], QLatin1Char('\'') + op->operator_name);
  }
  EXPECT_EQ(rows[1][4], QStringLiteral("-0.25"));
  EXPECT_EQ(rows[1][5], QLatin1Char('\'') + texts[3]);
}

TEST(StudyReport, HtmlIsOneSelfContainedPage) {
  gr::Input in = reference_study::input({2});
  in.usl = 4.0;
  in.lsl = -2.0;
  in.study_name = QStringLiteral("<script>alert(1)</script>");
  const QString html = gage_rr_html::render(gr::build(in), QStringLiteral("2026-03-02 10:00"));
  EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
  EXPECT_FALSE(html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
  // Nothing to fetch: no URL, no src or href attribute.
  EXPECT_FALSE(html.contains(QRegularExpression(QStringLiteral("https?:|\\ssrc=|\\shref="))));
  EXPECT_TRUE(html.contains(QStringLiteral("default-src 'none'")));
  // The style's Korean font name as written, and a font whose decimal
  // point is a point before one that draws it like a comma.
  EXPECT_TRUE(html.contains(QStringLiteral("'맑은 고딕'")));
  EXPECT_LT(html.indexOf(QStringLiteral("'Noto Sans CJK KR'")), html.indexOf(QStringLiteral("'NanumGothic'")));
  EXPECT_TRUE(html.contains(QStringLiteral("<th>부품 1</th>"))) << "the value table names its part columns";
  // The verdict, the bar chart, two value charts, the X-bar and R charts.
  EXPECT_TRUE(html.contains(QStringLiteral("판정: 조건부")));
  EXPECT_EQ(html.count(QStringLiteral("<svg ")), 5);
  EXPECT_TRUE(html.contains(QStringLiteral("관리자 대리 측정 <b>3건</b>")));
  // Every value of the study appears in the data table (90 cells).
  EXPECT_EQ(html.count(QStringLiteral("<td>2.26</td>")), 1);
  EXPECT_TRUE(html.contains(QStringLiteral("UCL")));
}

}  // namespace
