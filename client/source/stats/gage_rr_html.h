#pragma once

#include "stats/gage_rr_report.h"

#include <QString>

// The Gage R&R report as one self-contained HTML page for people: the
// verdict, the tables, a components-of-variation bar chart, the values by
// part and by operator, and the X̄ and R charts by operator, all drawn as
// inline SVG. No script, no external resource (a content security policy
// forbids both).
namespace gage_rr_html {

// generated_at is printed in the page's footer as it is given.
QString render(const gage_rr_report::Report& r, const QString& generated_at);

}  // namespace gage_rr_html
