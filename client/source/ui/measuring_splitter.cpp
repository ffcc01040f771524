/*
 * Places the divider on each resize and fit() call until the first splitterMoved signal;
 * setSizes() does not emit that signal, so the code's own moves never count as the operator's.
 */
#include "ui/measuring_splitter.h"

#include "ui/input_area.h"
#include "ui/input_layout.h"

#include <algorithm>

MeasuringSplitter::MeasuringSplitter(InputArea* input, QWidget* history, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), input_(input), history_(history) {
  setChildrenCollapsible(false);
  addWidget(input);
  addWidget(history);
  setSizes({420, 220});
  connect(this, &QSplitter::splitterMoved, this, [this] { moved_by_operator_ = true; });
}

void MeasuringSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  fit();
}

void MeasuringSplitter::fit() {
  if (moved_by_operator_) {
    return;
  }
  const int total = height() - handleWidth();
  const int history_min = std::max(history_->minimumSizeHint().height(), history_->minimumHeight());
  if (total <= history_min) {
    return;
  }
  const int by_share = total * 420 / 640;
  // With total 640, history_min 100 and 500 needed, the share is 420 and the input gets 500.
  const int input = std::max(by_share, std::min(input_->needed_height(), total - history_min));
  setSizes({input, total - input});
}
