// Loaded into a GUI program with LD_PRELOAD by the start-up benchmark: ends
// the program right after its first window has been shown and painted, so
// that the whole process, from exec to exit, is the cost of its start-up.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace {

class FirstExposeQuits : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && !done_) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window != nullptr && window->isTopLevel()) {
        done_ = true;
        report();
        // Queued: the window paints while this expose event is handled.
        // The process then ends at once, tearing nothing down (modal boxes
        // included): what is timed is the way to the first painted window.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { std::_Exit(0); }, Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  // With SPC_FIRST_WINDOW_FILE set, writes the class of each shown
  // top-level widget there, so the benchmark can check which window it timed.
  static void report() {
    const QString path = qEnvironmentVariable("SPC_FIRST_WINDOW_FILE");
    if (path.isEmpty()) {
      return;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
      return;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) {
        f.write(w->metaObject()->className());
        f.write("\n");
      }
    }
  }

  bool done_ = false;
};

void install() {
  QCoreApplication* app = QCoreApplication::instance();
  app->installEventFilter(new FirstExposeQuits(app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
