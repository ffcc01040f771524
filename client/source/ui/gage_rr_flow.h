#pragma once

#include "stats/gage_rr_report.h"
#include "store/auth_manager.h"
#include "store/study_records.h"
#include "ui/gage_rr_logic.h"
#include "ui/ticket.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The course of one stay in the study dialog, without widgets: who is
// measuring (the administrator test, the StudyAuth of step 1), the study
// (its design and limits, the cells done, the cell to measure now) and the
// dialog's requests to the study store. The screens show it and ask it to
// act; it answers through its signals. Both the client and the session
// outlive the flow.
//
// Threads: UI thread only. One request is out at a time (busy()); while it
// is out no other starts. A chain (entry, design, cells done) asks for the
// next from the previous answer. drop() forgets the request out: its
// answer changes nothing when it comes (the operator left the screen that
// asked, or closed the dialog).
class GageRRFlow : public QObject {
  Q_OBJECT

 public:
  // Colours of the status line: waiting, a call under way or news,
  // success, failure, warning.
  enum class Tone { Wait, Busy, Ok, Bad, Warn };

  GageRRFlow(StoreClient& client, const auth_manager::Session& session, QObject* parent = nullptr);

  const auth_manager::Session& user() const { return user_; }
  bool admin() const { return admin_; }
  bool via_relay() const;

  bool busy() const { return ticket_.waiting(); }
  void drop() { ticket_.drop(); }

  // The status line.
  void set_status(const QString& text, Tone tone = Tone::Wait);
  const QString& status_text() const { return status_; }
  Tone status_tone() const { return tone_; }

  // Back to step 1: the request out is dropped, the study forgotten.
  void restart();

  // Operator: the study's operators for code (trimmed, not empty).
  void look_up(const QString& code);
  const StudyRoster& roster() const { return roster_; }
  // Operator: authentication as operator_id of the last lookup, then step 2.
  void authenticate(const QString& operator_id, const QString& pin);

  // Administrator: the open and finished studies.
  void list_studies();
  const QList<StudyRow>& open_studies() const { return open_; }
  const QList<StudyRow>& finished_studies() const { return finished_; }
  // Administrator: the study of open_studies() at index, for proxy
  // measurement.
  void choose_study(int index);
  const QString& chosen_code() const { return chosen_code_; }
  const QList<StudyOperator>& candidates() const { return entry_.candidates; }
  // Administrator: step 2 in the name of candidates() at index.
  void measure_for(int index);
  // Administrator: a finished study's analysis.
  void ask_report(const StudyRow& study);

  // Step 2.
  const StudyAuth& auth() const { return *auth_; }
  const StudyMeta& meta() const { return meta_; }
  std::optional<Cell> target() const { return target_; }
  // The measured operator's cells done / P × R.
  int done() const { return static_cast<int>(done_.size()); }
  int total() const { return meta_.num_parts * meta_.num_trials; }
  // The whole study's registered measurements: as loaded on entering step
  // 2, with the ones registered here since.
  int study_done() const { return meta_.completed_count + registered_; }
  // Values registered in this stay in step 2.
  int registered() const { return registered_; }
  // The completion screen's count: the administrator's share is what was
  // entered in this stay, an operator's every cell of theirs.
  int share() const { return auth_ && auth_->is_proxy ? registered_ : done(); }
  // Another cell (skip): cell_ready or finished.
  void draw();
  // Registers value for target(): registered, then cell_ready or finished;
  // or post_failed.
  void post(double value);

 signals:
  void status_changed(const QString& text, GageRRFlow::Tone tone);

  void roster_found();  // the lookup found operators: roster()
  void roster_empty();
  void lookup_failed(const QString& message);
  void auth_failed(const QString& message);

  // The lists are in (error empty), or their request failed.
  void studies_listed(const QString& error);
  void proxy_offered();
  void proxy_refused(const QString& message);
  void proxy_empty();  // the study has no operators to measure for
  void report_ready(const gage_rr_report::Report& report);
  void report_failed(const QString& message);

  void meta_failed(const QString& message);
  // A cell to measure: target(). after_registration: the previous cell's
  // value was just registered.
  void cell_ready(bool after_registration);
  void finished();  // no cell left
  void post_failed(const QString& message);

 private:
  // Step 2 with auth_: design and limits, cells done, first cell.
  void enter_step2();
  void load_done_cells();
  // Draws the next cell: cell_ready (announce: the status says "측정 대기")
  // or finished.
  void next(bool after_registration, bool announce);

  const auth_manager::Session& user_;
  bool admin_ = false;
  RequestTicket ticket_;
  QString status_;
  Tone tone_ = Tone::Wait;

  StudyRoster roster_;  // the last lookup that found operators
  QList<StudyRow> open_;
  QList<StudyRow> finished_;
  QString chosen_code_;
  ProxyEntry entry_;  // the study the administrator was let into, with its candidates

  std::optional<StudyAuth> auth_;
  StudyMeta meta_;
  CellSet done_;
  std::optional<Cell> target_;
  int registered_ = 0;
};
