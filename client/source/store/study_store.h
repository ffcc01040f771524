#pragma once

#include "stats/gage_rr_report.h"
#include "store/study_records.h"

#include <QList>
#include <QString>

// The Gage R&R study requests of the study dialog: one method per request,
// typed records in and out (study_records.h). The studies live with the
// relay (RelayStudyStore); the dialog is given a store and never builds a
// request itself.
//
// Every method blocks until the answer is read and throws SpcError with the
// text the dialog shows as it is: the relay's own message when it refuses,
// "네트워크 통신 실패: ..." when no answer came, "응답에 'key' 값이 없습니다."
// when an answer lacks a value the step needs.
//
// Threads: a store is used by one thread at a time.
class StudyStore {
 public:
  virtual ~StudyStore() = default;

  // The open studies worker_id may measure; for the administrator also the
  // finished studies.
  virtual StudyLists list_my_studies(const QString& worker_id) = 0;

  // The open study with this code and its roster.
  virtual StudyRoster get_study_operators(const QString& study_code) = 0;

  // Lets an operator of the study in with the PIN. A wrong PIN counts
  // towards the operator's lock.
  virtual OperatorEntry authenticate_operator(const QString& study_code, const QString& operator_id,
                                              const QString& pin) = 0;

  // Lets the administrator (admin_id) into the study for proxy measurement.
  virtual ProxyEntry authenticate_admin(const QString& study_code, const QString& admin_id) = 0;

  // The study's design, limits and overall progress.
  virtual StudyMeta get_study_meta(const StudyId& study_id, const QString& worker_id) = 0;

  // The cells worker_id has registered. Throws SpcError when an element of
  // the answer has no whole part or trial number.
  virtual CellSet get_progress(const StudyId& study_id, const QString& worker_id) = 0;

  // Every registered cell of the study, in the relay's order (the
  // administrator only).
  virtual QList<RegisteredCell> get_guard_verdict(const StudyId& study_id, const QString& admin_id) = 0;

  // Registers one value; the relay refuses a cell registered twice.
  virtual PostProgress post_measurement(const MeasurementPost& post) = 0;

  // The analysis of a finished study (the administrator only). Throws
  // SpcError also when the study is incomplete or its answer cannot be
  // read back into a report.
  virtual gage_rr_report::Report get_report(const StudyId& study_id, const QString& admin_id) = 0;
};
