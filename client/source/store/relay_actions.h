#pragma once

#include <string_view>

// The relay's action names, and for each whether carrying it out changes
// anything on the relay's side. relay_client::changes_nothing reads this
// table (a request that changes nothing may be sent once more after a broken
// kept connection); the client's stores send and the relay registers its
// actions under these constants. An action not in the table counts as a
// change.
//
// Plain constants; usable from any thread.

namespace relay_actions {

// Connection, accounts and measurement data.
inline constexpr char PING[] = "ping";
inline constexpr char AUTHENTICATE[] = "authenticate";
inline constexpr char UPDATE_LAST_LOGIN[] = "update_last_login";
inline constexpr char REGISTER_USER[] = "register_user";
inline constexpr char UPDATE_USER_STATUS[] = "update_user_status";
inline constexpr char RESET_PASSWORD[] = "reset_password";
inline constexpr char GET_ALL_USERS[] = "get_all_users";
// An account's name, groups and administrator flag, and an operator's own
// password change (each offered when the ping says so, e.g.
// "update_user": true).
inline constexpr char UPDATE_USER[] = "update_user";
inline constexpr char CHANGE_PASSWORD[] = "change_password";
inline constexpr char LOAD_CHAR_MASTER[] = "load_char_master";
inline constexpr char LOAD_CHAR_RECORD[] = "load_char_record";
inline constexpr char LOAD_TODAY_RECORDS[] = "load_today_records";
inline constexpr char LOAD_RECENT_SAMPLES[] = "load_recent_samples";
// A characteristic's fixed control limits and sampling interval.
inline constexpr char LOAD_CONTROL_PLAN[] = "load_control_plan";
inline constexpr char FIND_ALL_CHAR_IDS_BY_NAME[] = "find_all_char_ids_by_name";
inline constexpr char FETCH_REFERENCE[] = "fetch_reference";
inline constexpr char SAVE_MEASUREMENT[] = "save_measurement";
inline constexpr char SAVE_MEASUREMENT_WITH_REFERENCE[] = "save_measurement_with_reference";
// A re-measure in one transaction (offered when the ping says
// "save_replacing": true).
inline constexpr char SAVE_REPLACING[] = "save_replacing";
inline constexpr char DELETE_CYCLE_RECORD[] = "delete_cycle_record";

// Out-of-control events and the lists of causes and actions.
inline constexpr char LOAD_REASON_CODES[] = "load_reason_codes";
inline constexpr char SAVE_REASON_CODE[] = "save_reason_code";
inline constexpr char OPEN_OOC_EVENT[] = "open_ooc_event";
inline constexpr char RECORD_OOC_EVENT[] = "record_ooc_event";
inline constexpr char LOAD_OPEN_OOC_EVENTS[] = "load_open_ooc_events";
inline constexpr char LOAD_OOC_EVENTS[] = "load_ooc_events";

// The Gage R&R study dialog's requests.
inline constexpr char GRR_LIST_MY_STUDIES[] = "grr_list_my_studies";
inline constexpr char GRR_GET_STUDY_OPERATORS[] = "grr_get_study_operators";
inline constexpr char GRR_AUTHENTICATE_OPERATOR[] = "grr_authenticate_operator";
inline constexpr char GRR_GET_STUDY_META[] = "grr_get_study_meta";
inline constexpr char GRR_GET_PROGRESS[] = "grr_get_progress";
inline constexpr char GRR_GET_GUARD_VERDICT[] = "grr_get_guard_verdict";
inline constexpr char GRR_POST_MEASUREMENT[] = "grr_post_measurement";
inline constexpr char GRR_GET_REPORT[] = "grr_get_report";

// The relay's refusal while it cannot reach its database: nothing was
// carried out, and the route counts as out of reach (a station keeps its
// sample and forwards it later).
inline constexpr char DB_UNREACHABLE_TEXT[] =
    "중계 서버가 데이터베이스에 연결할 수 없습니다. 잠시 후 다시 시도하세요.";

struct Action {
  const char* name;
  bool changes_nothing;
};

inline constexpr Action ACTIONS[] = {
    // Connection, accounts and measurement data.
    {PING, true},
    {AUTHENTICATE, true},
    {GET_ALL_USERS, true},
    {LOAD_CHAR_MASTER, true},
    {LOAD_TODAY_RECORDS, true},
    {FIND_ALL_CHAR_IDS_BY_NAME, true},
    {LOAD_CONTROL_PLAN, true},
    {FETCH_REFERENCE, true},
    {UPDATE_LAST_LOGIN, false},
    {REGISTER_USER, false},
    {UPDATE_USER_STATUS, false},
    {RESET_PASSWORD, false},
    {UPDATE_USER, false},
    {CHANGE_PASSWORD, false},
    {SAVE_MEASUREMENT, false},
    {SAVE_REPLACING, false},
    {SAVE_MEASUREMENT_WITH_REFERENCE, false},
    {DELETE_CYCLE_RECORD, false},
    // Only read, but have never been sent twice; left so until that is
    // decided on its own.
    {LOAD_CHAR_RECORD, false},
    {LOAD_RECENT_SAMPLES, false},
    // Out-of-control events.
    {LOAD_REASON_CODES, true},
    {LOAD_OPEN_OOC_EVENTS, true},
    {LOAD_OOC_EVENTS, true},
    {SAVE_REASON_CODE, false},
    {OPEN_OOC_EVENT, false},
    {RECORD_OOC_EVENT, false},
    // Gage R&R studies.
    {GRR_LIST_MY_STUDIES, true},
    {GRR_GET_STUDY_OPERATORS, true},
    {GRR_GET_STUDY_META, true},
    {GRR_GET_PROGRESS, true},
    {GRR_GET_GUARD_VERDICT, true},
    {GRR_AUTHENTICATE_OPERATOR, false},  // counts wrong PINs and locks
    {GRR_POST_MEASUREMENT, false},
    // Only reads, but has never been sent twice; left so until that is
    // decided on its own.
    {GRR_GET_REPORT, false},
};

// The table's word on an action; an action not in it counts as a change.
inline bool changes_nothing(std::string_view action) {
  for (const Action& a : ACTIONS) {
    if (action == a.name) {
      return a.changes_nothing;
    }
  }
  return false;
}

}  // namespace relay_actions
