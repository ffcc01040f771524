#pragma once

#include <QScrollArea>

// The scroll area around the main window's input container. The grids keep
// their rows' heights, so when the window or the space beside the
// cause-and-action form is lower than the input layout, the layout scrolls
// instead of pressing its rows onto each other; whenever the view or the
// layout changes height, the layout's alert line (the latest verdict, the
// next row's prompt) is brought back into view.
//
// Threads: the UI thread.
class InputScroll : public QScrollArea {
  Q_OBJECT

 public:
  explicit InputScroll(QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _show_alert();
};
