#pragma once

#include "configuration/app_config.h"

#include <QDate>
#include <QString>

// A database dressed for the web pages: accounts in the live operator
// table, and in the _TEST set characteristics whose states the overview
// must tell apart, with 25 daily samples each ending today:
//
//   101 체결 토크   DT  I-MR  the newest point far beyond 3σ (test 1), inside USL/LSL red
//   102 <script>…   DT  I-MR  steady, well inside its limits                        ok
//   103 외경        AIO X̄-R   spread wide against tight limits (Cpk < 1.33)        amber
//   104 두께        AIO I-MR  steady, but one of today's samples above USL          red
//
// with the out-of-control event of 101's newest point recorded by ADMIN_ID
// (CAUSE_CODE, ACTION_CODE, EVENT_COMMENT) and that of 104's sample above
// USL open, and a finished Gage R&R study GRR-WEB-1 (2 operators × 3 parts
// × 2 trials).
namespace web_fixture {

constexpr const char* ADMIN_ID = "qe01";
constexpr const char* ADMIN_PASSWORD = "Qe-pass-2026";
constexpr const char* OPERATOR_ID = "op01";
constexpr const char* OPERATOR_PASSWORD = "Op-pass-2026";
constexpr const char* SCRIPT_NAME = "<script>alert(1)</script>";
constexpr int SAMPLES = 25;
constexpr const char* CAUSE_CODE = "C1";
constexpr const char* CAUSE_TEXT = "공구 마모";
constexpr const char* ACTION_CODE = "A1";
constexpr const char* ACTION_TEXT = "공구 교체";
constexpr const char* EVENT_COMMENT = "교체 후 재측정 정상";

void seed(const DatabaseConfig& db);

// The INI section that switches the pages on (any free port).
QString web_section();

}  // namespace web_fixture
