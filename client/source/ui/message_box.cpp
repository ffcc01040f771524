/*
 * Builds a box on the stack, runs it modally and returns once it is answered. exec() runs its own
 * event loop, so timers, answers and other signals are handled while the box is open; a caller
 * must recheck afterwards what they may have changed.
 */
#include "ui/message_box.h"

#include <QMessageBox>

namespace message_box {
namespace {

int show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setDefaultButton(default_button);
  return box.exec();
}

}  // namespace

void critical(QWidget* parent, const QString& title, const QString& text) {
  show(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void warning(QWidget* parent, const QString& title, const QString& text) {
  show(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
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
