// How the relay's study answers are read into records: values a step needs,
// numbers sent as text or with a fraction, garbled cells. The dialog tests
// cover the well-formed answers.
#include "store/relay_study_store.h"
#include "support/qt_printers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The text of the SpcError that reading raises, empty when it succeeds.
template <typename Read>
QString error_of(Read read) {
  try {
    read();
  } catch (const SpcError& e) {
    return e.message();
  }
  return {};
}

TEST(RelayStudyAnswers, EntriesNeedTheirValuesInOrder) {
  struct Case {
    bool proxy;
    const char* data;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {false, R"({"study_id":7,"study_code":"G","study_name":"N","operator_id":"op","operator_name":"김"})", ""},
      {false, R"({"study_id":null,"study_code":"G","study_name":"N","operator_id":"op","operator_name":"김"})",
       "응답에 'study_id' 값이 없습니다."},
      {false, R"({"study_id":7,"operator_name":"김"})", "응답에 'study_code' 값이 없습니다."},
      {false, R"({"study_id":7,"study_code":"G","study_name":"N","operator_id":"op"})",
       "응답에 'operator_name' 값이 없습니다."},
      {true, R"({"study_id":"S-9","study_code":"G","study_name":"N"})", ""},
      {true, R"({"study_id":"S-9","study_code":"G","proxy_candidates":[{"operator_id":"op"}]})",
       "응답에 'study_name' 값이 없습니다."},
  };
  for (const Case& c : cases) {
    const QJsonObject data = json(c.data);
    const QString error = c.proxy ? error_of([&] { relay_study_answers::proxy_entry(data); })
                                  : error_of([&] { relay_study_answers::operator_entry(data); });
    EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.data;
  }
}

TEST(RelayStudyAnswers, KeysAndTextsKeepTheirKind) {
  // A numeric key goes back as a number, any other as text; numbers shown
  // as text are written out, other kinds are empty.
  const ProxyEntry proxy = relay_study_answers::proxy_entry(
      json(R"({"study_id":"S-9","study_code":12,"study_name":true,"proxy_candidates":[{"operator_id":5}]})"));
  EXPECT_EQ(proxy.study_id, QVariant(QStringLiteral("S-9")));
  EXPECT_EQ(proxy.study_code, QStringLiteral("12"));
  EXPECT_EQ(proxy.study_name, QString());
  ASSERT_EQ(proxy.candidates.size(), 1);
  EXPECT_EQ(proxy.candidates[0].operator_id, QStringLiteral("5"));
  EXPECT_EQ(proxy.candidates[0].operator_name, QString());

  const StudyLists lists =
      relay_study_answers::study_lists(json(R"({"studies":[{"study_id":7,"num_parts":2.5,"is_guard_band":"Y"}]})"));
  ASSERT_EQ(lists.studies.size(), 1);
  EXPECT_TRUE(lists.finished_studies.isEmpty());
  EXPECT_EQ(lists.studies[0].study_id, QJsonValue(7).toVariant());
  EXPECT_EQ(lists.studies[0].num_parts, QStringLiteral("2.5"));
  EXPECT_TRUE(lists.studies[0].is_guard_band);
}

TEST(RelayStudyAnswers, CountsAndLimitsFromNumbersOrText) {
  const StudyMeta m = relay_study_answers::study_meta(
      json(R"({"num_parts":"3","num_trials":2.5,"completed_count":" 4 ","total_measurements":"x",)"
           R"("usl":"10.5","lsl":"abc","usl_guard":true,"lsl_guard":1,"is_guard_band":"y","unit":7})"));
  EXPECT_EQ(m.num_parts, 3);
  EXPECT_EQ(m.num_trials, 0);
  EXPECT_EQ(m.completed_count, 4);
  EXPECT_EQ(m.total_measurements, 0);
  EXPECT_EQ(m.usl, 10.5);
  EXPECT_EQ(m.lsl, std::nullopt);
  EXPECT_EQ(m.usl_guard, std::nullopt);
  EXPECT_EQ(m.lsl_guard, 1.0);
  EXPECT_FALSE(m.is_guard_band);
  EXPECT_EQ(m.unit, QStringLiteral("7"));
  EXPECT_EQ(m.dev_id, QString());

  const PostProgress p = relay_study_answers::post_progress(json(R"({"my_done":"5","my_total":6.5})"));
  EXPECT_EQ(p.my_done, 5);
  EXPECT_EQ(p.my_total, std::nullopt);
}

TEST(RelayStudyAnswers, GarbledCells) {
  // The operator's own progress must be whole; the registered cells keep a
  // garbled element as one without a cell.
  EXPECT_EQ(relay_study_answers::progress_cells(json(R"({"my_completed":[{"part_no":"2","trial_no":1}]})")),
            (CellSet{{2, 1}}));
  EXPECT_EQ(error_of([] {
              relay_study_answers::progress_cells(
                  json(R"({"my_completed":[{"part_no":1,"trial_no":1},{"part_no":1}]})"));
            }),
            QStringLiteral("progress element without part_no/trial_no"));

  const QList<RegisteredCell> cells = relay_study_answers::registered_cells(
      json(R"({"measurements":[{"operator_id":"op1","part_no":1,"trial_no":2},)"
           R"({"operator_id":9,"part_no":1.5,"trial_no":1}]})"));
  ASSERT_EQ(cells.size(), 2);
  EXPECT_EQ(cells[0].operator_id, QStringLiteral("op1"));
  EXPECT_EQ(cells[0].cell, (Cell{1, 2}));
  EXPECT_EQ(cells[1].operator_id, QStringLiteral("9"));
  EXPECT_EQ(cells[1].cell, std::nullopt);
}

}  // namespace
