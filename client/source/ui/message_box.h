#pragma once

#include <QString>

class QWidget;

// Every message box of the program goes through here, so that the look is
// the same everywhere and widget tests can find and answer the boxes (they
// are ordinary modal QMessageBox dialogs). A box whose parent is deleted
// while it waits closes with it (a question then counts as No).
namespace message_box {

void critical(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
// warning, telling whether the operator closed it (false: it went with its
// parent first).
bool warning_seen(QWidget* parent, const QString& title, const QString& text);
void information(QWidget* parent, const QString& title, const QString& text);
// Yes/No question; true for Yes.
bool question(QWidget* parent, const QString& title, const QString& text);

}  // namespace message_box
