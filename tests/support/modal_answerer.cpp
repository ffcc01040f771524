/*
 * Answers message boxes from a 20 ms timer, which keeps firing inside a box's own event loop. Each
 * poll handles at most one visible box: it records the box, picks a button from the queued answers
 * or texts, and clicks it.
 */
#include "support/modal_answerer.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>

ModalAnswerer::ModalAnswerer(std::deque<QMessageBox::StandardButton> answers)
    : answers_(std::move(answers)) {
  connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
  timer_.start(20);
}

ModalAnswerer::ModalAnswerer(ButtonTexts button_texts) : texts_(std::move(button_texts.texts)) {
  connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
  timer_.start(20);
}

void ModalAnswerer::poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) {
    return;
  }
  seen_.append({box->icon(), box->windowTitle(), box->text()});
  QAbstractButton* button = nullptr;
  if (!answers_.empty()) {
    button = box->button(answers_.front());
    // The answer is used up even if the box has no such button; the default button is then tried,
    // then the escape button.
    answers_.pop_front();
  } else if (!texts_.empty()) {
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == texts_.front()) {
        button = b;
      }
    }
    texts_.pop_front();
  }
  if (button == nullptr) {
    button = box->defaultButton();
  }
  if (button == nullptr) {
    button = box->escapeButton();
  }
  if (button != nullptr) {
    button->click();
  } else {
    box->done(0);
  }
}
