/*
 * Builds the small HTTP answers that the web pages return, and reads from a request a named cookie
 * and whether a post came from the listener's own origin. The functions share no state, so they
 * may be called in any order.
 */
#include "relay/web/web_answers.h"

#include <QStringList>

namespace web_answers {

HttpAnswer html(int status, const QString& text) {
  HttpAnswer a;
  a.status = status;
  a.body = text.toStdString();
  return a;
}

HttpAnswer plain(int status, const QString& text) {
  HttpAnswer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  a.body = text.toStdString();
  return a;
}

HttpAnswer see_other(const QString& location) {
  HttpAnswer a;
  a.status = 303;
  a.content_type = "text/plain; charset=utf-8";
  a.headers.emplace_back("Location", location.toStdString());
  return a;
}

std::string cookie_header(const char* name, const QString& value, qint64 max_age) {
  return QStringLiteral("%1=%2; Max-Age=%3; Path=/; Secure; HttpOnly; SameSite=Strict")
      .arg(QLatin1String(name), value)
      .arg(max_age)
      .toStdString();
}

QString cookie(const HttpRequest& r, const char* name) {
  const QString all = QString::fromStdString(r.cookie);
  for (const QString& part : all.split(QLatin1Char(';'))) {
    const QString p = part.trimmed();
    const qsizetype eq = p.indexOf(QLatin1Char('='));
    // The split is at the first '=', so a part "a=b=c" gives the value "b=c"; eq > 0 skips parts
    // without a name or without '='.
    if (eq > 0 && p.left(eq) == QLatin1String(name)) {
      return p.mid(eq + 1);
    }
  }
  return QString();
}

bool same_origin(const HttpRequest& r) {
  // A request without an Origin or a Host counts as foreign.
  return !r.origin.empty() && !r.host.empty() && r.origin == "https://" + r.host;
}

}  // namespace web_answers
