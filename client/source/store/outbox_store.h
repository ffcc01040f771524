#pragma once

#include "store/data_store.h"
#include "store/outbox.h"

#include <QHash>

#include <memory>

// The data store of a station that keeps collecting while its route is
// down: every call goes to the inner store (the database or the relay),
// except that a sample save that cannot reach the route at all (no
// connection to the database or the relay, or a relay answer lost after its
// resends) is kept in the outbox under its request id, with the station's
// time of measurement. forward() sends what the outbox holds, in order,
// each sample with its request id and time, so that a forward repeated
// after a crash doubles nothing; while the outbox holds samples, a new save
// queues behind them, so samples are stored in the order they were
// measured. Deletions, logins and account changes are never kept: offline
// they fail, a re-measure deletion with a clear text.
//
// Today's samples include the kept ones of the characteristic, newest
// first, marked queued.
//
// Threads: the store's worker only (as the inner store and the outbox).
class OutboxStore : public DataStore {
 public:
  OutboxStore(std::unique_ptr<DataStore> inner, std::unique_ptr<Outbox> outbox);

  // True when e says the route could not be reached, so that a save may be
  // kept: no connection to the database, no answer from the relay, or a
  // relay that cannot reach its database.
  static bool unreachable(const std::exception& e);

  // Sends the outbox's samples in order until it is empty or the route
  // cannot be reached; returns how many were stored (those refused for good
  // move aside). Throws only what the outbox file throws.
  int forward();
  // The samples forward() stored since the last call, in order.
  QList<ForwardedSample> take_forwarded() { return std::exchange(forwarded_, {}); }

  Outbox& outbox() { return *outbox_; }

  void set_actor(const QString& user_id) override {
    DataStore::set_actor(user_id);
    inner_->set_actor(user_id);
  }
  bool via_relay() const override { return inner_->via_relay(); }
  void after_failure() override { inner_->after_failure(); }
  bool kept_locally() const override { return kept_; }
  QList<TodayRecord> kept_today_records(int char_id) override { return kept_today(char_id); }
  std::optional<SampleVerdict> last_verdict() const override {
    return kept_ ? std::nullopt : inner_->last_verdict();
  }

  QList<CharRecord> load_char_master(const QString& prd_grp_1) override {
    return inner_->load_char_master(prd_grp_1);
  }
  QStringList load_product_groups() override { return inner_->load_product_groups(); }
  std::optional<CharRecord> load_char_record(int char_id) override { return inner_->load_char_record(char_id); }
  QList<TodayRecord> load_today_records(int char_id) override;
  QList<TodayRecord> load_today_cycles(int char_id) override;
  // The chart window: the stored samples, then the kept ones of the
  // characteristic (the newest `limit` of both, oldest first; a kept one has
  // the GROUP_ID -seq). While the route cannot be reached, the stored part is
  // the window last read in this run (none before one was read), so that the
  // chart shows what the station keeps; refused when there is nothing to show.
  QList<StoredSample> load_recent_samples(int char_id, int limit) override;
  // As the route answers, or while it cannot be reached the plan last read
  // in this run (none: moving limits).
  ControlPlan load_control_plan(int char_id) override;
  QList<CharGroup> find_all_char_ids_by_name(const QString& char_name) override {
    return inner_->find_all_char_ids_by_name(char_name);
  }
  std::pair<double, QString> save_measurement(int char_id, const QString& prd_grp_1, const QString& worker_id,
                                              const QVariantList& values, const QString& lot_no,
                                              const QString& memo, const std::optional<QString>& prod,
                                              const QString& request_id, const QString& measured_at) override;
  // Never kept: offline a re-measure is refused as its deletion would be.
  std::pair<double, QString> save_replacing(int char_id, const QString& prd_grp_1, const QString& worker_id,
                                            const QVariantList& values, const QString& lot_no, const QString& memo,
                                            qint64 replaced_group_id, const QString& request_id) override;
  bool replaces_in_one_transaction() override { return inner_->replaces_in_one_transaction(); }
  void delete_cycle_record(int char_id, const QString& prd_grp_1, int cycle_index,
                           std::optional<qint64> replaced_by_group_id, const QString& request_id) override;
  std::optional<int> find_cycle_index(int char_id, qint64 group_id) override {
    return inner_->find_cycle_index(char_id, group_id);
  }
  std::optional<double> fetch_reference(const QString& prod, int char_id) override {
    return inner_->fetch_reference(prod, char_id);
  }
  ReferenceSaveResult save_measurement_with_reference(int char_id, const QString& prd_grp_1,
                                                      const QString& worker_id,
                                                      const std::optional<QString>& prod,
                                                      const QVariantList& values, const QString& lot_no,
                                                      const QString& memo, const QString& request_id) override {
    return inner_->save_measurement_with_reference(char_id, prd_grp_1, worker_id, prod, values, lot_no, memo,
                                                   request_id);
  }

  Login authenticate(const QString& user_id, const QString& password) override {
    return inner_->authenticate(user_id, password);
  }
  Result register_user(const QString& user_id, const QString& user_name, const QString& password,
                       const QString& prd_grp_1, const QString& is_admin, const QString& request_id) override {
    return inner_->register_user(user_id, user_name, password, prd_grp_1, is_admin, request_id);
  }
  Result update_user_status(const QString& user_id, const QString& is_active,
                            const QString& request_id) override {
    return inner_->update_user_status(user_id, is_active, request_id);
  }
  Result reset_password(const QString& user_id, const QString& new_password,
                        const QString& request_id) override {
    return inner_->reset_password(user_id, new_password, request_id);
  }
  QList<UserRecord> get_all_users() override { return inner_->get_all_users(); }
  Result update_user(const QString& user_id, const QString& user_name, const QString& prd_grp_1,
                     const QString& is_admin, const QString& request_id = QString()) override {
    return inner_->update_user(user_id, user_name, prd_grp_1, is_admin, request_id);
  }
  Result change_password(const QString& user_id, const QString& current_password, const QString& new_password,
                         const QString& request_id = QString()) override {
    return inner_->change_password(user_id, current_password, new_password, request_id);
  }

  // Events and their lists need the route: never kept.
  QList<ReasonCode> load_reason_codes(const QString& kind, const QString& prd_grp_1) override {
    return inner_->load_reason_codes(kind, prd_grp_1);
  }
  void save_reason_code(const ReasonCode& code, const QString& request_id = QString()) override {
    inner_->save_reason_code(code, request_id);
  }
  qint64 open_event(qint64 group_id, int char_id, const QString& kind, const QList<int>& rules,
                    const QString& request_id = QString()) override {
    return inner_->open_event(group_id, char_id, kind, rules, request_id);
  }
  void record_event(qint64 event_id, const QString& cause_code, const QString& action_code, const QString& comment,
                    const QString& request_id = QString()) override {
    inner_->record_event(event_id, cause_code, action_code, comment, request_id);
  }
  QList<OocEvent> load_open_events(int char_id) override { return inner_->load_open_events(char_id); }
  QList<OocEvent> load_events(int char_id, qint64 from_group_id) override {
    return inner_->load_events(char_id, from_group_id);
  }

 private:
  // The kept samples of a characteristic measured today, newest first.
  QList<TodayRecord> kept_today(int char_id) const;
  // unreachable(e), letting a broken database connection go.
  bool route_away(const std::exception& e);

  std::unique_ptr<DataStore> inner_;
  std::unique_ptr<Outbox> outbox_;
  bool kept_ = false;
  QList<ForwardedSample> forwarded_;
  // What the route last answered, by CHAR_ID: the chart while it is away.
  QHash<int, QList<StoredSample>> last_window_;
  QHash<int, ControlPlan> last_plan_;
};
