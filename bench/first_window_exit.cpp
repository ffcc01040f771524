// Loaded into a GUI program with LD_PRELOAD by the start-up benchmark: ends
// the program right after its first window has been shown and painted, so
// that the whole process, from exec to exit, is the cost of its start-up.
//
// Settings, from the environment:
//   SPC_FIRST_WINDOW_CLASS  only a top-level widget of this class counts (the
//                           client shows a small progress window before its
//                           login window)
//   SPC_FIRST_WINDOW_FILE   the class of the window that counted is written there
//   SPC_IDLE_RSS_FILE       the program idles for a second after that paint,
//                           then its resident memory (kB) is written there
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace {

void write_file(const QString& path, const QByteArray& text) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) {
    f.write(text);
  }
}

// VmRSS of this process in kB, or an empty text.
QByteArray resident_kb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) {
    return {};
  }
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      return line.mid(6).trimmed().split(' ').value(0);
    }
  }
  return {};
}

class FirstExposeQuits : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Expose || done_) {
      return false;
    }
    auto* window = qobject_cast<QWindow*>(watched);
    if (window == nullptr || !window->isTopLevel()) {
      return false;
    }
    const QWidget* widget = widget_of(window);
    const QByteArray wanted = qgetenv("SPC_FIRST_WINDOW_CLASS");
    if (!wanted.isEmpty() && (widget == nullptr || !widget->inherits(wanted.constData()))) {
      return false;
    }
    done_ = true;
    const QString seen = qEnvironmentVariable("SPC_FIRST_WINDOW_FILE");
    if (!seen.isEmpty()) {
      write_file(seen, widget != nullptr ? QByteArray(widget->metaObject()->className()) : QByteArray("QWindow"));
    }
    const QString rss = qEnvironmentVariable("SPC_IDLE_RSS_FILE");
    if (!rss.isEmpty()) {
      QTimer::singleShot(1000, QCoreApplication::instance(), [rss] {
        write_file(rss, resident_kb());
        std::_Exit(0);
      });
      return false;
    }
    // Queued: the window paints while this expose event is handled. The
    // process then ends at once, tearing nothing down (modal boxes
    // included): what is timed is the way to the first painted window.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { std::_Exit(0); }, Qt::QueuedConnection);
    return false;
  }

 private:
  static const QWidget* widget_of(const QWindow* window) {
    for (const QWidget* w : QApplication::topLevelWidgets()) {
      if (w->windowHandle() == window) {
        return w;
      }
    }
    return nullptr;
  }

  bool done_ = false;
};

void install() {
  QCoreApplication* app = QCoreApplication::instance();
  app->installEventFilter(new FirstExposeQuits(app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
