#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>

// Answers the modal message boxes that code under test opens, in order,
// and records what they said. Polls QApplication::activeModalWidget(), so
// it works for boxes opened inside nested event loops.
class ModalAnswerer : public QObject {
  Q_OBJECT

 public:
  struct Seen {
    QMessageBox::Icon icon;
    QString title;
    QString text;
  };

  // Each box is answered with the next button of answers; when they run
  // out, with the box's default button (or its escape button).
  explicit ModalAnswerer(std::deque<QMessageBox::StandardButton> answers = {});
  // Each box is answered with the button whose text comes next (for boxes
  // with buttons of their own).
  struct ButtonTexts {
    std::deque<QString> texts;
  };
  explicit ModalAnswerer(ButtonTexts button_texts);

  const QList<Seen>& seen() const { return seen_; }

 private:
  void poll();

  std::deque<QMessageBox::StandardButton> answers_;
  std::deque<QString> texts_;
  QList<Seen> seen_;
  QTimer timer_;
};
