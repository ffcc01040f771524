#pragma once

#include "stats/gage_rr_analysis.h"
#include "stats/gage_rr_report.h"

// The worked example of the Gage R&R chapter of the automotive
// measurement-system analysis reference manual (AIAG, "Measurement Systems
// Analysis", 4th edition, 2010): appraisers A, B and C, 10 parts, 3 trials.
namespace reference_study {

// values[appraiser][trial][part]
extern const double VALUES[3][3][10];

gage_rr_analysis::StudyValues values();

// The same study as the report's input, appraisers "A", "B", "C"; the
// values of appraiser B for the parts in proxy_parts_of_b (all trials) are
// recorded as registered by "admin".
gage_rr_report::Input input(std::initializer_list<int> proxy_parts_of_b = {});

}  // namespace reference_study
