/*
 * Builds a small fixed layout from top to bottom: the program name, the connection message and, in
 * test mode, a badge. All of it is done in the constructor, and nothing is updated afterwards.
 */
#include "ui/startup_window.h"

#include "core/db_manager.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

StartupWindow::StartupWindow(const QString& connection_message, QWidget* parent)
    : QMainWindow(parent) {
  setWindowTitle(QApplication::applicationName());
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* title = new QLabel(QApplication::applicationName(), central);
  QFont f = title->font();
  f.setPointSize(16);
  f.setBold(true);
  title->setFont(f);
  layout->addWidget(title);
  layout->addWidget(new QLabel(connection_message, central));
  // Test mode is read once here, so a later change would not show.
  if (db_manager::TEST_MODE()) {
    auto* badge = new QLabel(QStringLiteral("TEST MODE"), central);
    badge->setStyleSheet(QStringLiteral(
        "background:#f59e0b;color:white;font-weight:bold;padding:2px 8px;border-radius:4px;"));
    layout->addWidget(badge, 0, Qt::AlignLeft);
  }
  // Takes up the spare height, keeping the texts at the top.
  layout->addStretch();
  setCentralWidget(central);
  resize(640, 240);
}
