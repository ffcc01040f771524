/*
 * Keeps the input layout's alert line in view when the scroll area or its content is resized. Both
 * paths let QScrollArea do its own work first, so _show_alert scrolls with up-to-date ranges.
 */
#include "ui/input_scroll.h"

#include "ui/input_layout.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>

InputScroll::InputScroll(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("input_scroll"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

bool InputScroll::eventFilter(QObject* watched, QEvent* event) {
  const bool done = QScrollArea::eventFilter(watched, event);  // the scroll bars follow the layout first
  // QScrollArea installs itself as event filter on its widget, so the container's resizes arrive
  // here without further set-up.
  if (watched == widget() && event->type() == QEvent::Resize) {
    _show_alert();
  }
  return done;
}

void InputScroll::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  _show_alert();
}

void InputScroll::_show_alert() {
  if (widget() == nullptr) {
    return;
  }
  // Null while the container holds just the hint.
  const auto* layout = widget()->findChild<InputLayout*>();
  QLabel* alert = layout != nullptr ? layout->alert_label() : nullptr;
  if (alert != nullptr && alert->isVisible() && !alert->text().isEmpty()) {
    ensureWidgetVisible(alert, 0, 8);
  }
}
