/*
 * Shows a small window while a worker thread finds out which route reaches the data, and hands
 * that decision back to the caller. decide() builds the window on the caller's thread and runs a
 * local event loop there to keep it painting. The probe fills a shared decision and then posts a
 * quit to that loop. The decision is read only after the thread is joined, so it needs no lock.
 */
#include "ui/connecting_window.h"

#include "base/log.h"
#include "configuration/app_config.h"
#include "base/app_version.h"
#include "store/relay_endpoint.h"
#include "ui/style.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>
#include <thread>
#include <utility>

namespace {

// A thread that is joined however the scope that owns it ends.
class JoiningThread {
 public:
  explicit JoiningThread(std::function<void()> run) : thread_(std::move(run)) {}
  // join() blocks until run returns, so whatever run captures by reference must be declared before
  // this object.
  ~JoiningThread() { thread_.join(); }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;

 private:
  std::thread thread_;
};

// Where the direct route leads, without credentials.
QString database_target(const DatabaseConfig& db) {
  switch (db.engine) {
    case Engine::Sqlite:
      return QFileInfo(db.path).fileName();
    case Engine::PostgreSql:
      return QStringLiteral("%1:%2/%3").arg(db.server, db.port, db.database);
    // The server, port and database are filled in one pass, giving for example db1:5432/spc; a SQL
    // Server target leaves out the port and reads db1/spc.
    case Engine::MsSql:
      break;
  }
  return QStringLiteral("%1/%2").arg(db.server, db.database);
}

}  // namespace

ConnectingWindow::ConnectingWindow(const AppConfig& cfg, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("connecting_window"));
  setWindowTitle(
      QStringLiteral("Veltra SPC 작업자 입력 v%1").arg(QLatin1String(app_version::TEXT)));
  // A QWidget subclass paints a style sheet background only with this attribute set.
  setAttribute(Qt::WA_StyledBackground);

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(30, 24, 30, 24);
  lay->setSpacing(10);

  auto* title = style::label(QStringLiteral("서버에 연결하는 중…"), true, 12, QStringLiteral("#0073b7"), this);
  title->setObjectName(QStringLiteral("lbl_connecting"));
  lay->addWidget(title);

  QStringList routes{
      QStringLiteral("내부망 DB 직접 연결: %1").arg(database_target(cfg.db))};
  const RelayEndpoint relay = RelayEndpoint::from(cfg);
  if (relay.configured()) {
    routes.append(QStringLiteral("외부망 API 중계: %1").arg(relay.url));
  }
  auto* route_label = style::label(routes.join(QLatin1Char('\n')), false, 10, QStringLiteral("#444"), this);
  route_label->setObjectName(QStringLiteral("lbl_route"));
  route_label->setTextInteractionFlags(Qt::NoTextInteraction);
  lay->addWidget(route_label);

  setMinimumWidth(360);
}

void ConnectingWindow::closeEvent(QCloseEvent* event) {
  // The probe's thread cannot be abandoned; its time-outs end it.
  event->ignore();
}

route::Decision ConnectingWindow::decide(const AppConfig& cfg) {
  ConnectingWindow window(cfg);
  window.show();
  qCDebug(lc_ui) << "connection test started";
  QElapsedTimer took;
  took.start();
  route::Decision decision;
  QEventLoop loop;
  {
    const JoiningThread probe([&decision, &loop, &cfg] {
      decision = route::decide(cfg);
      // Queued, so the quit runs on the loop's own thread; if the probe finishes before exec()
      // starts, the event waits, whereas a direct quit() would be lost and exec() would not
      // return.
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
  }
  qCDebug(lc_ui).noquote() << "connection test took" << took.elapsed() << "ms:" << decision.message;
  return decision;
}
