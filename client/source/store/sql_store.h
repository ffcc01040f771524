#pragma once

#include "store/data_store.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/request_ledger.h"

#include <QJsonValue>

#include <functional>
#include <set>

// The data services on a database: each call takes a connection from its
// source (a new one, or one a thread keeps) and works on its table set.
// The client's direct route uses one; the relay builds one per request on
// its worker's kept connection, with the request's table set and actor.
//
// Threads: the one that uses the connections the source hands out.
class SqlStore : public DataStore {
 public:
  // discard, when given, runs after a call failed with a database error
  // (a kept connection lets go of its connection).
  SqlStore(db_manager::ConnectionSource source, db_manager::TableSet tables, QString actor = {},
           std::function<void()> discard = {});

  const db_manager::TableSet& tables() const { return tables_; }
  // A connection from this store's source. Throws DbError.
  DbConnection connection(int login_timeout_s = 5) const { return source_(login_timeout_s); }

  // The settings the store applies: how long request ids are kept, how old
  // a station's time of measurement may be ([DATABASE]), and the chart a
  // new sample is judged on ([CHART] subgroups and tests).
  // When a sample was measured: its day, and its time stamp as the inserts
  // bind it (the server's clock read with the master row, or a station's
  // time of measurement).
  struct MeasureTime {
    QString date;
    QVariant at;
  };
  // A new sample as its rows are written.
  struct SampleRow {
    QString prd_grp_1;
    QString worker_id;
    QString lot_no;  // empty: drawn
    QString memo;
    std::optional<QString> prod;
    std::optional<double> usl;
    std::optional<double> lsl;
    std::optional<double> target;
    QVariantList values;
    double rep = 0.0;
    // A re-measure: the sample it replaces, and who replaces it (its trace).
    std::optional<qint64> replaced;
    QString actor;
  };
  // What writing a new sample produced.
  struct Written {
    qint64 group_id = 0;
    QString lot;
    qint64 event_id = 0;  // 0: no event
    bool replaced_done = false;  // the replaced sample was traced and deleted with it
  };

  struct Settings {
    int request_retention_days = 7;
    int outbox_max_age_days = 7;
    int chart_subgroups = 25;
    std::set<int> chart_tests = {1, 2, 3, 5, 6};
    static Settings from(const DatabaseConfig& db) {
      Settings s;
      s.request_retention_days = db.request_retention_days;
      s.outbox_max_age_days = db.outbox_max_age_days;
      return s;
    }
    static Settings from(const AppConfig& cfg) {
      Settings s = from(cfg.db);
      s.chart_subgroups = cfg.chart_subgroups;
      s.chart_tests = cfg.chart_tests;
      return s;
    }
  };
  void set_settings(const Settings& settings) { settings_ = settings; }

  // Carries out change in one transaction on one connection of this store
  // and returns its answer. With a request id (request_ledger) the id is
  // taken in the same transaction: an id taken before changes nothing and
  // returns the first answer, and a commit whose outcome is unknown (the
  // connection died during it) is settled on a new connection by looking
  // the id up: found means done, not found means the change is carried out
  // once more. Throws what change throws, and DbError.
  QJsonValue once(const QString& request_id, const QString& action,
                  const std::function<QJsonValue(DbConnection&)>& change);

  // once, for a change that takes the request id within its own first
  // and last statements where the engine allows (request_ledger::Folded):
  // change gets the fold, or null where the id was claimed before it ran
  // (or there is none); a change handed a fold whose first statement did
  // not take the id returns at once, and the id is claimed as once does.
  QJsonValue once_folding(const QString& request_id, const QString& action,
                          const std::function<QJsonValue(DbConnection&, request_ledger::Folded*)>& change);

  bool via_relay() const override { return false; }
  void after_failure() override {
    if (discard_) {
      discard_();
    }
  }

  QList<CharRecord> load_char_master(const QString& prd_grp_1) override;
  QStringList load_product_groups() override;
  std::optional<CharRecord> load_char_record(int char_id) override;
  // The characteristic char_id whether switched on or off (active says
  // which), as load_char_record reads it; none when there is no such
  // characteristic. Raises DbError.
  std::optional<CharRecord> load_any_char_record(int char_id, bool* active);
  QList<TodayRecord> load_today_records(int char_id) override;
  QList<TodayRecord> load_today_cycles(int char_id) override;
  QList<StoredSample> load_recent_samples(int char_id, int limit) override;
  QList<CharGroup> find_all_char_ids_by_name(const QString& char_name) override;
  ControlPlan load_control_plan(int char_id) override;
  std::pair<double, QString> save_measurement(int char_id, const QString& prd_grp_1,
                                              const QString& worker_id, const QVariantList& values,
                                              const QString& lot_no, const QString& memo,
                                              const std::optional<QString>& prod,
                                              const QString& request_id = QString(),
                                              const QString& measured_at = QString()) override;
  void delete_cycle_record(int char_id, const QString& prd_grp_1, int cycle_index,
                           std::optional<qint64> replaced_by_group_id,
                           const QString& request_id = QString()) override;
  std::pair<double, QString> save_replacing(int char_id, const QString& prd_grp_1, const QString& worker_id,
                                            const QVariantList& values, const QString& lot_no, const QString& memo,
                                            qint64 replaced_group_id, const QString& request_id = QString()) override;
  bool replaces_in_one_transaction() override { return true; }
  std::optional<int> find_cycle_index(int char_id, qint64 group_id) override;
  std::optional<double> fetch_reference(const QString& prod, int char_id) override;
  ReferenceSaveResult save_measurement_with_reference(int char_id, const QString& prd_grp_1,
                                                      const QString& worker_id,
                                                      const std::optional<QString>& prod,
                                                      const QVariantList& values,
                                                      const QString& lot_no, const QString& memo,
                                                      const QString& request_id = QString()) override;

  Login authenticate(const QString& user_id, const QString& password) override;
  // authenticate's password check alone: one query by id and password
  // digest, then the account's state; records no login time (the web
  // pages' sign-in). Raises DbError.
  Login check_password(const QString& user_id, const QString& password);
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
  Result change_password(const QString& user_id, const QString& current_password, const QString& new_password,
                         const QString& request_id = QString()) override;

  QList<ReasonCode> load_reason_codes(const QString& kind, const QString& prd_grp_1) override;
  void save_reason_code(const ReasonCode& code, const QString& request_id = QString()) override;
  qint64 open_event(qint64 group_id, int char_id, const QString& kind, const QList<int>& rules,
                    const QString& request_id = QString()) override;
  void record_event(qint64 event_id, const QString& cause_code, const QString& action_code, const QString& comment,
                    const QString& request_id = QString()) override;
  QList<OocEvent> load_open_events(int char_id) override;
  QList<OocEvent> load_events(int char_id, qint64 from_group_id) override;

 private:
  // once and once_folding: with fold, change may take the request id in
  // its own statements.
  QJsonValue run_once(const QString& request_id, const QString& action,
                      const std::function<QJsonValue(DbConnection&, request_ledger::Folded*)>& change, bool fold);
  // Stores a sample on conn inside the caller's transaction and judges it:
  // the answer of save_measurement ({rep_val, lot_no, verdict}). With
  // replaced_group_id, deletes that sample (today's sample of the same
  // characteristic, or refused) with its trace.
  // With fold (once_folding), the id is claimed by its read and the answer
  // recorded by its write where they can.
  QJsonObject store_sample(DbConnection& conn, int char_id, const QVariantList& values, double rep,
                           const QString& prd_grp_1, const QString& worker_id, const QString& lot_no,
                           const QString& memo, const std::optional<QString>& prod, const QString& measured_at,
                           std::optional<qint64> replaced_group_id, request_ledger::Folded* fold);
  // The verdict on a new sample before it is written, in its save's
  // transaction: window is the chart window with the new sample in it under
  // the GROUP_ID kNewSample, oldest first, judged with the characteristic's
  // limit sets. The verdict's group and event ids are the caller's to set
  // once the sample is written.
  SampleVerdict judge(const CharRecord& c, const QVariantList& values, double rep, const QList<StoredSample>& window,
                      const QList<LimitSet>& sets) const;
  // Writes a new sample: its lot (drawn unless typed), both rows and the
  // event its verdict asks for, in as few statements as the engine allows.
  // With fold, the answer (answer_template with the lot, group and event
  // filled in) is stored with it where the engine allows (fold->answered).
  Written write_sample(DbConnection& conn, int char_id, const MeasureTime& when, const SampleRow& row,
                       const SampleVerdict& v, request_ledger::Folded* fold = nullptr,
                       const QJsonObject& answer_template = {});
  // Opens the event the verdict on the new sample group_id asks for; 0 when
  // it asks for none or the database has no event table.
  qint64 new_event(DbConnection& conn, qint64 group_id, int char_id, const SampleVerdict& v);
  // The event of the stored sample group_id: the one it has, or a new one
  // (new_sample: stored in this transaction, so it has none yet).
  static qint64 event_for(DbConnection& conn, const db_manager::TableSet& t, qint64 group_id, int char_id,
                          const QString& kind, const QList<int>& rules, bool new_sample = false);

  db_manager::ConnectionSource source_;
  db_manager::TableSet tables_;
  std::function<void()> discard_;
  Settings settings_;
};
