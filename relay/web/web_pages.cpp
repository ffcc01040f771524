#include "relay/web/web_pages.h"

#include "relay/form_body.h"
#include "relay/pin_hash.h"
#include "relay/web/web_char_page.h"
#include "relay/web/web_html.h"
#include "relay/web/web_overview.h"
#include "relay/web/web_sessions.h"
#include "relay/web/web_studies.h"

#include "base/spc_error.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/field_widths.h"
#include "store/kept_connection.h"
#include "store/sql_store.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

using Answer = RelayServer::PageAnswer;
using Request = RelayServer::PageRequest;
using web_html::esc;

// What one request needs while it runs.
struct Call {
  const Request& request;
  QString path;
  QUrlQuery query;
  bool test_set = false;
  std::optional<QString> user;  // the signed-in user, once known
};

Answer with_headers(Answer a) {
  a.headers.emplace_back("Content-Security-Policy", WebPages::CSP);
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // same-origin, not no-referrer: with no-referrer browsers send "Origin: null"
  // on the sign-in post, and the origin check could not tell it apart.
  a.headers.emplace_back("Referrer-Policy", "same-origin");
  a.headers.emplace_back("Cache-Control", "no-store");
  a.headers.emplace_back("X-Frame-Options", "DENY");
  return a;
}

Answer html(int status, const QString& text) {
  Answer a;
  a.status = status;
  a.body = text.toStdString();
  return a;
}

// A refusal with its status and a line of text, nothing else.
Answer plain(int status, const QString& text) {
  Answer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  a.body = text.toStdString();
  return a;
}

Answer see_other(const QString& location) {
  Answer a;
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

QString cookie(const Request& r, const char* name) {
  const QString all = QString::fromStdString(r.cookie);
  for (const QString& part : all.split(QLatin1Char(';'))) {
    const QString p = part.trimmed();
    const qsizetype eq = p.indexOf(QLatin1Char('='));
    if (eq > 0 && p.left(eq) == QLatin1String(name)) {
      return p.mid(eq + 1);
    }
  }
  return QString();
}

// A post from a page of this listener: the browser names the origin, and
// it is the host the request was sent to.
bool same_origin(const Request& r) {
  return !r.origin.empty() && !r.host.empty() && r.origin == "https://" + r.host;
}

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
Answer sign_in_form(int status, const QString& user_id, const QString& error) {
  const QString token = web_sessions::new_token();
  Answer a = html(status, sign_in_page(token, user_id, error));
  a.headers.emplace_back("Set-Cookie", cookie_header(WebPages::FORM_COOKIE, token, 3600));
  return a;
}

}  // namespace

WebPages::WebPages(const DatabaseConfig& db, const WebConfig& web, Logger log, Clock clock)
    : db_(db), web_(web), log_(std::move(log)), clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] { return QDateTime::currentSecsSinceEpoch(); };
  }
}

RelayServer::PageAnswer WebPages::handle(const Request& request, KeptConnection* worker) const {
  QElapsedTimer timer;
  timer.start();
  const QUrl url(QString::fromStdString("https://h" + request.target), QUrl::StrictMode);
  Call call{request, url.isValid() ? url.path() : QString(), QUrlQuery(url), false, std::nullopt};
  call.test_set = call.query.queryItemValue(QStringLiteral("set")) == QLatin1String("test");
  const bool post = request.method == "POST";

  const auto source = [this, worker](int login_timeout_s) {
    return worker != nullptr ? worker->lend(login_timeout_s) : DbConnection::open(db_, login_timeout_s);
  };
  const qint64 now = clock_();
  const web_sessions::Tables st = web_sessions::tables(db_);
  const QString token = cookie(request, SESSION_COOKIE);

  const auto run = [&]() -> Answer {
    if (!url.isValid()) {
      return plain(400, QStringLiteral("잘못된 주소입니다."));
    }
    // ---- sign-in and sign-out
    if (call.path == QLatin1String("/login")) {
      if (!post) {
        if (!token.isEmpty()) {
          DbConnection conn = source(5);
          if (web_sessions::user_of(conn, st, token, now)) {
            return see_other(QStringLiteral("/"));
          }
        }
        return sign_in_form(200, QString(), QString());
      }
      if (!same_origin(request)) {
        return plain(403, QStringLiteral("다른 사이트에서 보낸 로그인 요청은 받지 않습니다."));
      }
      QString error;
      const auto form = QString::fromStdString(request.content_type)
                                .startsWith(QLatin1String("application/x-www-form-urlencoded"))
                            ? form_body::parse(QByteArray::fromStdString(request.body), &error)
                            : std::nullopt;
      if (!form) {
        return plain(400, QStringLiteral("로그인 양식을 읽을 수 없습니다."));
      }
      const QString form_token = form->value(QStringLiteral("form_token"));
      const QString form_cookie = cookie(request, FORM_COOKIE);
      if (form_token.isEmpty() || form_cookie.isEmpty() ||
          !pin_hash::equal_secret(form_token.toUtf8(), form_cookie.toUtf8())) {
        return plain(403, QStringLiteral("로그인 양식이 만료되었습니다. 로그인 화면을 다시 여세요."));
      }
      const QString user_id = form->value(QStringLiteral("user_id")).trimmed();
      const QString password = form->value(QStringLiteral("password"));
      if (user_id.isEmpty() || password.isEmpty()) {
        return sign_in_form(400, user_id, QStringLiteral("아이디와 비밀번호를 입력하세요."));
      }
      if (!field_widths::too_long(user_id, field_widths::USER_ID).isEmpty()) {
        return sign_in_form(401, QString(), QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다."));
      }
      // Each step lends the worker's connection and gives it back, so that
      // the next one finds it free. The attempt is counted before its
      // password is checked, in one statement: attempts at the same moment
      // cannot slip past the lockout.
      std::optional<qint64> until;
      {
        DbConnection conn = source(5);
        until = web_sessions::take_attempt(conn, st, user_id, now);
      }
      if (until) {
        return sign_in_form(403, user_id,
                            QStringLiteral("로그인에 %1회 실패하여 잠겼습니다. %2 이후에 다시 시도하세요.")
                                .arg(web_sessions::MAX_FAILURES)
                                .arg(QDateTime::fromSecsSinceEpoch(*until).toString(QStringLiteral("HH:mm"))));
      }
      // The client's own check on the live accounts: one query by id and
      // password digest, so an unknown id costs what a wrong password does.
      // A switched-off account is refused in the very words of a wrong
      // password, so that the answer never tells a right password of an
      // account that cannot sign in. No login time is recorded: that is
      // the station's.
      SqlStore accounts(source, db_manager::table_set(db_, false));
      const DataStore::Login login = accounts.check_password(user_id, password);
      if (!login.ok) {
        return sign_in_form(401, user_id, QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다."));
      }
      DbConnection conn = source(5);
      web_sessions::clear_failures(conn, st, user_id);
      if (login.is_admin != QLatin1String("Y")) {
        return sign_in_form(403, QString(), QStringLiteral("관리자 계정만 로그인할 수 있습니다."));
      }
      const QString session = web_sessions::open(conn, st, user_id, web_.session_hours, now);
      Answer a = see_other(QStringLiteral("/"));
      a.headers.emplace_back("Set-Cookie", cookie_header(SESSION_COOKIE, session, qint64(web_.session_hours) * 3600));
      a.headers.emplace_back("Set-Cookie", cookie_header(FORM_COOKIE, QString(), 0));
      return a;
    }
    if (call.path == QLatin1String("/logout")) {
      if (!post) {
        return plain(405, QStringLiteral("로그아웃은 화면의 버튼으로 하세요."));
      }
      if (!same_origin(request)) {
        return plain(403, QStringLiteral("다른 사이트에서 보낸 요청은 받지 않습니다."));
      }
      if (!token.isEmpty()) {
        DbConnection conn = source(5);
        web_sessions::close(conn, st, token);
      }
      Answer a = see_other(QStringLiteral("/login"));
      a.headers.emplace_back("Set-Cookie", cookie_header(SESSION_COOKIE, QString(), 0));
      return a;
    }

    // ---- every other page needs a session
    static const QStringList kPages{QStringLiteral("/"), QStringLiteral("/char"), QStringLiteral("/char.csv"),
                                    QStringLiteral("/studies"), QStringLiteral("/study")};
    if (!kPages.contains(call.path)) {
      return plain(404, QStringLiteral("없는 화면입니다."));
    }
    if (post) {
      return plain(405, QStringLiteral("이 주소는 조회만 합니다."));
    }
    {
      DbConnection conn = source(5);
      if (!token.isEmpty()) {
        call.user = web_sessions::user_of(conn, st, token, now);
      }
    }
    if (!call.user) {
      Answer a = see_other(QStringLiteral("/login"));
      if (!token.isEmpty()) {
        a.headers.emplace_back("Set-Cookie", cookie_header(SESSION_COOKIE, QString(), 0));
      }
      return a;
    }
    web_html::Frame frame;
    frame.user_id = *call.user;
    frame.test_set = call.test_set;
    SqlStore store(source, db_manager::table_set(db_, call.test_set));
    // Optional integer parameter: null when absent or malformed.
    const auto id_param = [&call]() -> std::optional<qint64> {
      bool ok = false;
      const QString text = call.query.queryItemValue(QStringLiteral("id"));
      const qint64 id = text.toLongLong(&ok);
      if (!ok || id < 1 || text.size() > 12 || text.startsWith(QLatin1Char('+'))) {
        return std::nullopt;
      }
      return id;
    };

    if (call.path == QLatin1String("/")) {
      frame.title = QStringLiteral("특성 현황");
      frame.active = QStringLiteral("overview");
      frame.switch_path = QStringLiteral("/");
      frame.refresh_s = 60;
      const auto rows = web_overview::rows(store, web_.subgroups, web_.tests);
      return html(200, web_html::page(frame, web_overview::render(rows, call.test_set)));
    }
    if (call.path == QLatin1String("/char")) {
      const auto id = id_param();
      if (!id) {
        return plain(400, QStringLiteral("특성 번호(id)가 올바르지 않습니다."));
      }
      const auto body = web_char_page::render(store, static_cast<int>(*id), web_.subgroups, web_.tests, call.test_set);
      if (!body) {
        return plain(404, QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID %1").arg(*id));
      }
      frame.title = QStringLiteral("특성 %1").arg(*id);
      frame.switch_path = QStringLiteral("/char?id=%1").arg(*id);
      return html(200, web_html::page(frame, *body));
    }
    if (call.path == QLatin1String("/char.csv")) {
      const auto id = id_param();
      const auto from = web_char_page::parse_day(call.query.queryItemValue(QStringLiteral("from")));
      const auto to = web_char_page::parse_day(call.query.queryItemValue(QStringLiteral("to")));
      if (!id) {
        return plain(400, QStringLiteral("특성 번호(id)가 올바르지 않습니다."));
      }
      if (!from || !to || *from > *to || from->daysTo(*to) >= web_char_page::MAX_CSV_DAYS) {
        return plain(400, QStringLiteral("기간은 YYYY-MM-DD 형식의 시작일과 종료일로, 최대 %1일입니다.")
                              .arg(web_char_page::MAX_CSV_DAYS));
      }
      if (!store.load_char_record(static_cast<int>(*id))) {
        return plain(404, QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID %1").arg(*id));
      }
      Answer a;
      a.content_type = "text/csv; charset=utf-8";
      a.body = web_char_page::csv(store, static_cast<int>(*id), *from, *to).toStdString();
      a.headers.emplace_back("Content-Disposition",
                             QStringLiteral("attachment; filename=\"char_%1_%2_%3%4.csv\"")
                                 .arg(*id)
                                 .arg(from->toString(QStringLiteral("yyyyMMdd")), to->toString(QStringLiteral("yyyyMMdd")),
                                      call.test_set ? QStringLiteral("_test") : QString())
                                 .toStdString());
      return a;
    }
    DbConnection conn = source(5);
    if (call.path == QLatin1String("/studies")) {
      frame.title = QStringLiteral("Gage R&R 스터디");
      frame.active = QStringLiteral("studies");
      frame.switch_path = QStringLiteral("/studies");
      return html(200, web_html::page(frame, web_studies::render_list(conn, db_, call.test_set)));
    }
    const auto id = id_param();
    if (!id) {
      return plain(400, QStringLiteral("스터디 번호(id)가 올바르지 않습니다."));
    }
    const auto report = web_studies::report(conn, db_, call.test_set, *id);
    if (!report) {
      return plain(404, QStringLiteral("완료된 스터디를 찾을 수 없습니다."));
    }
    return html(200, *report);
  };

  Answer answer;
  QString failure;
  try {
    answer = run();
  } catch (const DbError& e) {
    if (worker != nullptr) {
      worker->discard();
    }
    failure = e.message();
    answer = plain(503, QStringLiteral("데이터베이스에 연결할 수 없거나 조회에 실패했습니다. 잠시 후 다시 시도하세요."));
  } catch (const std::exception& e) {
    if (worker != nullptr) {
      worker->discard();
    }
    const auto* spc = dynamic_cast<const SpcError*>(&e);
    failure = spc != nullptr ? spc->message() : QString::fromUtf8(e.what());
    answer = plain(500, QStringLiteral("중계 서버 내부 오류입니다."));
  }
  if (log_) {
    QString line = QStringLiteral("web client=%1 method=%2 %3 status=%4 duration_ms=%5")
                       .arg(request.client_host, QString::fromStdString(request.method),
                            request_log::field(QStringLiteral("path"), call.path.left(40)))
                       .arg(answer.status)
                       .arg(timer.elapsed());
    if (!failure.isEmpty()) {
      line += QLatin1Char(' ') + request_log::field(QStringLiteral("detail"), failure.simplified());
    }
    log_(line, answer.status >= 500   ? request_log::Level::Error
               : answer.status >= 400 ? request_log::Level::Warning
                                      : request_log::Level::Info);
  }
  return with_headers(std::move(answer));
}
