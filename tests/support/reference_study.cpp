/*
 * Turns one fixed table of 90 measurements into two shapes the tests can feed to the analysis and
 * the report. Both builders read VALUES directly and share no other state, so results from the two
 * describe the same study. They differ in order and labels: one flattens the numbers by position,
 * the other writes labelled rows in a shuffled order.
 */
#include "support/reference_study.h"

#include <algorithm>

namespace reference_study {

const double VALUES[3][3][10] = {
    // Appraiser A
    {{0.29, -0.56, 1.34, 0.47, -0.80, 0.02, 0.59, -0.31, 2.26, -1.36},
     {0.41, -0.68, 1.17, 0.50, -0.92, -0.11, 0.75, -0.20, 1.99, -1.25},
     {0.64, -0.58, 1.27, 0.64, -0.84, -0.21, 0.66, -0.17, 2.01, -1.31}},
    // Appraiser B
    {{0.08, -0.47, 1.19, 0.01, -0.56, -0.20, 0.47, -0.63, 1.80, -1.68},
     {0.25, -1.22, 0.94, 1.03, -1.20, 0.22, 0.55, 0.08, 2.12, -1.62},
     {0.07, -0.68, 1.34, 0.20, -1.28, 0.06, 0.83, -0.34, 2.19, -1.50}},
    // Appraiser C
    {{0.04, -1.38, 0.88, 0.14, -1.46, -0.29, 0.02, -0.46, 1.77, -1.49},
     {-0.11, -1.13, 1.09, 0.20, -1.07, -0.67, 0.01, -0.56, 1.45, -1.77},
     {-0.15, -0.96, 0.67, 0.11, -1.45, -0.49, 0.21, -0.49, 1.87, -2.16}},
};

// The table is indexed [operator][trial][part], but the flat list runs operator, part, trial, so a
// value lands at o * 30 + p * 3 + t. For o = 1, p = 2, t = 0 that is index 36, holding 1.19.
gage_rr_analysis::StudyValues values() {
  gage_rr_analysis::StudyValues v;
  v.operators = 3;
  v.parts = 10;
  v.trials = 3;
  for (int o = 0; o < 3; ++o) {
    for (int p = 0; p < 10; ++p) {
      for (int t = 0; t < 3; ++t) {
        v.values.push_back(VALUES[o][t][p]);
      }
    }
  }
  return v;
}

gage_rr_report::Input input(std::initializer_list<int> proxy_parts_of_b) {
  gage_rr_report::Input in;
  in.study_code = QStringLiteral("GRR-MSA4");
  in.study_name = QStringLiteral("MSA 4판 예제");
  in.unit = QStringLiteral("mm");
  in.dev_id = QStringLiteral("G-01");
  in.dev_name = QStringLiteral("게이지");
  in.num_operators = 3;
  in.num_parts = 10;
  in.num_trials = 3;
  const QString ids[] = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
  const QString names[] = {QStringLiteral("김가"), QStringLiteral("이나"), QStringLiteral("박다")};
  for (int o = 0; o < 3; ++o) {
    in.operators.append({ids[o], names[o]});
  }
  // Registered in a mixed order, as a blind study registers them.
  for (int t = 2; t >= 0; --t) {
    for (int p = 0; p < 10; ++p) {
      for (int o = 0; o < 3; ++o) {
        // Part numbers are 1-based here while p is 0-based. input({3}) therefore marks three rows,
        // part 3 of "B" in each trial.
        const bool proxy =
            o == 1 && std::find(proxy_parts_of_b.begin(), proxy_parts_of_b.end(), p + 1) != proxy_parts_of_b.end();
        in.rows.append({ids[o], p + 1, t + 1, VALUES[o][t][p], proxy ? QStringLiteral("admin") : ids[o],
                        QStringLiteral("2026-03-02 09:%1:00").arg(p + 10)});
      }
    }
  }
  return in;
}

}  // namespace reference_study
