#pragma once

#include <QSplitter>

class InputArea;

// The input area above today's history, in a splitter the operator can
// move. Until the operator moves it, the divider leaves the input area the
// height its layout needs (no scrolling) where the window is high enough
// for that and the history's smallest height, and otherwise divides the
// height 420 : 220; fit() places it again after a new layout.
// Threads: the UI thread.
class MeasuringSplitter : public QSplitter {
 public:
  MeasuringSplitter(InputArea* input, QWidget* history, QWidget* parent);

  // Places the divider by the rule above (not once the operator moved it).
  void fit();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  InputArea* input_;
  QWidget* history_;
  bool moved_by_operator_ = false;
};
