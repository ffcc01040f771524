/*
 * Runs a headless Chromium as a child process and drives it over its DevTools WebSocket. The
 * constructor starts the browser, connects to it and attaches to a new tab; after that every
 * action is a JSON command passed to send(), which reads until the matching reply arrives. Events
 * met while waiting for a reply are queued in events_, and the waiting methods look there before
 * reading the socket again. Nothing reads in the background, so events are collected only while
 * some call is reading, and calls must follow one another rather than overlap.
 */
#include "support/cdp_browser.h"

#include "base/spc_error.h"
#include "support/child_guard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// ws is built on ioc, so ioc has to be declared first: it is then constructed before the stream
// and destroyed after it.
struct CdpBrowser::Socket {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
};

namespace {

// Limits each single read in send(), not the whole command: every event that arrives starts a new
// 30 seconds.
constexpr int kCommandTimeoutMs = 30000;

}  // namespace

QString CdpBrowser::program() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

CdpBrowser::CdpBrowser(const QString& download_dir) : download_dir_(download_dir) {
  const QString exe = program();
  if (exe.isEmpty()) {
    throw SpcError(QStringLiteral("chromium is not installed (scripts/install-deps)"));
  }
  // Merging sends stderr to the log file as well. Both settings take effect at start(), so they
  // must come before it.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  end_with_parent(process_);
  process_.setStandardOutputFile(profile_.filePath(QStringLiteral("chromium.log")));
  // Port 0 lets Chromium choose a free port, so instances do not collide; the choice is read back
  // from the profile directory given here.
  process_.start(exe, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                       QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                       QStringLiteral("--disable-extensions"), QStringLiteral("--disable-background-networking"),
                       QStringLiteral("--ignore-certificate-errors"), QStringLiteral("--hide-scrollbars"),
                       QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--window-size=1366,768"),
                       // A desktop with a mouse (hover, a fine pointer), as the
                       // pages' users have: headless Chromium has none of its own.
                       QStringLiteral("--blink-settings=primaryHoverType=2,availableHoverTypes=2,"
                                      "primaryPointerType=4,availablePointerTypes=4"),
                       QStringLiteral("--user-data-dir=") + profile_.filePath(QStringLiteral("profile")),
                       QStringLiteral("about:blank")});
  if (!process_.waitForStarted(10000)) {
    throw SpcError(QStringLiteral("chromium did not start"));
  }
  // Chromium names its port and the browser's WebSocket path in this file.
  const QString port_file = profile_.filePath(QStringLiteral("profile/DevToolsActivePort"));
  QElapsedTimer t;
  t.start();
  QStringList lines;
  // The file appears some time after the process starts and may be caught half written, so it is
  // reread every 50 ms until it has both lines: the port, then the path.
  while (t.elapsed() < 20000) {
    QFile f(port_file);
    if (f.open(QIODevice::ReadOnly)) {
      lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      if (lines.size() >= 2) {
        break;
      }
    }
    QThread::msleep(50);
  }
  if (lines.size() < 2) {
    throw SpcError(QStringLiteral("chromium did not open its DevTools port"));
  }
  socket_ = std::make_unique<Socket>();
  beast::get_lowest_layer(socket_->ws).connect(
      net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(lines[0].toInt())));
  // A screenshot arrives as base64 inside one message, which can exceed Beast's default limit.
  socket_->ws.read_message_max(64 * 1024 * 1024);
  socket_->ws.handshake("127.0.0.1:" + lines[0].toStdString(), lines[1].trimmed().toStdString());

  // With "flatten" the tab's messages travel on this same socket, told apart by their sessionId.
  // Until session_ is set below, send() can only address the browser.
  const QJsonObject target =
      send(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}}, true);
  const QJsonObject attached =
      send(QStringLiteral("Target.attachToTarget"),
           {{QStringLiteral("targetId"), target.value(QStringLiteral("targetId"))}, {QStringLiteral("flatten"), true}},
           true);
  session_ = attached.value(QStringLiteral("sessionId")).toString();
  // Without Page.enable no Page.loadEventFired is sent, and wait_for_load() would time out.
  send(QStringLiteral("Page.enable"));
  send(QStringLiteral("Runtime.enable"));
  // eventsEnabled turns on the download events that wait_for_download() relies on.
  send(QStringLiteral("Browser.setDownloadBehavior"),
       {{QStringLiteral("behavior"), QStringLiteral("allow")},
        {QStringLiteral("downloadPath"), download_dir_},
        {QStringLiteral("eventsEnabled"), true}},
       true);
}

// Asks the browser to close and kills it if it is still running after 5 seconds. Errors are
// swallowed because a destructor must not throw, and the connection may drop before the reply.
CdpBrowser::~CdpBrowser() {
  try {
    if (socket_) {
      send(QStringLiteral("Browser.close"), {}, true);
    }
  } catch (...) {
  }
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

// Reads one message within the time given. The read is asynchronous so that run_for() can bound
// it; text that is not a JSON object comes back as an empty object.
QJsonObject CdpBrowser::read_message(int timeout_ms) {
  beast::flat_buffer buffer;
  bool done = false;
  beast::error_code error;
  socket_->ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
    error = ec;
    done = true;
  });
  // A context that ran out of work stays stopped, and without restart() the next run would return
  // at once.
  socket_->ioc.restart();
  socket_->ioc.run_for(std::chrono::milliseconds(timeout_ms));
  if (!done) {
    // The handler refers to this function's locals, so the cancelled read must be run to its end
    // before the throw destroys them.
    beast::get_lowest_layer(socket_->ws).cancel();
    socket_->ioc.restart();
    socket_->ioc.run();
    throw SpcError(QStringLiteral("chromium did not answer in time"));
  }
  if (error) {
    throw SpcError(QStringLiteral("DevTools connection: %1").arg(QString::fromStdString(error.message())));
  }
  const std::string text = beast::buffers_to_string(buffer.data());
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

QJsonObject CdpBrowser::send(const QString& method, const QJsonObject& params, bool to_browser) {
  const int id = next_id_++;
  QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
  if (!to_browser && !session_.isEmpty()) {
    message.insert(QStringLiteral("sessionId"), session_);
  }
  socket_->ws.text(true);
  socket_->ws.write(net::buffer(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString()));
  for (;;) {
    QJsonObject m = read_message(kCommandTimeoutMs);
    // Events carry no id and read as 0, so a command id must never be 0. A reply to some other
    // command is dropped.
    if (m.value(QStringLiteral("id")).toInt() == id) {
      if (m.contains(QStringLiteral("error"))) {
        throw SpcError(QStringLiteral("%1: %2").arg(
            method, QString::fromUtf8(QJsonDocument(m.value(QStringLiteral("error")).toObject()).toJson())));
      }
      return m.value(QStringLiteral("result")).toObject();
    }
    if (m.contains(QStringLiteral("method"))) {
      events_.push_back(std::move(m));
    }
  }
}

// Returns the first queued or newly read event of this name. The queue is searched before the
// clock is checked, so an event already received counts even when time is up.
QJsonObject CdpBrowser::wait_event(const QString& method, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->value(QStringLiteral("method")).toString() == method) {
        QJsonObject e = *it;
        // Drops the match and everything older: from A, load, B a wait for load leaves B. The
        // event is copied first because erase destroys it.
        events_.erase(events_.begin(), it + 1);
        return e;
      }
    }
    events_.clear();
    // Only the remaining time is passed on, so unrelated events do not extend the wait: after 3500
    // of 10000 ms, 6500 are left.
    const int left = timeout_ms - static_cast<int>(t.elapsed());
    if (left <= 0) {
      throw SpcError(QStringLiteral("no %1 within %2 ms").arg(method).arg(timeout_ms));
    }
    QJsonObject m = read_message(left);
    if (m.contains(QStringLiteral("method"))) {
      events_.push_back(std::move(m));
    }
  }
}

void CdpBrowser::wait_for_load(int timeout_ms) { wait_event(QStringLiteral("Page.loadEventFired"), timeout_ms); }

void CdpBrowser::navigate(const QString& url) {
  // A load event left from an earlier page would end the wait at once. Clearing must precede the
  // command, since the new event may be queued while send() awaits its reply.
  events_.clear();
  send(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
  wait_for_load();
}

QJsonValue CdpBrowser::evaluate(const QString& expression) {
  const QJsonObject r = send(QStringLiteral("Runtime.evaluate"),
                             {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}});
  // A script that throws still gets a successful reply, so send() does not notice it.
  if (r.contains(QStringLiteral("exceptionDetails"))) {
    throw SpcError(QStringLiteral("evaluate %1: %2").arg(
        expression, QString::fromUtf8(QJsonDocument(r.value(QStringLiteral("exceptionDetails")).toObject()).toJson())));
  }
  return r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

// The click must lead to a page load, otherwise the wait times out.
void CdpBrowser::click_and_wait(const QString& selector) {
  events_.clear();
  // The selector is written as a one-element JSON array and stripped of its brackets, which leaves
  // a quoted, escaped JavaScript string: a[id="x"] becomes "a[id=\"x\"]".
  const QJsonValue found = evaluate(
      QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return false; e.click(); return true; })()")
          .arg(QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
  if (!found.toBool()) {
    throw SpcError(QStringLiteral("no element %1 on %2").arg(selector, url()));
  }
  wait_for_load();
}

QString CdpBrowser::url() { return evaluate(QStringLiteral("location.href")).toString(); }

QString CdpBrowser::text() { return evaluate(QStringLiteral("document.body ? document.body.innerText : ''")).toString(); }

namespace {

// A scale factor of 1 makes one CSS pixel one image pixel.
QJsonObject screen(int width, int height, bool mobile) {
  return {{QStringLiteral("width"), width},
          {QStringLiteral("height"), height},
          {QStringLiteral("deviceScaleFactor"), 1},
          {QStringLiteral("mobile"), mobile}};
}

}  // namespace

// The size stays in force for later calls, until the next override.
QByteArray CdpBrowser::screenshot(int width, int height) {
  send(QStringLiteral("Emulation.setDeviceMetricsOverride"), screen(width, height, false));
  return capture();
}

// Follow this with capture(), not screenshot(), which would switch the mobile setting off again.
void CdpBrowser::phone(int width, int height) {
  send(QStringLiteral("Emulation.setDeviceMetricsOverride"), screen(width, height, true));
  send(QStringLiteral("Emulation.setTouchEmulationEnabled"),
       {{QStringLiteral("enabled"), true}, {QStringLiteral("maxTouchPoints"), 5}});
}

QByteArray CdpBrowser::capture() {
  const QJsonObject r = send(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
  return QByteArray::fromBase64(r.value(QStringLiteral("data")).toString().toLatin1());
}

// Takes events in order until a download completes and returns the saved file's path. Other events
// met on the way, page loads included, are discarded.
QString CdpBrowser::wait_for_download(int timeout_ms) {
  QElapsedTimer t;
  t.start();
  QString guid;
  QString name;
  for (;;) {
    const int left = timeout_ms - static_cast<int>(t.elapsed());
    if (left <= 0) {
      throw SpcError(QStringLiteral("no download finished"));
    }
    QJsonObject e;
    if (!events_.empty()) {
      e = events_.front();
      events_.pop_front();
    } else {
      e = read_message(left);
    }
    const QString method = e.value(QStringLiteral("method")).toString();
    const QJsonObject p = e.value(QStringLiteral("params")).toObject();
    // The latest download to begin is the one followed. If its begin event was cleared earlier,
    // guid is empty and the first completed download is accepted.
    if (method == QLatin1String("Browser.downloadWillBegin")) {
      guid = p.value(QStringLiteral("guid")).toString();
      name = p.value(QStringLiteral("suggestedFilename")).toString();
    } else if (method == QLatin1String("Browser.downloadProgress") &&
               p.value(QStringLiteral("state")).toString() == QLatin1String("completed") &&
               (guid.isEmpty() || p.value(QStringLiteral("guid")).toString() == guid)) {
      // Saved under its guid, or under the suggested name (newer Chromium).
      const QString by_guid = QDir(download_dir_).filePath(p.value(QStringLiteral("guid")).toString());
      return QFile::exists(by_guid) ? by_guid : QDir(download_dir_).filePath(name);
    } else if (method == QLatin1String("Browser.downloadProgress") &&
               p.value(QStringLiteral("state")).toString() == QLatin1String("canceled")) {
      throw SpcError(QStringLiteral("download canceled"));
    }
  }
}
