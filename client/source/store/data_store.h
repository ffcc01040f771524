#pragma once

#include "store/limit_records.h"
#include "store/ooc_records.h"
#include "store/records.h"
#include "store/sample_request.h"
#include "store/sample_verdict.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>

#include <optional>
#include <utility>

// The data services of the client: characteristics, samples, reference
// values and operator accounts. Two implementations: SqlStore works on a
// database (the direct route, and the relay's own requests), RelayStore
// speaks to the relay. Windows are given one and never choose a route.
//
// Errors are raised (SpcError and its kinds) with a text the screens show
// as it is, except where a method says otherwise. A store is used by one
// thread at a time.
//
// Changes take a request id (request_ledger::new_id(), one per operator
// action; empty: none): a change sent again under the same id, because its
// answer was lost, is carried out once and answered with the first answer.
//
// Sample values: a list in input order whose entries are numbers, numeric
// text, empty text or null; empty and null entries take no part in the mean
// and are stored as NULL.
class DataStore {
 public:
  // An account's outcome: (true, "") or (false, the operator's text).
  using Result = std::pair<bool, QString>;

  // The logged-in account as the store knows it (authenticate).
  struct Login {
    bool ok = false;
    QString message;  // why not, when !ok
    QString user_id;
    QString user_name;
    QString prd_grp_1;  // comma-separated codes as stored
    QString is_admin;   // "Y" or "N"
    // The account still has a password an administrator gave (a new
    // account, or one reset): the operator chooses a new one before working.
    bool must_change_password = false;
  };

  virtual ~DataStore() = default;

  // True for the relay route (the window names its route).
  virtual bool via_relay() const = 0;

  // Called after a call failed with a database error: a store on a kept
  // connection lets it go, so that the next call starts on a new one.
  virtual void after_failure() {}

  // True when the last save_measurement could not reach the route and kept
  // the sample in the station's outbox instead (OutboxStore): its answer's
  // lot number is then the one given, or empty until it is stored.
  virtual bool kept_locally() const { return false; }
  // The samples of char_id measured today that the station keeps in its
  // outbox, newest first, marked queued: read without reaching the route,
  // so that they can be shown while it is down.
  virtual QList<TodayRecord> kept_today_records(int /*char_id*/) { return {}; }

  // What the store decided about the sample its last save_measurement or
  // save_measurement_with_reference stored, in that save's transaction
  // (sample_verdict.h): the verdict, and the event it opened. None when
  // that save failed, when the sample was kept at the station, or when a
  // relay answered that does not judge samples (the window then judges as
  // it always did).
  virtual std::optional<SampleVerdict> last_verdict() const { return verdict_; }

  // The user whose changes this store traces (re-measure deletions and
  // account changes); empty: nobody.
  virtual void set_actor(const QString& user_id) { actor_ = user_id; }
  const QString& actor() const { return actor_; }

  // ---- An operator's sample

  // Stores one sample as the characteristic asks (sample_request.h):
  // against the product's reference weight when the characteristic uses
  // one (refused without a product number), for every product group for a
  // characteristic of ALL_GROUP_CHAR_NAMES, else for the chosen group; a
  // re-measure (request.replaces) stores the new sample and deletes the
  // replaced one in one transaction. Validated, judged and its event opened
  // by the store in the save's transaction. Throws SpcError as the saves
  // below do.
  SaveOutcome save_sample(const SampleRequest& request);

  // ---- Characteristics and samples

  virtual QList<CharRecord> load_char_master(const QString& prd_grp_1) = 0;
  // The active characteristic with this id, or null when there is none.
  virtual std::optional<CharRecord> load_char_record(int char_id) = 0;
  // Today's samples of a characteristic, newest first, at most 10.
  virtual QList<TodayRecord> load_today_records(int char_id) = 0;
  // Today's cycles, oldest first, at most 5.
  virtual QList<TodayRecord> load_today_cycles(int char_id) = 0;
  // The newest `limit` stored samples of a characteristic over all days,
  // returned oldest first (by MEASURE_DT, then GROUP_ID). Throws SpcError
  // for a limit outside 1..MAX_RECENT_SAMPLES before any database or relay
  // access.
  virtual QList<StoredSample> load_recent_samples(int char_id, int limit) = 0;
  virtual QList<CharGroup> find_all_char_ids_by_name(const QString& char_name) = 0;
  // The fixed control limit sets of a characteristic (oldest first) and its
  // sampling interval. A store that keeps none has none.
  virtual ControlPlan load_control_plan(int /*char_id*/) { return {}; }

  // Stores one sample; returns (representative value, lot number used).
  // measured_at: the station's time of measurement (YYYY-MM-DD HH:MM:SS)
  // for a sample stored late; refused when more than five minutes ahead of
  // the server's clock or older than [DATABASE] outbox_max_age_days. Empty:
  // the server's clock. The lot is drawn on the day of measurement.
  virtual std::pair<double, QString> save_measurement(int char_id, const QString& prd_grp_1,
                                                      const QString& worker_id,
                                                      const QVariantList& values,
                                                      const QString& lot_no = QString(),
                                                      const QString& memo = QString(),
                                                      const std::optional<QString>& prod = std::nullopt,
                                                      const QString& request_id = QString(),
                                                      const QString& measured_at = QString()) = 0;

  // One save per product group that has an active characteristic of this
  // name; stops at the first failure (earlier groups stay saved). Each
  // group's save has its own request id, taken from request_ids (by product
  // group) or made and added there: the caller keeps the map for a retry of
  // the whole action, which then stores only the groups still missing.
  // After save_measurement_all_groups: what the store decided about the
  // sample of char_id (last_verdict of that group's save).
  std::optional<SampleVerdict> group_verdict(int char_id) const { return verdicts_.value(char_id); }
  QList<GroupSaveResult> save_measurement_all_groups(const QString& char_name,
                                                     const QString& worker_id,
                                                     const QVariantList& values,
                                                     const QString& lot_no = QString(),
                                                     const QString& memo = QString(),
                                                     QMap<QString, QString>* request_ids = nullptr);

  // Deletes today's cycle at cycle_index (from 0), refused (SpcError) when
  // there is none, leaving a
  // trace of it with the actor: who, when, "재측정", and
  // replaced_by_group_id, the GROUP_ID of the sample measured in its place.
  virtual void delete_cycle_record(int char_id, const QString& prd_grp_1, int cycle_index,
                                   std::optional<qint64> replaced_by_group_id = std::nullopt,
                                   const QString& request_id = QString()) = 0;

  // A re-measure in one transaction: stores a new sample of char_id (as
  // save_measurement does, judged the same) and deletes the sample
  // replaced_group_id, which must be a stored sample of the same
  // characteristic measured the same day; the deleted sample stays in the
  // trail with the new one as its replacement, and its event is no longer
  // asked about. Refused (SpcError) when the replaced sample is not there:
  // then nothing is stored. Through the relay only when the relay says in
  // its ping that it offers it (replaces_in_one_transaction).
  virtual std::pair<double, QString> save_replacing(int char_id, const QString& prd_grp_1, const QString& worker_id,
                                                    const QVariantList& values, const QString& lot_no,
                                                    const QString& memo, qint64 replaced_group_id,
                                                    const QString& request_id = QString()) = 0;
  // True when save_replacing is available on this route (else a re-measure
  // is a save followed by delete_cycle_record).
  virtual bool replaces_in_one_transaction() = 0;

  // The current cycle index of the stored sample with this GROUP_ID, as
  // delete_cycle_record counts it; null when the sample is gone or out of
  // that reach (or, through the relay, when the day is too long to tell).
  virtual std::optional<int> find_cycle_index(int char_id, qint64 group_id) = 0;

  // The reference value of (prod, char_id), or null. Through the relay any
  // failure gives null as well.
  virtual std::optional<double> fetch_reference(const QString& prod, int char_id) = 0;

  virtual ReferenceSaveResult save_measurement_with_reference(int char_id, const QString& prd_grp_1,
                                                              const QString& worker_id,
                                                              const std::optional<QString>& prod,
                                                              const QVariantList& values,
                                                              const QString& lot_no = QString(),
                                                              const QString& memo = QString(),
                                                              const QString& request_id = QString()) = 0;

  // ---- Operator accounts. Changes and the login never throw: failures
  // come back as (false, message).

  // Checks the password (plain text; the store sends or compares its
  // digest) and records the login time.
  virtual Login authenticate(const QString& user_id, const QString& password) = 0;
  virtual Result register_user(const QString& user_id, const QString& user_name,
                               const QString& password, const QString& prd_grp_1,
                               const QString& is_admin, const QString& request_id = QString()) = 0;
  virtual Result update_user_status(const QString& user_id, const QString& is_active,
                                    const QString& request_id = QString()) = 0;
  virtual Result reset_password(const QString& user_id, const QString& new_password,
                                const QString& request_id = QString()) = 0;
  // Every account, newest registration first. Throws SpcError when the
  // list cannot be read.
  virtual QList<UserRecord> get_all_users() = 0;
  // Changes the name, product groups and administrator flag of an account
  // (checked as a registration checks them).
  virtual Result update_user(const QString& user_id, const QString& user_name, const QString& prd_grp_1,
                             const QString& is_admin, const QString& request_id = QString()) = 0;
  // The operator's own change of password (plain texts): refused unless
  // current_password is the password of the active account, and for an
  // empty new password or the current one. Afterwards no new password is
  // asked for at login. Through the relay only when its ping offers
  // "change_password" (as update_user needs "update_user"); otherwise
  // refused with a text that says so.
  virtual Result change_password(const QString& user_id, const QString& current_password,
                                 const QString& new_password, const QString& request_id = QString()) = 0;

  // ---- Out-of-control events and the plant's lists of causes and actions
  // (ooc_records.h).

  // The list of `kind` (ooc::CAUSE or ooc::ACTION) by code: for a product
  // group, its active entries offered to that group (its own and those of
  // every group); for an empty one, every entry (administration).
  virtual QList<ReasonCode> load_reason_codes(const QString& kind, const QString& prd_grp_1) = 0;
  // Adds an entry, or changes the text, active flag and product group of
  // the entry of that kind and code.
  virtual void save_reason_code(const ReasonCode& code, const QString& request_id = QString()) = 0;
  // Opens the event of a stored sample and returns its id; a sample has one
  // event, so a second call returns the first event's id.
  virtual qint64 open_event(qint64 group_id, int char_id, const QString& kind, const QList<int>& rules,
                            const QString& request_id = QString()) = 0;
  // Records cause, action and comment on an event, by the store's actor, in
  // one transaction. A recorded event is never changed: recording it again
  // adds a record, and the newest counts. Refused (SpcError) for an unknown
  // event, a code that is not an active entry offered to the sample's
  // product group, a comment over ooc::MAX_COMMENT characters or no actor.
  virtual void record_event(qint64 event_id, const QString& cause_code, const QString& action_code,
                            const QString& comment, const QString& request_id = QString()) = 0;
  // The open events of a characteristic, oldest first.
  virtual QList<OocEvent> load_open_events(int char_id) = 0;
  // The events of a characteristic's samples from GROUP_ID from_group_id
  // on (a chart's window), each with its newest record.
  virtual QList<OocEvent> load_events(int char_id, qint64 from_group_id) = 0;

 protected:
  // Keeps the verdict of a save's answer ({..., verdict}); an answer without
  // one (a relay that does not judge, or one recorded under its request id
  // before verdicts were kept) leaves last_verdict() empty.
  void take_verdict(const QJsonObject& answer) {
    if (answer.value(QStringLiteral("verdict")).isObject()) {
      verdict_ = SampleVerdict::from_json(answer.value(QStringLiteral("verdict")).toObject());
    }
  }

  std::optional<SampleVerdict> verdict_;

 private:
  QString actor_;
  QMap<int, std::optional<SampleVerdict>> verdicts_;  // of the last save to all groups, by CHAR_ID
};
