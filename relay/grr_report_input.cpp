/*
 * Builds the report input from two sources: the design and customer limits come from the Study
 * passed in, while operators and values are queried afresh by its study_id. Guard limits are not
 * carried over, and a study without measurements yields empty rows.
 */
#include "relay/grr_report_input.h"

namespace grr_report_input {

gage_rr_report::Input load(DbConnection& conn, const grr_store::Tables& t, const grr_store::Study& s) {
  gage_rr_report::Input in;
  in.study_code = s.study_code;
  in.study_name = s.study_name;
  in.unit = s.unit;
  in.dev_id = s.dev_id;
  in.dev_name = s.dev_name;
  in.num_operators = s.num_operators;
  in.num_parts = s.num_parts;
  in.num_trials = s.num_trials;
  in.usl = s.usl;
  in.lsl = s.lsl;
  for (const grr_store::Operator& o : grr_store::operators(conn, t, s.study_id)) {
    in.operators.append({o.operator_id, o.operator_name});
  }
  for (const grr_store::Value& v : grr_store::values(conn, t, s.study_id)) {
    in.rows.append({v.operator_id, v.part_no, v.trial_no, v.value, v.registered_by, v.reg_dt});
  }
  return in;
}

}  // namespace grr_report_input
