#pragma once

#include "relay/grr_store.h"

#include "stats/gage_rr_report.h"

// A stored study as the input of its report: identity, design, limits,
// roster in study order and every registered value.
namespace grr_report_input {

gage_rr_report::Input load(DbConnection& conn, const grr_store::Tables& t, const grr_store::Study& s);

}  // namespace grr_report_input
