// Out-of-control events and the lists of causes and actions over the relay,
// carried out by the request's SQL store (its actor records).
#include "relay/relay_service.h"

#include "store/ooc_records.h"
#include "store/relay_actions.h"
#include "store/sql_store.h"

#include <QJsonArray>

namespace {

// Checks the range on the 64-bit value before narrowing, so that a large number is refused and not
// wrapped to another id. The field's name goes into the message because several handlers share
// this helper.
int int_field(const ActionFields& f, const char* name) {
  const qint64 v = f.integer(name);
  if (v < INT_MIN || v > INT_MAX) {
    throw ActionError(QStringLiteral("'%1' 값이 범위를 벗어났습니다.").arg(QLatin1String(name)));
  }
  return static_cast<int>(v);
}

// For row ids, which stay 64 bits wide and so need no upper bound. Zero is refused together with
// the negatives.
qint64 positive(const ActionFields& f, const char* name) {
  const qint64 v = f.integer(name);
  if (v <= 0) {
    throw ActionError(QStringLiteral("'%1' 값은 1 이상이어야 합니다.").arg(QLatin1String(name)));
  }
  return v;
}

QJsonValue load_reason_codes(const ActionContext& c) {
  return json_list(c.store.load_reason_codes(c.fields.non_empty("kind"), c.fields.optional_text("prd_grp_1")));
}

// The whole entry is sent each time: kind, code and text must not be empty, while prd_grp_1 may be
// left out.
QJsonValue save_reason_code(const ActionContext& c) {
  ReasonCode code;
  code.kind = c.fields.non_empty("kind");
  code.code = c.fields.non_empty("code");
  code.text = c.fields.non_empty("text");
  // The flag travels as text, while the record holds a bool; "Y" alone means active.
  code.active = c.fields.flag("is_active") == QLatin1String("Y");
  code.prd_grp_1 = c.fields.optional_text("prd_grp_1");
  c.store.save_reason_code(code, c.fields.request_id());
  return QJsonValue::Null;
}

QJsonValue open_ooc_event(const ActionContext& c) {
  const QString rules_text = c.fields.optional_text("rules");
  const QList<int> rules = ooc::rules_from_text(rules_text);
  // Checks by round trip: the text is parsed, written out again and compared. If the parser drops
  // an entry or reads it differently, the two texts differ and the request is refused, so no event
  // is opened with fewer rules than were sent. Blanks around the whole text are tolerated by the
  // trim.
  if (ooc::rules_text(rules) != rules_text.trimmed()) {
    throw ActionError(QStringLiteral("'rules' 값은 1~8의 검정 번호를 쉼표로 이은 것이어야 합니다: '%1'").arg(rules_text));
  }
  const qint64 id = c.store.open_event(positive(c.fields, "group_id"), int_field(c.fields, "char_id"),
                                       c.fields.non_empty("kind"), rules, c.fields.request_id());
  return QJsonObject{{QStringLiteral("event_id"), id}};
}

// Cause and action must both be given; only the comment is optional.
QJsonValue record_ooc_event(const ActionContext& c) {
  c.store.record_event(positive(c.fields, "event_id"), c.fields.non_empty("cause_code"),
                       c.fields.non_empty("action_code"), c.fields.optional_text("comment"), c.fields.request_id());
  return QJsonValue::Null;
}

QJsonValue load_open_ooc_events(const ActionContext& c) {
  return json_list(c.store.load_open_events(int_field(c.fields, "char_id")));
}

// from_group_id goes to the store as sent, without the check for a positive number that the event
// and group ids get elsewhere.
QJsonValue load_ooc_events(const ActionContext& c) {
  return json_list(c.store.load_events(int_field(c.fields, "char_id"), c.fields.integer("from_group_id")));
}

}  // namespace

void add_event_actions(ActionTable& t) {
  t[QLatin1String(relay_actions::LOAD_REASON_CODES)] = load_reason_codes;
  t[QLatin1String(relay_actions::SAVE_REASON_CODE)] = save_reason_code;
  t[QLatin1String(relay_actions::OPEN_OOC_EVENT)] = open_ooc_event;
  t[QLatin1String(relay_actions::RECORD_OOC_EVENT)] = record_ooc_event;
  t[QLatin1String(relay_actions::LOAD_OPEN_OOC_EVENTS)] = load_open_ooc_events;
  t[QLatin1String(relay_actions::LOAD_OOC_EVENTS)] = load_ooc_events;
}
