/*
 * Declares the DataStore that works through a relay instead of a database connection of its own.
 * Callers hold it as a DataStore, set the actor there, and can ask via_relay() which kind they
 * have. Its own state is just the endpoint; the verdict of the last save and the actor live in the
 * base class, so calls on one store depend on each other through them. The changes take an
 * optional request_id, which is left out of the request when empty.
 */
#pragma once

#include "store/data_store.h"
#include "store/relay_endpoint.h"

// The data services through the HTTPS relay: one request per call (two for
// a login: the check and the login time), the relay's answers read into
// records. The actor travels as the field actor_id of the changes it
// traces.
//
// Threads: relay_client keeps one connection per thread; a store may be
// used from any one thread at a time.
class RelayStore : public DataStore {
 public:
  // Takes the endpoint by value and moves it in, so later changes to the caller's copy or to the
  // configuration don't reach this store.
  explicit RelayStore(RelayEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

  bool via_relay() const override { return true; }

  QList<CharRecord> load_char_master(const QString& prd_grp_1) override;
  std::optional<CharRecord> load_char_record(int char_id) override;
  // Holds at most the ten newest samples of the day, newest first.
  QList<TodayRecord> load_today_records(int char_id) override;
  // The same samples turned oldest first and cut to five.
  QList<TodayRecord> load_today_cycles(int char_id) override;
  QList<StoredSample> load_recent_samples(int char_id, int limit) override;
  QList<CharGroup> find_all_char_ids_by_name(const QString& char_name) override;
  ControlPlan load_control_plan(int char_id) override;
  // Returns the representative value and the lot number as the relay reports them. An empty
  // measured_at is not sent.
  std::pair<double, QString> save_measurement(int char_id, const QString& prd_grp_1,
                                              const QString& worker_id, const QVariantList& values,
                                              const QString& lot_no, const QString& memo,
                                              const std::optional<QString>& prod,
                                              const QString& request_id = QString(),
                                              const QString& measured_at = QString()) override;
  // Throws SpcError if replaces_in_one_transaction() is false.
  std::pair<double, QString> save_replacing(int char_id, const QString& prd_grp_1, const QString& worker_id,
                                            const QVariantList& values, const QString& lot_no, const QString& memo,
                                            qint64 replaced_group_id, const QString& request_id = QString()) override;
  // Asks the relay's ping once per run.
  bool replaces_in_one_transaction() override;
  void delete_cycle_record(int char_id, const QString& prd_grp_1, int cycle_index,
                           std::optional<qint64> replaced_by_group_id,
                           const QString& request_id = QString()) override;
  // Counts from 0 at the day's first sample. Gives nullopt for an unlisted sample, a position
  // above 5, or a day with ten or more samples.
  std::optional<int> find_cycle_index(int char_id, qint64 group_id) override;
  // Also gives nullopt when the request fails, so an empty result doesn't prove that there is no
  // reference.
  std::optional<double> fetch_reference(const QString& prod, int char_id) override;
  // Needs a prod even though the parameter is optional, which mirrors save_measurement.
  ReferenceSaveResult save_measurement_with_reference(int char_id, const QString& prd_grp_1,
                                                      const QString& worker_id,
                                                      const std::optional<QString>& prod,
                                                      const QVariantList& values,
                                                      const QString& lot_no, const QString& memo,
                                                      const QString& request_id = QString()) override;

  // A refused login comes back with ok unset and a message to show.
  Login authenticate(const QString& user_id, const QString& password) override;
  Result register_user(const QString& user_id, const QString& user_name, const QString& password,
                       const QString& prd_grp_1, const QString& is_admin,
                       const QString& request_id = QString()) override;
  Result update_user_status(const QString& user_id, const QString& is_active,
                            const QString& request_id = QString()) override;
  Result reset_password(const QString& user_id, const QString& new_password,
                        const QString& request_id = QString()) override;
  QList<UserRecord> get_all_users() override;
  Result update_user(const QString& user_id, const QString& user_name, const QString& prd_grp_1,
                     const QString& is_admin, const QString& request_id = QString()) override;
  // Like update_user, it is refused with a message when the relay doesn't offer the action.
  Result change_password(const QString& user_id, const QString& current_password, const QString& new_password,
                         const QString& request_id = QString()) override;

  QList<ReasonCode> load_reason_codes(const QString& kind, const QString& prd_grp_1) override;
  void save_reason_code(const ReasonCode& code, const QString& request_id = QString()) override;
  // Returns the relay's event_id, which record_event needs later.
  qint64 open_event(qint64 group_id, int char_id, const QString& kind, const QList<int>& rules,
                    const QString& request_id = QString()) override;
  void record_event(qint64 event_id, const QString& cause_code, const QString& action_code, const QString& comment,
                    const QString& request_id = QString()) override;
  QList<OocEvent> load_open_events(int char_id) override;
  QList<OocEvent> load_events(int char_id, qint64 from_group_id) override;

 private:
  // Not changed by any method shown here; it is handed to relay_client with every request, so the
  // key and the address always stay together.
  RelayEndpoint endpoint_;
};
