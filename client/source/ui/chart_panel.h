#pragma once

#include "store/limit_records.h"
#include "store/ooc_records.h"

#include "store/records.h"
#include "stats/spc_stats.h"
#include "ui/ticket.h"

#include <QDateTime>
#include <QString>
#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>

class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QLabel;

// The control chart of the chosen characteristic beside the input area:
// the X̄ or I chart above the R or MR chart, centre and control limits as
// lines, USL/LSL dashed, points flagged by a run test in red, and a line
// with N, n, Cp, Cpk, Pp, Ppk. Fewer than two points show a hint instead of
// limits. Each line is named with its value at the right of the plot
// (labels of lines close together are moved apart, never left out);
// resting the mouse on a point shows its tooltip (number, time, value, run
// tests, cause and action). The charts' texts are in the panel's font.
//
// The panel loads its data itself through the store client it is given,
// on the client's worker, when the window asks it to; the newest request
// keeps its ticket and older answers are not drawn. While another
// characteristic's chart loads, the panel says so ("관리도를 불러오는 중…");
// a reload of the same characteristic keeps the chart on screen until the
// new one is in. A load failure shows its text in place of the chart and
// nothing else. Under the title a line says which limits are drawn (a
// fixed set: "관리한계: 고정 (2027-01-02 기준 25개 부분군)", or the window's
// own: "관리한계: 최근 25개 기준 (이동)"), and a set's start within the
// window is drawn as a dashed vertical line. Everything here runs on the UI
// thread.
class StoreClient;

class ChartPanel : public QWidget {
  Q_OBJECT

 public:
  // The window of `subgroups` newest samples, flagged with `tests`, loaded
  // through client (which outlives the panel).
  ChartPanel(StoreClient& client, int subgroups, std::set<int> tests, QWidget* parent = nullptr);

  // Loads and draws the chart of c; then `then` runs when this request is
  // answered (also when a newer request or clear() came meanwhile and the
  // answer is not drawn).
  void show_chart(const CharRecord& c, std::function<void()> then = {});
  // No characteristic: the panel shows its hint.
  void clear();

  // The chart on screen, if any, and whose it is.
  const std::optional<spc_stats::Chart>& chart() const { return _chart; }
  // The out-of-control events of the chart's samples, by GROUP_ID.
  const QHash<qint64, OocEvent>& events() const { return events_; }
  std::optional<int> char_id() const { return _char_id; }
  // The limit sets and sampling interval that came with the chart.
  const ControlPlan& plan() const { return plan_; }
  // When the next sample of the chart's characteristic is due: its newest
  // sample's time plus the sampling interval; none without either.
  std::optional<QDateTime> next_due() const;
  // The line that says which limits the chart draws.
  static QString limits_text(const ControlPlan& plan, const spc_stats::Chart& chart, int subgroups);

  // The alert text for the newest point when a run test flags it, e.g.
  // "📈 관리도 규칙 위반: 2 (9점 연속 중심선 한쪽)"; empty otherwise.
  QString newest_point_alert() const;
  // "📈 관리도 규칙 위반: …" for a point's run tests and, with range_out, its
  // R or MR point beyond the range chart's limits; empty for neither.
  static QString control_alert(const QList<int>& rules, bool range_out);
  // The tooltip of point i (from 0), as rich text: number, time, value,
  // run tests, and its event's cause and action.
  QString point_tooltip(int i) const;

  // The two chart views (upper: X̄ or I, lower: R or MR).
  QChartView* x_view() const { return x_view_; }
  QChartView* r_view() const { return r_view_; }
  // The labels of a chart's lines ("UCL 120.12", "USL 120.5"), top to bottom.
  static QList<QGraphicsSimpleTextItem*> line_labels(const QChart* chart);

 signals:
  // The chart (or its absence) changed: next_due() may differ.
  void schedule_changed();

 protected:
  // A narrow panel drops the legend so the plot keeps its room.
  void resizeEvent(QResizeEvent* event) override;
  // A new font redraws the charts in it.
  void changeEvent(QEvent* event) override;
  // The views' tooltips: the point under the mouse.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _draw();
  void _draw_x(QChart* chart);
  void _draw_r(QChart* chart);
  void _show_hint(const QString& text);
  // The chart about to be drawn is c's.
  void _take(const CharRecord& c);
  // The point of view's chart nearest to pos (viewport pixels), within a
  // few pixels; -1 for none.
  int _point_at(QChartView* view, const QPoint& pos) const;

  RequestTicket load_;  // the newest load of the chart
  int subgroups_;
  std::set<int> tests_;
  std::optional<spc_stats::Chart> _chart;
  QHash<qint64, OocEvent> events_;
  ControlPlan plan_;
  std::optional<int> _char_id;
  std::optional<double> usl_, lsl_;
  QString unit_;

  QLabel* lbl_title = nullptr;
  QLabel* lbl_stats = nullptr;
  QLabel* lbl_limits = nullptr;
  QLabel* lbl_rule = nullptr;
  QLabel* lbl_hint = nullptr;
  QChartView* x_view_ = nullptr;
  QChartView* r_view_ = nullptr;
};
