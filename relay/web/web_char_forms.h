#pragma once

#include "relay/http_exchange.h"
#include "relay/web/web_context.h"
#include "relay/web/web_sign_in.h"

#include "store/char_master.h"
#include "store/limit_records.h"

#include <QString>

// What an administrator changes on a characteristic's page:
//
//   POST /char/limits       id, mode (last | range), last or from/to,
//                           exclude_events, reason: a set of fixed control
//                           limits computed from that baseline
//   POST /char/limits/end   id, reason: the set in force ends
//   POST /char/edit         id, usl, lsl, target, unit, is_active,
//                           interval_min, reason: the characteristic's
//                           limits, target, unit, activity and sampling
//                           interval, with the checks of the CSV import
//
// Every post is taken only from a page of this listener (Origin) and with
// the session's form token; a reason is required; each change is traced in
// its own transaction (spc-db audit lists it) and answered with a page
// that says what was done or why not.
namespace web_char_forms {

// The history of the limit sets with the forms to set and end one.
QString limits_section(const ControlPlan& plan, int char_id, bool test_set, const QString& form_token);
// The form that edits the characteristic.
QString edit_section(const char_master::MasterRow& row, bool test_set, const QString& form_token);

HttpAnswer set_limits(const WebContext& ctx, const web_sign_in::Visit& v);
HttpAnswer end_limits(const WebContext& ctx, const web_sign_in::Visit& v);
HttpAnswer edit(const WebContext& ctx, const web_sign_in::Visit& v);

}  // namespace web_char_forms
