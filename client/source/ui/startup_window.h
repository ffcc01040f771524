#pragma once

#include <QMainWindow>

// The first window after a successful start-up: names the program and the
// connection route that start-up chose.
class StartupWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit StartupWindow(const QString& connection_message, QWidget* parent = nullptr);
};
