#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>

class InputLayout;
class InputScroll;
class QVBoxLayout;

// The main window's input area, a panel of its own: a frame holding the
// scrolled container in which the input layout of the chosen
// characteristic and mode is built (or the hint to choose one), and below
// it the widget given (the cause-and-action form). The container scrolls
// when the frame is lower than it (InputScroll). Each new layout or hint
// ends the run of the one before and replaces its container. UI thread
// only.
class InputArea : public QFrame {
  Q_OBJECT

 public:
  // below: placed under the scrolled container, the frame's from then on.
  InputArea(QWidget* below, QWidget* parent);

  // The layout on screen, or null while the area shows the hint.
  InputLayout* input_layout() const { return layout_; }

  // "③ 특성명을 선택하면 입력 화면이 나타납니다." in place of any layout.
  void show_hint();
  // The layout create builds in the container it is given, in place of the
  // one before.
  void show_layout(const std::function<InputLayout*(QWidget* container)>& create);
  // The layout's run ends (its timers and reader stop reaching it).
  void end_run();
  // The height at which nothing of the area scrolls: the layout or hint,
  // and the widget below it when it is shown.
  int needed_height() const;

 private:
  // A new empty container in place of the old one, whose run ended.
  void _reset_input_container();

  QWidget* below_ = nullptr;
  InputScroll* scroll_ = nullptr;
  QWidget* container_ = nullptr;
  QVBoxLayout* input_lay = nullptr;
  QPointer<InputLayout> layout_;
};
