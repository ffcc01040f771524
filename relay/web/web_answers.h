#pragma once

#include "relay/http_exchange.h"

#include <QString>

#include <string>

// The answers and request fields every web page uses.
namespace web_answers {

// A page.
HttpAnswer html(int status, const QString& text);
// A refusal with its status and a line of text, nothing else.
HttpAnswer plain(int status, const QString& text);
// 303 to location.
HttpAnswer see_other(const QString& location);

// A Set-Cookie value for a cookie of this listener (secure, HTTP only,
// same site); max_age 0 removes it.
std::string cookie_header(const char* name, const QString& value, qint64 max_age);
// The value of a cookie the request carries; empty when absent.
QString cookie(const HttpRequest& r, const char* name);
// A post from a page of this listener: the browser names the origin, and
// it is the host the request was sent to.
bool same_origin(const HttpRequest& r);

}  // namespace web_answers
