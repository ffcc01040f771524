/*
 * Turns the data-service calls into named relay actions: arguments become a field list,
 * relay_client posts it to endpoint_, and the helpers at the top read the answer into records or
 * throw SpcError when a needed value is absent. Saves clear verdict_ first, run the data_logic
 * checks before anything is sent, and take the new verdict last, once the needed values have been
 * read. Measurement and event calls let errors reach the caller, while the account changes fold
 * SpcError into a Result and authenticate into a Login message. Reading calls go out without an
 * actor.
 */
#include "store/relay_store.h"

#include "base/log.h"
#include "store/auth_manager.h"
#include "store/data_logic.h"
#include "store/relay_actions.h"
#include "store/relay_client.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

using relay_client::Fields;

// delete_cycle_record reaches the day's first six samples.
constexpr int kDeletableCycles = 6;

// Keeps the order of the measured values, as the list becomes a JSON array element by element.
QJsonValue values_json(const QVariantList& values) { return QJsonArray::fromVariantList(values); }

// An optional text field (a request id, a time of measurement): left out
// when empty.
QVariant id_field(const QString& request_id) {
  return request_id.isEmpty() ? QVariant() : QVariant(request_id);
}

// The actor as a field value: null (left out) when nobody acts.
QVariant actor_field(const QString& actor) { return actor.isEmpty() ? QVariant() : QVariant(actor); }

// Accepts a JSON number only: 12.5 passes, while "12.5" as text, null or a missing key throws, so
// a malformed answer can't be taken for a measured 0.
double required_number(const QJsonObject& data, const char* key) {
  const QJsonValue v = data.value(QLatin1String(key));
  if (!v.isDouble()) {
    throw SpcError(QStringLiteral("API 응답에 '%1' 값이 없습니다.").arg(QLatin1String(key)));
  }
  return v.toDouble();
}

// More lenient than required_number: a lot number sent as the JSON number 7 is read as "7", and an
// empty text passes. Only a missing key or null throws.
QString required_text(const QJsonObject& data, const char* key) {
  const QJsonValue v = data.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) {
    throw SpcError(QStringLiteral("API 응답에 '%1' 값이 없습니다.").arg(QLatin1String(key)));
  }
  return v.toVariant().toString();
}

// Guards the saves: toObject() on a non-object would give an empty object, and the error would
// then name a single missing key instead of the missing result.
QJsonObject required_object(const QJsonValue& data) {
  if (!data.isObject()) {
    throw SpcError(QStringLiteral("API 응답에 결과(data)가 없습니다."));
  }
  return data.toObject();
}

// A value the relay must send for a login; its absence fails the login.
QJsonValue required_login_value(const QJsonObject& data, const char* key) {
  // Tells a missing key from a null one. Null passes here and json_text turns it into an empty
  // text, so a user with a null prd_grp_1 can still log in, while an answer without that key
  // can't.
  const QJsonValue v = data.value(QLatin1String(key));
  if (v.isUndefined()) {
    throw SpcError(QStringLiteral("'%1' 값이 응답에 없습니다.").arg(QLatin1String(key)));
  }
  return v;
}

// Null becomes an empty text; numbers and booleans are converted through QVariant, so they don't
// get lost as they would with QJsonValue::toString().
QString json_text(const QJsonValue& v) { return v.isNull() ? QString() : v.toVariant().toString(); }

// Reads a list answer in the relay's order. Data that is not an array gives an empty list rather
// than an error, so callers can't tell "no rows" from an answer without a list. Record needs a
// static from_json taking a QJsonObject.
template <typename Record>
QList<Record> records_from_json(const QJsonValue& data) {
  QList<Record> out;
  for (const QJsonValue& row : data.toArray()) {
    out.append(Record::from_json(row.toObject()));
  }
  return out;
}

}  // namespace

QList<CharRecord> RelayStore::load_char_master(const QString& prd_grp_1) {
  return records_from_json<CharRecord>(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::LOAD_CHAR_MASTER), {{QStringLiteral("prd_grp_1"), prd_grp_1}}));
}

// Returns nullopt when the relay answers with something other than an object, such as null;
// request failures are not turned into nullopt but thrown on to the caller.
std::optional<CharRecord> RelayStore::load_char_record(int char_id) {
  const QJsonValue data = relay_client::api_post_data(endpoint_, QLatin1String(relay_actions::LOAD_CHAR_RECORD),
                                                      {{QStringLiteral("char_id"), char_id}});
  if (!data.isObject()) {
    return std::nullopt;
  }
  return CharRecord::from_json(data.toObject());
}

// The list comes newest first and is not sorted here; load_today_cycles and find_cycle_index both
// rely on that order.
QList<TodayRecord> RelayStore::load_today_records(int char_id) {
  return records_from_json<TodayRecord>(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::LOAD_TODAY_RECORDS), {{QStringLiteral("char_id"), char_id}}));
}

// Reverses the newest-first list so that the oldest listed sample leads, then keeps at most five.
// With seven samples listed, the five oldest remain and the two newest are dropped; mid() returns
// a shorter list unchanged.
QList<TodayRecord> RelayStore::load_today_cycles(int char_id) {
  QList<TodayRecord> newest_first = load_today_records(char_id);
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first.mid(0, 5);
}

QList<StoredSample> RelayStore::load_recent_samples(int char_id, int limit) {
  // Checked before the request is built, so that the limit is judged on the client rather than
  // left to the relay's answer.
  data_logic::check_recent_limit(limit);
  return records_from_json<StoredSample>(
      relay_client::api_post_data(endpoint_, QLatin1String(relay_actions::LOAD_RECENT_SAMPLES),
                                  {{QStringLiteral("char_id"), char_id}, {QStringLiteral("limit"), limit}}));
}

// An answer that is not an object is read as an empty one, so ControlPlan::from_json decides what
// a missing plan looks like.
ControlPlan RelayStore::load_control_plan(int char_id) {
  return ControlPlan::from_json(
      relay_client::api_post_data(endpoint_, QLatin1String(relay_actions::LOAD_CONTROL_PLAN),
                                  {{QStringLiteral("char_id"), char_id}})
          .toObject());
}

QList<CharGroup> RelayStore::find_all_char_ids_by_name(const QString& char_name) {
  return records_from_json<CharGroup>(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::FIND_ALL_CHAR_IDS_BY_NAME), {{QStringLiteral("char_name"), char_name}}));
}

std::pair<double, QString> RelayStore::save_measurement(int char_id, const QString& prd_grp_1,
                                                        const QString& worker_id,
                                                        const QVariantList& values,
                                                        const QString& lot_no, const QString& memo,
                                                        const std::optional<QString>& prod,
                                                        const QString& request_id,
                                                        const QString& measured_at) {
  // Cleared before the checks, so that a save that fails at any later step leaves no verdict of an
  // earlier sample behind to be taken for this one.
  verdict_.reset();
  data_logic::check_sample_texts(prd_grp_1, worker_id, lot_no, memo, prod);
  // Called for its check alone: the representative value that is returned to the caller is the
  // relay's, read from the answer below.
  data_logic::checked_rep_val(values);
  const QJsonObject data = required_object(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::SAVE_MEASUREMENT),
      {{QStringLiteral("char_id"), char_id},
       {QStringLiteral("prd_grp_1"), prd_grp_1},
       {QStringLiteral("worker_id"), worker_id},
       {QStringLiteral("lot_no"), lot_no},
       {QStringLiteral("memo"), memo},
       {QStringLiteral("prod"), prod.value_or(QString())},
       {QStringLiteral("values"), values_json(values)},
       {QStringLiteral("request_id"), id_field(request_id)},
       {QStringLiteral("measured_at"), id_field(measured_at)}}));
  // Both values come from the answer, so the caller must go on with the returned lot number and
  // not the one it passed in. They are read before take_verdict: an answer lacking either throws
  // and leaves verdict_ empty.
  const std::pair<double, QString> saved{required_number(data, "rep_val"), required_text(data, "lot_no")};
  take_verdict(data);
  return saved;
}

// Saves a remeasured sample and names the sample it replaces in a single request, so that no
// separate delete_cycle_record call is needed. The actor goes along here, unlike in
// save_measurement, and no prod is sent or checked.
std::pair<double, QString> RelayStore::save_replacing(int char_id, const QString& prd_grp_1,
                                                      const QString& worker_id, const QVariantList& values,
                                                      const QString& lot_no, const QString& memo,
                                                      qint64 replaced_group_id, const QString& request_id) {
  verdict_.reset();
  // Refused before the sample is checked or sent if the relay doesn't offer the action. Callers
  // can ask replaces_in_one_transaction() beforehand to choose another way.
  if (!replaces_in_one_transaction()) {
    throw SpcError(QStringLiteral("이 중계 서버는 재측정을 한 번에 저장하지 않습니다."));
  }
  data_logic::check_sample_texts(prd_grp_1, worker_id, lot_no, memo, std::nullopt);
  data_logic::checked_rep_val(values);
  const QJsonObject data = required_object(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::SAVE_REPLACING),
      {{QStringLiteral("char_id"), char_id},
       {QStringLiteral("prd_grp_1"), prd_grp_1},
       {QStringLiteral("worker_id"), worker_id},
       {QStringLiteral("lot_no"), lot_no},
       {QStringLiteral("memo"), memo},
       {QStringLiteral("values"), values_json(values)},
       {QStringLiteral("replaced_group_id"), replaced_group_id},
       {QStringLiteral("actor_id"), actor_field(actor())},
       {QStringLiteral("request_id"), id_field(request_id)}}));
  const std::pair<double, QString> saved{required_number(data, "rep_val"), required_text(data, "lot_no")};
  take_verdict(data);
  return saved;
}

// An unknown answer counts as no: value_or(false) means that the single-request replacement is
// used only if the relay is known to offer it.
bool RelayStore::replaces_in_one_transaction() {
  return relay_client::relay_offers(endpoint_, relay_actions::SAVE_REPLACING).value_or(false);
}

// cycle_index is passed on unchecked; find_cycle_index yields a matching one, counted from 0 at
// the day's first sample. The answer's data is ignored, so a failure shows only as an exception.
void RelayStore::delete_cycle_record(int char_id, const QString& prd_grp_1, int cycle_index,
                                     std::optional<qint64> replaced_by_group_id,
                                     const QString& request_id) {
  Fields fields{{QStringLiteral("char_id"), char_id},
                {QStringLiteral("prd_grp_1"), prd_grp_1},
                {QStringLiteral("cycle_index"), cycle_index},
                {QStringLiteral("actor_id"), actor_field(actor())},
                {QStringLiteral("request_id"), id_field(request_id)}};
  // Added only when a replacing sample exists, so that a plain deletion carries no such field at
  // all.
  if (replaced_by_group_id) {
    fields.push_back({QStringLiteral("replaced_by_group_id"), *replaced_by_group_id});
  }
  relay_client::api_post_data(endpoint_, QLatin1String(relay_actions::DELETE_CYCLE_RECORD), fields);
}

std::optional<int> RelayStore::find_cycle_index(int char_id, qint64 group_id) {
  // The relay lists the ten newest samples: positions from the day's first
  // are known only when that is the whole day.
  const QList<TodayRecord> newest_first = load_today_records(char_id);
  // Ten listed samples may be the whole day or just the end of a longer one. As the two can't be
  // told apart, a full list gives no index instead of a possibly wrong one.
  if (newest_first.size() >= 10) {
    return std::nullopt;
  }
  for (int i = 0; i < newest_first.size(); ++i) {
    if (newest_first.at(i).group_id == group_id) {
      // Turns a newest-first place into a position from the day's first sample. With four samples
      // listed, the one at i = 1 gets 4 - 1 - 1 = 2, the third of the day.
      const int index = static_cast<int>(newest_first.size()) - 1 - i;
      // With nine samples, i = 3 gives 5, the last position still allowed, while i = 2 gives 6 and
      // so nullopt: the sample was found, but delete_cycle_record doesn't reach it.
      return index < kDeletableCycles ? std::optional<int>(index) : std::nullopt;
    }
  }
  return std::nullopt;
}

// A missing reference and a failed request look the same to the caller: both give nullopt, and the
// failure is only logged at debug level. Code that must know whether a reference exists can't rely
// on this result.
std::optional<double> RelayStore::fetch_reference(const QString& prod, int char_id) {
  try {
    const QJsonValue data = relay_client::api_post_data(
        endpoint_, QLatin1String(relay_actions::FETCH_REFERENCE),
        {{QStringLiteral("prod"), prod}, {QStringLiteral("char_id"), char_id}});
    if (!data.isObject()) {
      return std::nullopt;
    }
    return optional_number(data.toObject().value(QStringLiteral("ref_val")));
  } catch (const std::exception& e) {
    qCDebug(lc_db) << "reference value not fetched:" << error_text(e);
    return std::nullopt;
  }
}

ReferenceSaveResult RelayStore::save_measurement_with_reference(
    int char_id, const QString& prd_grp_1, const QString& worker_id,
    const std::optional<QString>& prod_in, const QVariantList& values, const QString& lot_no,
    const QString& memo, const QString& request_id) {
  verdict_.reset();
  // Unwraps the optional once, so that the check and the request below both use the same prod; for
  // this save it is mandatory, whereas save_measurement accepts its absence.
  const QString prod = data_logic::required_prod(prod_in);
  data_logic::check_sample_texts(prd_grp_1, worker_id, lot_no, memo, prod);
  // Kept, unlike in save_measurement: it stands in for raw_mean when the relay doesn't send that
  // value.
  const double mean = data_logic::checked_rep_val(values);
  const QJsonObject data = required_object(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::SAVE_MEASUREMENT_WITH_REFERENCE),
      {{QStringLiteral("char_id"), char_id},
       {QStringLiteral("prd_grp_1"), prd_grp_1},
       {QStringLiteral("worker_id"), worker_id},
       {QStringLiteral("prod"), prod},
       {QStringLiteral("lot_no"), lot_no},
       {QStringLiteral("memo"), memo},
       {QStringLiteral("values"), values_json(values)},
       {QStringLiteral("request_id"), id_field(request_id)}}));
  ReferenceSaveResult result;
  result.rep_val = required_number(data, "rep_val");
  result.ref_val = required_number(data, "ref_val");
  result.lot_no = required_text(data, "lot_no");
  result.raw_mean = optional_number(data.value(QStringLiteral("raw_mean"))).value_or(mean);
  // Anything but a JSON true, including a missing key, counts as not being the first registration.
  result.is_first_registration = data.value(QStringLiteral("is_first_registration")).toBool(false);
  take_verdict(data);
  return result;
}

// Reports SpcError failures in login.message instead of throwing, and sets ok only after the relay
// has accepted the password hash and sent all three required values. Fields refused by
// check_login_fields cost no request.
DataStore::Login RelayStore::authenticate(const QString& user_id, const QString& password) {
  Login login;
  if (const auto refused = auth_manager::check_login_fields(user_id, password)) {
    login.message = *refused;
    return login;
  }
  try {
    const QJsonObject data =
        relay_client::api_post_auth(endpoint_, QLatin1String(relay_actions::AUTHENTICATE),
                                    {{QStringLiteral("user_id"), user_id},
                                     {QStringLiteral("password"), auth_manager::hash_password(password)}})
            .toObject();
    // All three are read before the login time is recorded, so an incomplete answer fails the
    // login without leaving a last-login entry. Data that isn't an object reads as empty and fails
    // here, at user_name.
    const QString name = json_text(required_login_value(data, "user_name"));
    const QString groups = json_text(required_login_value(data, "prd_grp_1"));
    const QString admin = json_text(required_login_value(data, "is_admin"));
    // This inner try keeps a failed second request away from the outer handlers, which would
    // otherwise turn an accepted login into a refused one.
    try {
      relay_client::api_post_auth(endpoint_, QLatin1String(relay_actions::UPDATE_LAST_LOGIN),
                                  {{QStringLiteral("user_id"), user_id}});
    } catch (const SpcError& e) {
      // The last-login time never fails a login.
      qCDebug(lc_db) << "last login not recorded:" << e.message();
    }
    login.ok = true;
    login.user_id = user_id;
    login.user_name = name;
    login.prd_grp_1 = groups;
    login.is_admin = admin;
    // Absent from a relay that keeps no such requirement.
    login.must_change_password = data.value(QStringLiteral("must_change_password")).toString() == QLatin1String("Y");
    return login;
  } catch (const relay_client::RelayRefused& e) {
    // The relay's own refusal is shown to the user as it stands; the handler below marks other
    // errors as API errors. The order of the two handlers matters if both could match.
    login.message = e.message();
  } catch (const SpcError& e) {
    login.message = QStringLiteral("API 오류: %1").arg(e.message());
  }
  return login;
}

namespace {

// Success means only that the post didn't throw; the answer's data is dropped. Just SpcError
// becomes a Result, other exceptions pass through.
DataStore::Result relay_result(const RelayEndpoint& to, const QString& action, const Fields& fields) {
  try {
    relay_client::api_post_auth(to, action, fields);
    return {true, QString()};
  } catch (const SpcError& e) {
    return {false, e.message()};
  }
}

// A change that only relays offering it (their ping says so) carry out;
// others refuse it with a text saying so, before anything is sent.
DataStore::Result offered_result(const RelayEndpoint& to, const char* action, const Fields& fields) {
  if (!relay_client::relay_offers(to, action).value_or(false)) {
    return {false, QStringLiteral("연결된 중계 서버가 이 기능(%1)을 제공하지 않습니다. 중계 서버를 업데이트하거나 "
                                  "내부망에서 다시 시도하세요.")
                       .arg(QLatin1String(action))};
  }
  return relay_result(to, QLatin1String(action), fields);
}

}  // namespace

// Checks the name and group locally, then goes through offered_result, so a relay lacking the
// action gets no request for it. is_admin isn't looked at here but sent as given.
DataStore::Result RelayStore::update_user(const QString& user_id, const QString& user_name,
                                          const QString& prd_grp_1, const QString& is_admin,
                                          const QString& request_id) {
  if (const auto refused = auth_manager::check_account_fields(user_name, prd_grp_1)) {
    return {false, *refused};
  }
  return offered_result(endpoint_, relay_actions::UPDATE_USER,
                        {{QStringLiteral("user_id"), user_id},
                         {QStringLiteral("user_name"), user_name},
                         {QStringLiteral("prd_grp_1"), prd_grp_1},
                         {QStringLiteral("is_admin"), is_admin},
                         {QStringLiteral("actor_id"), actor_field(actor())},
                         {QStringLiteral("request_id"), id_field(request_id)}});
}

// The user proves the right to change with the current password, so both hashes travel, the old
// one as "password" and the new one as "new_password". No actor_id is sent, as the request names
// its user through user_id.
DataStore::Result RelayStore::change_password(const QString& user_id, const QString& current_password,
                                              const QString& new_password, const QString& request_id) {
  if (const auto refused = auth_manager::check_new_password(current_password, new_password)) {
    return {false, *refused};
  }
  return offered_result(endpoint_, relay_actions::CHANGE_PASSWORD,
                        {{QStringLiteral("user_id"), user_id},
                         {QStringLiteral("password"), auth_manager::hash_password(current_password)},
                         {QStringLiteral("new_password"), auth_manager::hash_password(new_password)},
                         {QStringLiteral("request_id"), id_field(request_id)}});
}

// Goes straight to relay_result without asking whether the relay offers the action, unlike
// update_user and change_password.
DataStore::Result RelayStore::register_user(const QString& user_id, const QString& user_name,
                                            const QString& password, const QString& prd_grp_1,
                                            const QString& is_admin, const QString& request_id) {
  if (const auto refused = auth_manager::check_registration_fields(user_id, user_name, password, prd_grp_1)) {
    return {false, *refused};
  }
  return relay_result(endpoint_, QLatin1String(relay_actions::REGISTER_USER),
                      {{QStringLiteral("user_id"), user_id},
                       {QStringLiteral("user_name"), user_name},
                       {QStringLiteral("password"), auth_manager::hash_password(password)},
                       {QStringLiteral("prd_grp_1"), prd_grp_1},
                       {QStringLiteral("is_admin"), is_admin},
                       {QStringLiteral("actor_id"), actor_field(actor())},
                       {QStringLiteral("request_id"), id_field(request_id)}});
}

DataStore::Result RelayStore::update_user_status(const QString& user_id, const QString& is_active,
                                                 const QString& request_id) {
  return relay_result(endpoint_, QLatin1String(relay_actions::UPDATE_USER_STATUS),
                      {{QStringLiteral("user_id"), user_id},
                       {QStringLiteral("is_active"), is_active},
                       {QStringLiteral("actor_id"), actor_field(actor())},
                       {QStringLiteral("request_id"), id_field(request_id)}});
}

// Sets a new password without the current one; the actor is sent so that the change can be traced
// to whoever made it.
DataStore::Result RelayStore::reset_password(const QString& user_id, const QString& new_password,
                                             const QString& request_id) {
  return relay_result(endpoint_, QLatin1String(relay_actions::RESET_PASSWORD),
                      {{QStringLiteral("user_id"), user_id},
                       {QStringLiteral("password"), auth_manager::hash_password(new_password)},
                       {QStringLiteral("actor_id"), actor_field(actor())},
                       {QStringLiteral("request_id"), id_field(request_id)}});
}

// Throws when the request fails, unlike the account changes above, so a caller must not expect a
// Result-style refusal.
QList<UserRecord> RelayStore::get_all_users() {
  return records_from_json<UserRecord>(
      relay_client::api_post_auth(endpoint_, QLatin1String(relay_actions::GET_ALL_USERS), {}));
}

QList<ReasonCode> RelayStore::load_reason_codes(const QString& kind, const QString& prd_grp_1) {
  return records_from_json<ReasonCode>(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::LOAD_REASON_CODES),
      {{QStringLiteral("kind"), kind}, {QStringLiteral("prd_grp_1"), prd_grp_1}}));
}

// The flag travels as the text "Y" or "N", not as a JSON boolean, the same form that authenticate
// expects for must_change_password.
void RelayStore::save_reason_code(const ReasonCode& c, const QString& request_id) {
  ooc::check_reason_code(c);
  relay_client::api_post_data(endpoint_, QLatin1String(relay_actions::SAVE_REASON_CODE),
                              {{QStringLiteral("kind"), c.kind},
                               {QStringLiteral("code"), c.code},
                               {QStringLiteral("text"), c.text},
                               {QStringLiteral("is_active"), c.active ? QStringLiteral("Y") : QStringLiteral("N")},
                               {QStringLiteral("prd_grp_1"), c.prd_grp_1},
                               {QStringLiteral("request_id"), id_field(request_id)}});
}

qint64 RelayStore::open_event(qint64 group_id, int char_id, const QString& kind, const QList<int>& rules,
                              const QString& request_id) {
  const QJsonObject data = required_object(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::OPEN_OOC_EVENT),
      {{QStringLiteral("group_id"), group_id},
       {QStringLiteral("char_id"), char_id},
       {QStringLiteral("kind"), kind},
       {QStringLiteral("rules"), ooc::rules_text(rules)},
       {QStringLiteral("request_id"), id_field(request_id)}}));
  // The id passes through a double, which holds whole numbers exactly up to 2^53
  // (9007199254740992). An id sent as text throws in required_number.
  return static_cast<qint64>(required_number(data, "event_id"));
}

// The actor is part of what is checked before sending, so it has to be set on the store before
// this call.
void RelayStore::record_event(qint64 event_id, const QString& cause_code, const QString& action_code,
                              const QString& comment, const QString& request_id) {
  ooc::check_record_fields(cause_code, action_code, comment, actor());
  relay_client::api_post_data(endpoint_, QLatin1String(relay_actions::RECORD_OOC_EVENT),
                              {{QStringLiteral("event_id"), event_id},
                               {QStringLiteral("cause_code"), cause_code},
                               {QStringLiteral("action_code"), action_code},
                               {QStringLiteral("comment"), comment},
                               {QStringLiteral("actor_id"), actor_field(actor())},
                               {QStringLiteral("request_id"), id_field(request_id)}});
}

QList<OocEvent> RelayStore::load_open_events(int char_id) {
  return records_from_json<OocEvent>(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::LOAD_OPEN_OOC_EVENTS), {{QStringLiteral("char_id"), char_id}}));
}

// Takes a starting sample, where load_open_events takes only the characteristic; the bound is
// applied by the relay, as nothing is filtered here.
QList<OocEvent> RelayStore::load_events(int char_id, qint64 from_group_id) {
  return records_from_json<OocEvent>(relay_client::api_post_data(
      endpoint_, QLatin1String(relay_actions::LOAD_OOC_EVENTS),
      {{QStringLiteral("char_id"), char_id}, {QStringLiteral("from_group_id"), from_group_id}}));
}
