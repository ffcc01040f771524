/*
 * Answers the requests of the web listener. The constructor builds a route table from method and
 * path to handler; handle() runs the matching one, turns exceptions into answers, logs the outcome
 * and adds the common headers. The page functions work on the shared context and a Visit, which
 * web_sign_in::signed_in hands them after it has checked the session. They borrow a connection
 * through the visit's worker, let the rendering modules make the body and, for the screens, wrap
 * it in a frame. handle() changes no member, so the worker threads share one object.
 */
#include "relay/web/web_pages.h"

#include "relay/web/web_answers.h"
#include "relay/web/web_char_forms.h"
#include "relay/web/web_char_page.h"
#include "relay/web/web_context.h"
#include "relay/web/web_html.h"
#include "relay/web/web_overview.h"
#include "relay/web/web_studies.h"

#include "base/spc_error.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/kept_connection.h"
#include "store/sql_store.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QUrl>

namespace {

using web_answers::html;
using web_answers::plain;
using web_sign_in::Visit;

HttpAnswer with_headers(HttpAnswer a) {
  a.headers.emplace_back("Content-Security-Policy", WebPages::CSP);
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // same-origin, not no-referrer: with no-referrer browsers send "Origin: null"
  // on the sign-in post, and the origin check could not tell it apart.
  a.headers.emplace_back("Referrer-Policy", "same-origin");
  // The pages hold measurement data and form tokens of a session, so neither the browser nor a
  // proxy may keep a copy.
  a.headers.emplace_back("Cache-Control", "no-store");
  a.headers.emplace_back("X-Frame-Options", "DENY");
  return a;
}

std::shared_ptr<const HttpHandler> answer_with(int status, const QString& text) {
  // The text is captured by value, because the handler stays in the route table long after the
  // constructor's strings are gone.
  return http_function([status, text](const HttpRequest&, KeptConnection*) { return plain(status, text); });
}

// The visit's positive integer parameter `id`: null when absent or malformed.
std::optional<qint64> id_param(const Visit& v) {
  bool ok = false;
  const QString text = v.query.queryItemValue(QStringLiteral("id"));
  const qint64 id = text.toLongLong(&ok);
  // toLongLong() also takes a leading plus sign, so that is refused separately. Absent text and
  // letters fail through ok, "0" and "-3" through the lower bound, and text of more than 12
  // characters through its length.
  if (!ok || id < 1 || text.size() > 12 || text.startsWith(QLatin1Char('+'))) {
    return std::nullopt;
  }
  return id;
}

web_html::Frame frame_of(const Visit& v) {
  web_html::Frame frame;
  frame.user_id = v.user;
  frame.test_set = v.test_set;
  return frame;
}

SqlStore store_of(const WebContext& ctx, const Visit& v) {
  // The visit's set decides here between live and test tables, so a page built on this store needs
  // no further distinction in its queries.
  return SqlStore(ctx.source(v.worker), db_manager::table_set(ctx.db, v.test_set));
}

HttpAnswer overview(const WebContext& ctx, const Visit& v) {
  web_html::Frame frame = frame_of(v);
  frame.title = QStringLiteral("특성 현황");
  frame.active = QStringLiteral("overview");
  frame.switch_path = QStringLiteral("/");
  frame.refresh_s = 60;
  SqlStore store = store_of(ctx, v);
  const auto rows = web_overview::rows(store, ctx.web.subgroups, ctx.web.tests);
  return html(200, web_html::page(frame, web_overview::render(rows, v.test_set)));
}

HttpAnswer characteristic(const WebContext& ctx, const Visit& v) {
  const auto id = id_param(v);
  if (!id) {
    return plain(400, QStringLiteral("특성 번호(id)가 올바르지 않습니다."));
  }
  SqlStore store = store_of(ctx, v);
  const auto body =
      web_char_page::render(store, static_cast<int>(*id), ctx.web.subgroups, ctx.web.tests, v.test_set, v.form_token);
  // A null body means that the characteristic does not exist; the frame is built only once there
  // is something to put in it.
  if (!body) {
    return plain(404, QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID %1").arg(*id));
  }
  web_html::Frame frame = frame_of(v);
  frame.title = QStringLiteral("특성 %1").arg(*id);
  frame.switch_path = QStringLiteral("/char?id=%1").arg(*id);
  return html(200, web_html::page(frame, *body));
}

HttpAnswer characteristic_csv(const WebContext& ctx, const Visit& v) {
  const auto id = id_param(v);
  const auto from = web_char_page::parse_day(v.query.queryItemValue(QStringLiteral("from")));
  const auto to = web_char_page::parse_day(v.query.queryItemValue(QStringLiteral("to")));
  if (!id) {
    return plain(400, QStringLiteral("특성 번호(id)가 올바르지 않습니다."));
  }
  // The null checks must come first, since the later terms dereference both days. Both ends count
  // as part of the range: the same day twice gives daysTo() = 0 and is one day, so a distance
  // equal to MAX_CSV_DAYS would already be one day too many.
  if (!from || !to || *from > *to || from->daysTo(*to) >= web_char_page::MAX_CSV_DAYS) {
    return plain(400, QStringLiteral("기간은 YYYY-MM-DD 형식의 시작일과 종료일로, 최대 %1일입니다.")
                          .arg(web_char_page::MAX_CSV_DAYS));
  }
  SqlStore store = store_of(ctx, v);
  const std::optional<CharRecord> c = web_char_page::find(store, static_cast<int>(*id));
  if (!c) {
    return plain(404, QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID %1").arg(*id));
  }
  HttpAnswer a;
  a.content_type = "text/csv; charset=utf-8";
  a.body = web_char_page::csv(store, *c, *from, *to).toStdString();
  // Characteristic 7 from 2024-01-01 to 2024-01-31 on the test tables is saved as
  // char_7_20240101_20240131_test.csv, so test data can be told apart after the download.
  a.headers.emplace_back("Content-Disposition",
                         QStringLiteral("attachment; filename=\"char_%1_%2_%3%4.csv\"")
                             .arg(*id)
                             .arg(from->toString(QStringLiteral("yyyyMMdd")), to->toString(QStringLiteral("yyyyMMdd")),
                                  v.test_set ? QStringLiteral("_test") : QString())
                             .toStdString());
  return a;
}

HttpAnswer studies(const WebContext& ctx, const Visit& v) {
  web_html::Frame frame = frame_of(v);
  frame.title = QStringLiteral("Gage R&R 스터디");
  frame.active = QStringLiteral("studies");
  frame.switch_path = QStringLiteral("/studies");
  DbConnection conn = ctx.source(v.worker)(5);
  return html(200, web_html::page(frame, web_studies::render_list(conn, ctx.db, v.test_set)));
}

HttpAnswer study(const WebContext& ctx, const Visit& v) {
  DbConnection conn = ctx.source(v.worker)(5);
  const auto id = id_param(v);
  if (!id) {
    return plain(400, QStringLiteral("스터디 번호(id)가 올바르지 않습니다."));
  }
  const auto report = web_studies::report(conn, ctx.db, v.test_set, *id);
  if (!report) {
    return plain(404, QStringLiteral("완료된 스터디를 찾을 수 없습니다."));
  }
  // The report goes out as it is, without web_html::page(), because it is an HTML document of its
  // own.
  return html(200, *report);
}

}  // namespace

WebPages::WebPages(const DatabaseConfig& db, const WebConfig& web, Logger log, Clock clock)
    : log_(std::move(log)), routes_([](int status) { return plain(status, QString::number(status)); }) {
  if (!clock) {
    clock = [] { return QDateTime::currentSecsSinceEpoch(); };
  }
  // The context is const and shared by the handlers: they read the same settings, clock and table
  // names from many threads, and nothing may change them after this point.
  ctx_ = std::make_shared<const WebContext>(WebContext{db, web, std::move(clock), web_sessions::tables(db)});
  // Signing out takes a POST. A GET on /logout is answered with 405, so following a link or
  // loading the address ahead of time does not end a session.
  routes_.route({"GET", "HEAD"}, "/login", web_sign_in::form(ctx_))
      .route({"POST"}, "/login", web_sign_in::sign_in(ctx_))
      .route({"POST"}, "/logout", web_sign_in::sign_out(ctx_))
      .route({"GET", "HEAD"}, "/logout", answer_with(405, QStringLiteral("로그아웃은 화면의 버튼으로 하세요.")));
  using View = HttpAnswer (*)(const WebContext&, const Visit&);
  const std::pair<const char*, View> views[] = {
      {"/", overview}, {"/char", characteristic}, {"/char.csv", characteristic_csv}, {"/studies", studies}, {"/study", study},
  };
  const auto read_only = answer_with(405, QStringLiteral("이 주소는 조회만 합니다."));
  for (const auto& [path, view] : views) {
    // The plain pointer is valid as long as the lambda: signed_in() keeps the shared context in
    // the same handler that holds the page. The view is captured by an initializer because it is a
    // structured binding.
    routes_.route({"GET", "HEAD"}, path,
                  web_sign_in::signed_in(ctx_, [ctx = ctx_.get(), view = view](const Visit& v) { return view(*ctx, v); }))
        .route({"POST"}, path, read_only);
  }
  // The characteristic's changes: posts only, each answered with a page.
  const std::pair<const char*, View> changes[] = {
      {"/char/limits", web_char_forms::set_limits},
      {"/char/limits/end", web_char_forms::end_limits},
      {"/char/edit", web_char_forms::edit},
  };
  const auto posts_only = answer_with(405, QStringLiteral("이 주소는 특성 화면의 양식으로만 씁니다."));
  for (const auto& [path, change] : changes) {
    // The reverse of the views above: POST reaches the change, through the same session check, and
    // GET or HEAD gets a 405. Opening such an address in the browser therefore changes nothing.
    routes_.route({"POST"}, path,
                  web_sign_in::signed_in(ctx_, [ctx = ctx_.get(), change = change](const Visit& v) { return change(*ctx, v); }))
        .route({"GET", "HEAD"}, path, posts_only);
  }
  routes_.otherwise(answer_with(404, QStringLiteral("없는 화면입니다.")));
}

HttpAnswer WebPages::handle(const HttpRequest& request, KeptConnection* worker) const {
  QElapsedTimer timer;
  timer.start();
  // The target is only a path and query, so a made-up scheme and host turn it into a full URL for
  // QUrl. "/char?id=7" gives the path "/char"; a target that fails strict parsing leaves the path
  // empty and is answered with 400.
  const QUrl url(QString::fromStdString("https://h" + request.target), QUrl::StrictMode);
  const QString path = url.isValid() ? url.path() : QString();
  HttpAnswer answer;
  QString failure;
  try {
    if (!url.isValid()) {
      answer = plain(400, QStringLiteral("잘못된 주소입니다."));
    } else {
      const HttpRouter::Match m = routes_.match(request.method, path.toStdString());
      answer = m.handler != nullptr ? m.handler->handle(request, worker) : routes_.refusal(m.status);
    }
  } catch (const DbError& e) {
    // After a failure the state of the kept connection is unknown, so it is given up rather than
    // carried into the worker's next request. The cause goes to the log, while the visitor gets a
    // general text.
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
    // An SpcError brings its message as a QString; for other exceptions what() is read as UTF-8.
    failure = spc != nullptr ? spc->message() : QString::fromUtf8(e.what());
    answer = plain(500, QStringLiteral("중계 서버 내부 오류입니다."));
  }
  if (log_) {
    // The path is logged without its query and cut to 40 characters, so a long address cannot
    // swell the log.
    QString line = QStringLiteral("web client=%1 method=%2 %3 status=%4 duration_ms=%5")
                       .arg(request.client_host, QString::fromStdString(request.method),
                            request_log::field(QStringLiteral("path"), path.left(40)))
                       .arg(answer.status)
                       .arg(timer.elapsed());
    if (!failure.isEmpty()) {
      // simplified() folds line breaks into spaces, which keeps the entry on one line.
      line += QLatin1Char(' ') + request_log::field(QStringLiteral("detail"), failure.simplified());
    }
    log_(line, answer.status >= 500   ? request_log::Level::Error
               : answer.status >= 400 ? request_log::Level::Warning
                                      : request_log::Level::Info);
  }
  // The headers are added after the exception handling, so refusals and failures carry them as
  // well as pages do.
  return with_headers(std::move(answer));
}
