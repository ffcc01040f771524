#pragma once

#include "store/relay_endpoint.h"
#include "store/study_store.h"

#include <QJsonObject>

// The study requests through the HTTPS relay: one request per call with
// relay_client's Gage R&R variant (10 s; its texts for failures), the
// answer's data read into records.
//
// Threads: relay_client keeps one connection per thread; a store may be
// used from any one thread at a time.
class RelayStudyStore : public StudyStore {
 public:
  explicit RelayStudyStore(RelayEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

  StudyLists list_my_studies(const QString& worker_id) override;
  StudyRoster get_study_operators(const QString& study_code) override;
  OperatorEntry authenticate_operator(const QString& study_code, const QString& operator_id,
                                      const QString& pin) override;
  ProxyEntry authenticate_admin(const QString& study_code, const QString& admin_id) override;
  StudyMeta get_study_meta(const StudyId& study_id, const QString& worker_id) override;
  CellSet get_progress(const StudyId& study_id, const QString& worker_id) override;
  QList<RegisteredCell> get_guard_verdict(const StudyId& study_id, const QString& admin_id) override;
  PostProgress post_measurement(const MeasurementPost& post) override;
  gage_rr_report::Report get_report(const StudyId& study_id, const QString& admin_id) override;

 private:
  RelayEndpoint endpoint_;
};

// How the relay's answers (the data of each action) are read into the
// records. Values of another JSON type than expected read as missing; a
// whole number may also come as numeric text, a limit as decimal text.
namespace relay_study_answers {

StudyLists study_lists(const QJsonObject& data);
StudyRoster study_roster(const QJsonObject& data);
// Throws SpcError for a missing (or null) study_id, study_code,
// study_name, operator_id or operator_name, in that order.
OperatorEntry operator_entry(const QJsonObject& data);
// Throws SpcError for a missing (or null) study_id, study_code or
// study_name, in that order.
ProxyEntry proxy_entry(const QJsonObject& data);
StudyMeta study_meta(const QJsonObject& data);
// Throws SpcError at the first element without whole part and trial
// numbers.
CellSet progress_cells(const QJsonObject& data);
QList<RegisteredCell> registered_cells(const QJsonObject& data);
PostProgress post_progress(const QJsonObject& data);
// Builds the report again from the answer, with its alpha_interaction (the
// default when missing). Throws SpcError as gage_rr_report does.
gage_rr_report::Report report(const QJsonObject& data);

}  // namespace relay_study_answers
