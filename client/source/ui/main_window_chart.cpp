// The control chart panel of the main window: where it sits, and what it
// says of the sample just stored.
#include "ui/main_window.h"

#include "ui/chart_panel.h"
#include "ui/style.h"

#include <QGroupBox>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The input layouts and the nine history columns need about this width;
// below it the chart gives way (down to its own minimum), above it the chart
// takes two fifths of the width.
constexpr int kInputWidth = 1100;
constexpr int kChartMinWidth = 250;

// Places its divider by the rule above on every resize until the operator
// moves it; from then on the operator's position stays (and resizing keeps
// the proportion).
class ChartSplitter : public QSplitter {
 public:
  explicit ChartSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    connect(this, &QSplitter::splitterMoved, this, [this] { moved_by_operator_ = true; });
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QSplitter::resizeEvent(event);
    if (moved_by_operator_ || count() != 2 || width() < 2 * kChartMinWidth) {
      return;
    }
    const int total = width() - handleWidth();
    const int left = std::min(total - kChartMinWidth, std::max(total * 3 / 5, kInputWidth));
    setSizes({left, total - left});
  }

 private:
  bool moved_by_operator_ = false;
};

}  // namespace

// Input area and history on the left, the chart on the right, in a splitter
// the operator can move; the chart never squeezes the left side below what
// the input layouts need.
QWidget* MainWindow::_wrap_with_chart(QWidget* measuring_area) {
  auto* outer = new ChartSplitter(this);
  outer->setObjectName(QStringLiteral("chart_splitter"));
  outer->setChildrenCollapsible(false);
  outer->addWidget(measuring_area);

  auto* box = new QGroupBox(QStringLiteral("관리도"), outer);
  box->setObjectName(QStringLiteral("chart_box"));
  box->setFont(style::font(10, true));
  style::set_look(box, "panel");
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(8, 16, 8, 8);
  const AppConfig& cfg = _run.config;
  chart_panel_ = new ChartPanel(_client, cfg.chart_subgroups, cfg.chart_tests, box);
  chart_panel_->setFont(style::font(9));
  lay->addWidget(chart_panel_);
  outer->addWidget(box);
  box->setMinimumWidth(kChartMinWidth);
  outer->setStretchFactor(0, 3);
  outer->setStretchFactor(1, 2);
  return outer;
}

// The run-test alert of the new point, from the chart check_alert just
// reloaded (empty when the chart on screen is another characteristic's).
QString MainWindow::_chart_alert_after_save(const CharRecord& c) const {
  if (!cur_char() || cur_char()->char_id != c.char_id || chart_panel_->char_id() != c.char_id) {
    return {};
  }
  return chart_panel_->newest_point_alert();
}
