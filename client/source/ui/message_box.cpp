#include "ui/message_box.h"

#include <QMessageBox>
#include <QPointer>

namespace message_box {
namespace {

// The button the box was answered with; kGone when it went with its parent.
constexpr int kGone = -1;

int show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  // On the heap: a parent that goes while the box waits (a window closed by
  // an answer that came meanwhile) takes the box with it, and the box
  // counts as answered with no button.
  QPointer<QMessageBox> box = new QMessageBox(icon, title, text, buttons, parent);
  box->setDefaultButton(default_button);
  const int answer = box->exec();
  if (box.isNull()) {
    return kGone;
  }
  delete box.data();
  return answer;
}

}  // namespace

void critical(QWidget* parent, const QString& title, const QString& text) {
  show(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void warning(QWidget* parent, const QString& title, const QString& text) {
  show(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool warning_seen(QWidget* parent, const QString& title, const QString& text) {
  return show(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok) != kGone;
}

void information(QWidget* parent, const QString& title, const QString& text) {
  show(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool question(QWidget* parent, const QString& title, const QString& text) {
  // No is the default button, so pressing Enter without choosing answers false.
  return show(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
              QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace message_box
