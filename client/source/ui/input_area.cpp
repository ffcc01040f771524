/*
 * Swaps the content of the scrolled input container between a hint and an input layout. Both ways
 * go through _reset_input_container, which ends the old run, discards the old container and leaves
 * a new one in container_ and input_lay for the caller to fill. The constructor ends with the
 * hint, so container_ is set before needed_height can read it.
 */
#include "ui/input_area.h"

#include "ui/input_layout.h"
#include "ui/input_scroll.h"
#include "ui/style.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString kInputHint = QStringLiteral("③ 특성명을 선택하면 입력 화면이 나타납니다.");

}  // namespace

InputArea::InputArea(QWidget* below, QWidget* parent) : QFrame(parent), below_(below) {
  setObjectName(QStringLiteral("input_frame"));
  auto* frame_lay = new QVBoxLayout(this);
  frame_lay->setContentsMargins(1, 1, 1, 1);
  frame_lay->setSpacing(0);
  // Below the input layout's height the input area scrolls (InputScroll).
  scroll_ = new InputScroll(this);
  frame_lay->addWidget(scroll_, 1);
  frame_lay->addWidget(below);
  show_hint();
}

// For example, a container hint of 300 and a visible lower widget of 120 give 1 + 1 + 300 + 120 =
// 422 when neither frame adds a border.
int InputArea::needed_height() const {
  const QMargins m = contentsMargins() + layout()->contentsMargins();
  int h = m.top() + m.bottom() + 2 * scroll_->frameWidth() + container_->sizeHint().height();
  if (below_->isVisible()) {
    h += layout()->spacing() + below_->sizeHint().height();
  }
  return h;
}

void InputArea::end_run() {
  if (layout_) {
    layout_->end_run();
  }
}

void InputArea::_reset_input_container() {
  // The old layout's run ends before its widgets go, so no timer or reader
  // of it reaches them afterwards.
  end_run();
  // Cleared by hand: the old layout lives on until its deferred deletion, and the QPointer would
  // still point to it.
  layout_ = nullptr;
  // Taken out first because setWidget deletes the widget it replaces at once, which could destroy
  // a layout whose own signal led here.
  if (QWidget* old = scroll_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  container_ = new QWidget();
  container_->setObjectName(QStringLiteral("input_container"));
  container_->setAttribute(Qt::WA_StyledBackground);
  input_lay = new QVBoxLayout(container_);
  input_lay->setContentsMargins(16, 14, 16, 14);
  // Above the cause-and-action form.
  scroll_->setWidget(container_);
}

void InputArea::show_hint() {
  _reset_input_container();
  auto* hint = style::label(kInputHint, false, 11, QStringLiteral("#aaa"), container_);
  hint->setObjectName(QStringLiteral("lbl_input_hint"));
  hint->setAlignment(Qt::AlignCenter);
  input_lay->addWidget(hint);
}

void InputArea::show_layout(const std::function<InputLayout*(QWidget* container)>& create) {
  _reset_input_container();
  layout_ = create(container_);
  input_lay->addWidget(layout_);
}
