// The start-up benchmark's yardstick: a bare Qt Widgets window, started the
// same way as the client (same platform, same environment).
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("bare window"));
  window.resize(400, 300);
  window.show();
  return app.exec();
}
