/*
 * Signs administrators in and out and guards the other pages. check_sign_in() tests origin, form,
 * form token and input before it counts an attempt, then checks the password, the administrator
 * right and a due password change; a session is opened only when all of them pass. signed_in()
 * wraps a page so that it runs with a valid session and receives a Visit, and otherwise redirects
 * to the form. The handlers share a const context; what lasts between requests is in the cookies
 * and the session tables.
 */
#include "relay/web/web_sign_in.h"

#include "relay/form_body.h"
#include "relay/pin_hash.h"
#include "relay/web/web_answers.h"
#include "relay/web/web_html.h"

#include "store/field_widths.h"
#include "store/sql_store.h"

#include <QDateTime>
#include <QUrl>

namespace web_sign_in {

namespace {

using web_answers::cookie;
using web_answers::cookie_header;
using web_answers::plain;
using web_answers::see_other;
using web_html::esc;

// The three values go in with one arg() call, which does not look for markers in inserted text: a
// user id of "%3" stays as typed and does not draw in the error.
QString sign_in_page(const QString& form_token, const QString& user_id, const QString& error) {
  QString body = QStringLiteral("<form class=\"login\" method=\"post\" action=\"/login\">"
                                "<h1>Veltra SPC 품질 현황</h1>"
                                "<p class=\"note\">관리자 계정으로 로그인하세요.</p>"
                                "<input type=\"hidden\" name=\"form_token\" value=\"%1\">"
                                "<label for=\"user_id\">아이디</label>"
                                "<input id=\"user_id\" name=\"user_id\" value=\"%2\" autocomplete=\"username\" required autofocus>"
                                "<label for=\"password\">비밀번호</label>"
                                "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
                                "<button type=\"submit\">로그인</button>%3</form>")
                     .arg(esc(form_token), esc(user_id),
                          error.isEmpty() ? QString() : QStringLiteral("<p class=\"error\">%1</p>").arg(esc(error)));
  web_html::Frame f;
  f.title = QStringLiteral("로그인");
  return web_html::page(f, body);
}

// The sign-in form with a fresh token in its field and its cookie.
HttpAnswer sign_in_form(int status, const QString& user_id, const QString& error) {
  // The browser returns this token twice, in the field and in the cookie, and check_sign_in()
  // compares the two. Each form shown replaces the cookie, so a form still open in another tab no
  // longer matches and is answered with 403.
  const QString token = web_sessions::new_token();
  HttpAnswer a = web_answers::html(status, sign_in_page(token, user_id, error));
  a.headers.emplace_back("Set-Cookie", cookie_header(FORM_COOKIE, token, 3600));
  return a;
}

// A handler over the shared context.
template <typename F>
std::shared_ptr<const HttpHandler> over(std::shared_ptr<const WebContext> ctx, F f) {
  // The handler owns a share of the context, so the reference passed to f stays valid during the
  // call.
  return http_function([ctx = std::move(ctx), f = std::move(f)](const HttpRequest& r, KeptConnection* worker) {
    return f(*ctx, r, worker);
  });
}

HttpAnswer show_form(const WebContext& ctx, const HttpRequest& request, KeptConnection* worker) {
  const QString token = cookie(request, SESSION_COOKIE);
  if (!token.isEmpty()) {
    DbConnection conn = ctx.source(worker)(5);
    // A cookie whose session has ended falls through to the form; a visitor who is still signed in
    // goes straight to the overview.
    if (web_sessions::user_of(conn, ctx.sessions, token, ctx.clock())) {
      return see_other(QStringLiteral("/"));
    }
  }
  return sign_in_form(200, QString(), QString());
}

HttpAnswer check_sign_in(const WebContext& ctx, const HttpRequest& request, KeptConnection* worker) {
  if (!web_answers::same_origin(request)) {
    return plain(403, QStringLiteral("다른 사이트에서 보낸 로그인 요청은 받지 않습니다."));
  }
  QString error;
  // Compares the start of the content type, so a charset after it is accepted. Another type leaves
  // the form null and ends in the same 400 as an unreadable body.
  const auto form = QString::fromStdString(request.content_type)
                            .startsWith(QLatin1String("application/x-www-form-urlencoded"))
                        ? form_body::parse(QByteArray::fromStdString(request.body), &error)
                        : std::nullopt;
  if (!form) {
    return plain(400, QStringLiteral("로그인 양식을 읽을 수 없습니다."));
  }
  const QString form_token = form->value(QStringLiteral("form_token"));
  const QString form_cookie = cookie(request, FORM_COOKIE);
  // Both must be present before they are compared: two empty values would be equal and let a post
  // without a token through.
  if (form_token.isEmpty() || form_cookie.isEmpty() ||
      !pin_hash::equal_secret(form_token.toUtf8(), form_cookie.toUtf8())) {
    return plain(403, QStringLiteral("로그인 양식이 만료되었습니다. 로그인 화면을 다시 여세요."));
  }
  const QString user_id = form->value(QStringLiteral("user_id")).trimmed();
  const QString password = form->value(QStringLiteral("password"));
  // Incomplete input is sent back before an attempt is taken, so an empty field does not count
  // towards the lock. The id is trimmed, the password used as typed.
  if (user_id.isEmpty() || password.isEmpty()) {
    return sign_in_form(400, user_id, QStringLiteral("아이디와 비밀번호를 입력하세요."));
  }
  // An id wider than its column cannot belong to an account. It gets the words of a wrong
  // password, and no attempt row is written for it.
  if (!field_widths::too_long(user_id, field_widths::USER_ID).isEmpty()) {
    return sign_in_form(401, QString(), QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다."));
  }
  const qint64 now = ctx.clock();
  const db_manager::ConnectionSource source = ctx.source(worker);
  // Each step lends the worker's connection and gives it back, so that the
  // next one finds it free. The attempt is counted before its password is
  // checked, in one statement: attempts at the same moment cannot slip
  // past the lockout.
  std::optional<qint64> until;
  {
    DbConnection conn = source(5);
    until = web_sessions::take_attempt(conn, ctx.sessions, user_id, now);
  }
  // The fifth wrong password in a row still gets the ordinary refusal, although it has set the
  // lock; this answer starts with the sixth attempt. A lock set at 10:00 shows 10:15, in the
  // relay's local time.
  if (until) {
    return sign_in_form(403, user_id,
                        QStringLiteral("로그인에 %1회 실패하여 잠겼습니다. %2 이후에 다시 시도하세요.")
                            .arg(web_sessions::MAX_FAILURES)
                            .arg(QDateTime::fromSecsSinceEpoch(*until).toString(QStringLiteral("HH:mm"))));
  }
  // The client's own check on the live accounts: one query by id and
  // password digest, so an unknown id costs what a wrong password does. A
  // switched-off account is refused in the very words of a wrong password,
  // so that the answer never tells a right password of an account that
  // cannot sign in. No login time is recorded: that is the station's.
  SqlStore accounts(source, db_manager::table_set(ctx.db, false));
  const DataStore::Login login = accounts.check_password(user_id, password);
  if (!login.ok) {
    return sign_in_form(401, user_id, QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다."));
  }
  DbConnection conn = source(5);
  // Cleared before the right to sign in is looked at: the password was correct, so an operator
  // without administrator rights does not get locked out by repeated tries.
  web_sessions::clear_failures(conn, ctx.sessions, user_id);
  if (login.is_admin != QLatin1String("Y")) {
    return sign_in_form(403, QString(), QStringLiteral("관리자 계정만 로그인할 수 있습니다."));
  }
  // A password another administrator gave (a new account, a reset) is
  // changed at the station first, as the station asks at its login.
  if (login.must_change_password) {
    return sign_in_form(403, QString(),
                        QStringLiteral("비밀번호를 변경해야 합니다. 작업자 프로그램에 로그인해 새 비밀번호를 "
                                       "정한 뒤 다시 로그인하세요."));
  }
  const QString session = web_sessions::open(conn, ctx.sessions, user_id, ctx.web.session_hours, now);
  HttpAnswer a = see_other(QStringLiteral("/"));
  // The cookie lasts as many seconds as the session row, so browser and database drop the session
  // at about the same time.
  a.headers.emplace_back("Set-Cookie", cookie_header(SESSION_COOKIE, session, qint64(ctx.web.session_hours) * 3600));
  a.headers.emplace_back("Set-Cookie", cookie_header(FORM_COOKIE, QString(), 0));
  return a;
}

HttpAnswer end_session(const WebContext& ctx, const HttpRequest& request, KeptConnection* worker) {
  if (!web_answers::same_origin(request)) {
    return plain(403, QStringLiteral("다른 사이트에서 보낸 요청은 받지 않습니다."));
  }
  const QString token = cookie(request, SESSION_COOKIE);
  // Without a cookie there is no row to delete, but the answer is the same redirect, so signing
  // out twice ends at the form as well.
  if (!token.isEmpty()) {
    DbConnection conn = ctx.source(worker)(5);
    web_sessions::close(conn, ctx.sessions, token);
  }
  HttpAnswer a = see_other(QStringLiteral("/login"));
  a.headers.emplace_back("Set-Cookie", cookie_header(SESSION_COOKIE, QString(), 0));
  return a;
}

}  // namespace

std::shared_ptr<const HttpHandler> form(std::shared_ptr<const WebContext> ctx) { return over(std::move(ctx), show_form); }

std::shared_ptr<const HttpHandler> sign_in(std::shared_ptr<const WebContext> ctx) {
  return over(std::move(ctx), check_sign_in);
}

std::shared_ptr<const HttpHandler> sign_out(std::shared_ptr<const WebContext> ctx) {
  return over(std::move(ctx), end_session);
}

std::shared_ptr<const HttpHandler> signed_in(std::shared_ptr<const WebContext> ctx, Page page) {
  return over(std::move(ctx), [page = std::move(page)](const WebContext& c, const HttpRequest& request,
                                                       KeptConnection* worker) {
    const QString token = cookie(request, SESSION_COOKIE);
    std::optional<QString> user;
    {
      // The inner block gives the connection back before the page runs, because the page borrows
      // one through the same worker.
      DbConnection conn = c.source(worker)(5);
      if (!token.isEmpty()) {
        user = web_sessions::user_of(conn, c.sessions, token, c.clock());
      }
    }
    if (!user) {
      HttpAnswer a = see_other(QStringLiteral("/login"));
      // A cookie that no longer names a session is removed, which spares later requests the
      // useless lookup.
      if (!token.isEmpty()) {
        a.headers.emplace_back("Set-Cookie", cookie_header(SESSION_COOKIE, QString(), 0));
      }
      return a;
    }
    const QUrlQuery query(QUrl(QString::fromStdString("https://h" + request.target), QUrl::StrictMode));
    // Only the exact value "test" selects the test tables; a missing or misspelt one shows the
    // live data. The form token is derived anew from the cookie on each visit, so it fits the
    // session without being stored.
    const Visit visit{request, worker, query, query.queryItemValue(QStringLiteral("set")) == QLatin1String("test"),
                      *user, web_sessions::form_token(token)};
    return page(visit);
  });
}

}  // namespace web_sign_in
