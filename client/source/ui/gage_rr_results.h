#pragma once

#include "stats/gage_rr_report.h"
#include "store/study_records.h"

#include <QDialog>
#include <QList>

#include <functional>

class QWidget;

// The administrator's view of finished studies in the study dialog: the
// list of finished studies with "결과 보기", and the result view of one
// study (verdict, %GRR, %tolerance, ndc, the components table) that can
// save the HTML report. UI thread only.
namespace gage_rr_results {

// A card listing the finished studies, each with a "결과 보기" button that
// calls on_view with its row. Nothing (nullptr) for an empty list.
QWidget* finished_list(const QList<StudyRow>& studies, const std::function<void(const StudyRow&)>& on_view);

}  // namespace gage_rr_results

class GageRRResultsDialog : public QDialog {
  Q_OBJECT

 public:
  // report: a finished study's analysis (StudyStore::get_report).
  explicit GageRRResultsDialog(gage_rr_report::Report report, QWidget* parent = nullptr);

  const gage_rr_report::Report& report() const { return report_; }

  // Writes the HTML report to path. Throws SpcError with the reason.
  void save_html(const QString& path) const;

 private:
  // Asks for a file name, then saves; success and failure end in a box.
  void _on_save();

  gage_rr_report::Report report_;
};
