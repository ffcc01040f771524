#pragma once

#include "stats/gage_rr_report.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

class QWidget;

// The administrator's view of finished studies in the study dialog: the
// list of finished studies with "결과 보기", and the result view of one
// study (verdict, %GRR, %tolerance, ndc, the components table) that can
// save the HTML report. UI thread only.
namespace gage_rr_results {

// A card listing the finished studies (rows as the relay's study list
// sends them), each with a "결과 보기" button that calls on_view with its
// row. Nothing (nullptr) for an empty list.
QWidget* finished_list(const QJsonArray& studies, const std::function<void(const QJsonObject&)>& on_view);

}  // namespace gage_rr_results

class GageRRResultsDialog : public QDialog {
  Q_OBJECT

 public:
  // report is the data of the relay's grr_get_report answer. Throws
  // SpcError when it cannot be read back into a report.
  explicit GageRRResultsDialog(const QJsonObject& report, QWidget* parent = nullptr);

  const gage_rr_report::Report& report() const { return report_; }

  // Writes the HTML report to path. Throws SpcError with the reason.
  void save_html(const QString& path) const;

 private:
  // Asks for a file name, then saves; success and failure end in a box.
  void _on_save();

  gage_rr_report::Report report_;
};
