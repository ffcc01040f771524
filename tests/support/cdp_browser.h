#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <memory>

// Debian's headless Chromium driven over its DevTools protocol: a browser
// of its own (fresh profile in a temporary folder), one page, commands sent
// over the browser's WebSocket and answered in order. Certificate errors
// are ignored: the tests' relay uses a CA made per run.
//
// Throws SpcError when Chromium is missing or does not come up, and when a
// command fails or is not answered in time. Use from one thread.
class CdpBrowser {
 public:
  // download_dir: where downloads are saved.
  explicit CdpBrowser(const QString& download_dir);
  ~CdpBrowser();
  CdpBrowser(const CdpBrowser&) = delete;
  CdpBrowser& operator=(const CdpBrowser&) = delete;

  // The program found on PATH ("chromium"), or empty.
  static QString program();

  // Loads url and waits for its load event.
  void navigate(const QString& url);
  // Runs expression in the page and returns its value (JSON); an
  // expression that causes a navigation is followed by wait_for_load().
  QJsonValue evaluate(const QString& expression);
  // Clicks the element matching selector and waits for the page it loads.
  void click_and_wait(const QString& selector);
  void wait_for_load(int timeout_ms = 15000);
  // The page's URL and its text.
  QString url();
  QString text();
  // Sets the window size and returns a PNG of the whole viewport.
  QByteArray screenshot(int width, int height);
  // A phone held upright: a mobile viewport of this size and touch input
  // (pages see no hover and a coarse pointer). The viewport goes back to a
  // desktop's with the next screenshot(), the touch input stays: Chromium
  // does not give the mouse back to an open page.
  void phone(int width, int height);
  // A PNG of the viewport as it is set now.
  QByteArray capture();
  // Waits until a download has finished and returns its file path.
  QString wait_for_download(int timeout_ms = 15000);

  // One command of the protocol; to the page unless to_browser.
  QJsonObject send(const QString& method, const QJsonObject& params = {}, bool to_browser = false);

 private:
  QJsonObject read_message(int timeout_ms);
  QJsonObject wait_event(const QString& method, int timeout_ms);

  struct Socket;
  QTemporaryDir profile_;
  QString download_dir_;
  QProcess process_;
  std::unique_ptr<Socket> socket_;
  QString session_;  // the page's session id
  int next_id_ = 1;
  std::deque<QJsonObject> events_;
};
