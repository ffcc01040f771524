// The web pages over real HTTPS, served in-process on SQLite and PostgreSQL
// with a clock the tests move: who gets in, what is refused with which
// status, and what the pages and the CSV hold.
#include "web_fixture.h"

#include "relay/relay_routes.h"
#include "relay/relay_server.h"
#include "relay/web/web_pages.h"
#include "relay/web/web_sessions.h"

#include "store/account_changes.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/chart_data.h"
#include "store/kept_connection.h"
#include "store/limit_sets.h"
#include "store/sql_store.h"
#include "support/formula_texts.h"
#include "support/https_test_server.h"
#include "support/relay_child.h"
#include "support/temp_database.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Declared at global scope, beside Engine, so that googletest finds it by argument-dependent
// lookup when it prints a test's parameter. Inside the unnamed namespace this would declare
// another function.
void PrintTo(Engine e, std::ostream* os);
// Kept outside the unnamed namespace as well: there the name would have internal linkage and would
// not refer to the shared definition.
extern const char* const RELAY_TEST_KEY;

namespace {

// A copy of an HTTP answer that outlives the client that fetched it. Status 0 means that no answer
// came.
struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  std::string header(const char* name) const {
    // Gives the first value of a repeated header, and an empty string for an absent one, so a
    // caller cannot tell absent from empty. Cookies need cookies() below for that reason.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // Every Set-Cookie value.
  std::vector<std::string> cookies() const {
    std::vector<std::string> out;
    const auto range = headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
      out.push_back(it->second);
    }
    return out;
  }
};

// Runs the pages in this process against a freshly seeded database for each test and engine. The
// requests keep no cookies between them: a test carries the session cookie from one answer to the
// next request itself, which lets it also send none, a forged one or one already signed out.
class WebPagesTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = TempDatabase::create(GetParam());
    web_fixture::seed(db_->db());
    WebConfig web;
    web.enabled = true;
    // The same window and tests that the limit set test passes to chart_data, so the page and the
    // directly computed chart can be compared.
    web.subgroups = web_fixture::SAMPLES;
    web.tests = {1, 2, 3, 5, 6};
    // The pages take their time from this function, so a test passes hours by setting offset_
    // instead of waiting. It captures the fixture, which therefore has to outlive its use.
    pages_ = std::make_shared<WebPages>(db_->db(), web, WebPages::Logger{},
                                        [this] { return QDateTime::currentSecsSinceEpoch() + offset_.load(); });
    RelayServer::Settings s;
    s.cert = test_certificate_dir() + QStringLiteral("/server.pem");
    s.key = test_certificate_dir() + QStringLiteral("/server.key");
    s.threads = 2;
    // The factory holds its own copy of the database settings and makes a new KeptConnection at
    // each call.
    server_ = std::make_unique<RelayServer>(s, relay_routes::pages(pages_),
                                            [db = db_->db()] { return std::make_shared<KeptConnection>(db); });
    server_->start();
    // Built after start() because it holds the port the server listens on. Posts that should be
    // accepted send exactly this text as their Origin.
    origin_ = "https://127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override {
    // The reverse of SetUp: the server that calls the pages goes before them, and the database
    // they read goes last.
    server_.reset();
    pages_.reset();
    db_.reset();
  }

  // A new client for each call, which accepts the server only with a certificate signed by the
  // tests' CA. A server that hangs fails the request after 20 seconds without data.
  std::unique_ptr<httplib::SSLClient> client() const {
    auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port());
    cli->set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
    cli->enable_server_certificate_verification(true);
    cli->set_read_timeout(20, 0);
    // Else a post's body waits for the ACK of its header (40 ms of delayed
    // ACK that would swamp the timing test).
    cli->set_tcp_nodelay(true);
    return cli;
  }

  // Redirects are not followed, which is httplib's default, so a test sees the 303 and its
  // Location itself.
  Reply get(const std::string& path, const std::string& cookie = {}) {
    auto cli = client();
    httplib::Headers h;
    if (!cookie.empty()) {
      h.emplace("Cookie", cookie);
    }
    return reply(cli->Get(path.c_str(), h));
  }

  // An empty cookie or origin leaves the header out altogether instead of sending it empty; the
  // refusal tests rely on this. The body must already be form-encoded.
  Reply post(const std::string& path, const std::string& body, const std::string& cookie,
             const std::string& origin) {
    auto cli = client();
    httplib::Headers h;
    if (!cookie.empty()) {
      h.emplace("Cookie", cookie);
    }
    if (!origin.empty()) {
      h.emplace("Origin", origin);
    }
    return reply(cli->Post(path.c_str(), h, body, "application/x-www-form-urlencoded"));
  }

  static Reply reply(const httplib::Result& res) {
    Reply r;
    if (!res) {
      // A non-fatal failure, since ASSERT macros cannot be used in a function that returns a
      // value. The caller goes on with status 0, which matches no expected status.
      ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
      return r;
    }
    r.status = res->status;
    r.body = res->body;
    r.headers = res->headers;
    return r;
  }

  // "name=value" of a Set-Cookie line of that name, or empty.
  static std::string cookie_of(const Reply& r, const std::string& name) {
    for (const std::string& c : r.cookies()) {
      // The "=" belongs to the comparison, so a cookie whose name merely begins with this one does
      // not match.
      if (c.rfind(name + "=", 0) == 0) {
        // Cuts the attributes off: "a=b; Path=/" becomes "a=b", ready to be sent back in a Cookie
        // header.
        return c.substr(0, c.find(';'));
      }
    }
    return {};
  }

  // The sign-in form's token: its hidden field and its cookie.
  std::pair<std::string, std::string> form_token() {
    const Reply r = get("/login");
    EXPECT_EQ(r.status, 200);
    const std::string cookie = cookie_of(r, WebPages::FORM_COOKIE);
    // The token is taken from the page as a browser would send it back. Without a match the check
    // below fails and the captured token is empty.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""))
                                          .match(QString::fromStdString(r.body));
    EXPECT_TRUE(m.hasMatch());
    // Token first, cookie second: the callers unpack the pair in this order.
    return {m.captured(1).toStdString(), cookie};
  }

  // Fetches a fresh form for each attempt, so repeated attempts do not depend on an earlier token.
  Reply sign_in(const std::string& user, const std::string& password, const std::string& origin = {}) {
    const auto [token, cookie] = form_token();
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("form_token"), QString::fromStdString(token));
    q.addQueryItem(QStringLiteral("user_id"), QString::fromStdString(user));
    q.addQueryItem(QStringLiteral("password"), QString::fromStdString(password));
    // An empty origin means the server's own. A post without any Origin header therefore cannot be
    // made here and has to go through post().
    return post("/login", q.toString(QUrl::FullyEncoded).toStdString(), cookie,
                origin.empty() ? origin_ : origin);
  }

  // The session cookie of a signed-in administrator.
  std::string admin_session() {
    // Each call opens one more session, and tests that compare sessions() before and after count
    // on that. If the sign-in fails, the checks report it and the returned cookie is empty.
    const Reply r = sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD);
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/");
    return cookie_of(r, WebPages::SESSION_COOKIE);
  }

  int sessions() {
    DbConnection c = DbConnection::open(db_->db(), 5);
    // Counts the rows as stored, with no condition, so a session past its time counts for as long
    // as its row is there.
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(web_sessions::tables(db_->db()).session));
    q.next();
    return q.value(0).toInt();
  }

  std::unique_ptr<TempDatabase> db_;
  std::shared_ptr<WebPages> pages_;
  std::unique_ptr<RelayServer> server_;
  std::string origin_;
  // Seconds added to the real clock. Atomic because the server's threads read it while the test
  // sets it. Tests assign a total offset and do not add to the last one.
  std::atomic<qint64> offset_{0};
};

TEST_P(WebPagesTest, SessionCookieIsHardenedAndEveryAnswerForbidsScripts) {
  const Reply r = sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD);
  ASSERT_EQ(r.status, 303);
  std::string line;
  for (const std::string& c : r.cookies()) {
    // Keeps the whole Set-Cookie text, since the attributes checked next are what cookie_of() cuts
    // off.
    if (c.rfind(WebPages::SESSION_COOKIE, 0) == 0) {
      line = c;
    }
  }
  // 28800 seconds are 8 hours, the session length that the expiry test also uses.
  for (const char* attribute : {"HttpOnly", "Secure", "SameSite=Strict", "Path=/", "Max-Age=28800"}) {
    EXPECT_NE(line.find(attribute), std::string::npos) << attribute << " in " << line;
  }
  // The same sign-in's cookie then opens the pages, so the header checks below cover content shown
  // to a signed-in user and not only the form.
  const std::string session = cookie_of(r, WebPages::SESSION_COOKIE);
  for (const std::string path : {"/", "/char?id=101&set=test", "/studies?set=test", "/study?id=1&set=test", "/login"}) {
    // The sign-in form is what a visitor without a session sees.
    const Reply page = get(path, path == "/login" ? std::string() : session);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_EQ(page.header("Strict-Transport-Security"), "max-age=31536000") << path;
    const std::string csp = page.header("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << path;
    EXPECT_EQ(csp.find("script-src"), std::string::npos) << path;  // default-src 'none' covers scripts
    EXPECT_EQ(page.body.find("<script"), std::string::npos) << path;
  }
}

// Each refusal: its status, no page content, and no session made.
TEST_P(WebPagesTest, RefusalsAnswerTheirStatusAndNothingElse) {
  const std::string session = admin_session();
  ASSERT_FALSE(session.empty());
  // The valid session above is counted here, so after each refusal the number must be the same,
  // not zero.
  const int signed_in = sessions();
  // Sixty-four hexadecimal digits that no sign-in gave out, as opposed to the short "abc" of a
  // later case.
  const std::string forged = std::string(WebPages::SESSION_COOKIE) + "=" + std::string(64, 'a');

  // The request is a function so that it is sent inside the loop, one case at a time; a session
  // made by mistake is then reported under the case that made it.
  struct Case {
    const char* what;
    std::function<Reply()> request;
    int status;
    const char* location;  // for 303
  };
  // Cases after the sign-ins use the valid session, so their 400 or 404 comes from the request
  // itself. "1%3B1" reaches the server as "1;1", which starts like a number but is none.
  const std::vector<Case> cases = {
      {"no session", [&] { return get("/?set=test"); }, 303, "/login"},
      {"no session, CSV", [&] { return get("/char.csv?id=101&from=2026-01-01&to=2026-01-31&set=test"); }, 303,
       "/login"},
      {"forged cookie", [&] { return get("/", forged); }, 303, "/login"},
      {"session of another length", [&] { return get("/", std::string(WebPages::SESSION_COOKIE) + "=abc"); }, 303,
       "/login"},
      {"sign-in from another origin",
       [&] { return sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD, "https://evil.example"); }, 403,
       nullptr},
      {"sign-in without an origin",
       [&] {
         // Token, cookie and password are all good here, so only the missing Origin can cause the
         // 403. sign_in() would have put the server's origin in.
         const auto [token, cookie] = form_token();
         return post("/login", "form_token=" + token + "&user_id=qe01&password=Qe-pass-2026", cookie, "");
       },
       403, nullptr},
      {"sign-in without the form's token",
       [&] { return post("/login", "user_id=qe01&password=Qe-pass-2026", "", origin_); }, 403, nullptr},
      {"operator account", [&] { return sign_in(web_fixture::OPERATOR_ID, web_fixture::OPERATOR_PASSWORD); }, 403,
       nullptr},
      {"date range not a date",
       [&] { return get("/char.csv?id=101&from=2026-13-01&to=2026-12-31&set=test", session); }, 400, nullptr},
      {"date range with text after the day",
       [&] { return get("/char.csv?id=101&from=2026-12-01x&to=2026-12-31&set=test", session); }, 400, nullptr},
      {"date range backwards", [&] { return get("/char.csv?id=101&from=2026-12-31&to=2026-12-01&set=test", session); },
       400, nullptr},
      {"characteristic id not a number", [&] { return get("/char?id=1%3B1&set=test", session); }, 400, nullptr},
      {"unknown characteristic", [&] { return get("/char?id=999&set=test", session); }, 404, nullptr},
      {"unknown study", [&] { return get("/study?id=999&set=test", session); }, 404, nullptr},
      {"unknown path", [&] { return get("/admin", session); }, 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = c.request();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Strict-Transport-Security"), "max-age=31536000");
    // A redirect must also have an empty body, so that nothing of the page asked for travels with
    // it.
    if (c.location != nullptr) {
      EXPECT_EQ(r.header("Location"), c.location);
      EXPECT_TRUE(r.body.empty()) << r.body;
    }
    // This is the name of characteristic 101 and part of the study's name, so it would appear if
    // either were shown.
    EXPECT_EQ(r.body.find("체결 토크"), std::string::npos);  // no data behind a refusal
    EXPECT_EQ(r.body.find("<table"), std::string::npos);
    // The answer may leave the session cookie alone or clear it, which shows as the name with an
    // empty value; any other value would be a session handed out.
    EXPECT_TRUE(cookie_of(r, WebPages::SESSION_COOKIE).empty() ||
                cookie_of(r, WebPages::SESSION_COOKIE) == std::string(WebPages::SESSION_COOKIE) + "=");
    EXPECT_EQ(sessions(), signed_in);
  }
  // The refused operator's account shows no login either.
  DbConnection c = DbConnection::open(db_->db(), 5);
  // account() leaves LAST_LOGIN out of its insert, so NULL here shows that the refused sign-in did
  // not write it, although the password was right.
  QSqlQuery q = c.exec(QStringLiteral("SELECT LAST_LOGIN FROM %1 WHERE USER_ID = ?")
                           .arg(db_manager::table_set(db_->db(), false).user),
                       {QLatin1String(web_fixture::OPERATOR_ID)});
  ASSERT_TRUE(q.next());
  EXPECT_TRUE(q.value(0).isNull()) << q.value(0).toString().toStdString();
}

TEST_P(WebPagesTest, ExpiredSignedOutAndSwitchedOffSessionsAreRefused) {
  const std::string session = admin_session();
  EXPECT_EQ(get("/", session).status, 200);
  // 28740 seconds, one minute before the end of the 8 hours; the next step is at 28801, one second
  // after it. The cookie sent is the same, so the refusal is the server's own and not the
  // browser's Max-Age.
  offset_ = 8 * 3600 - 60;  // within session_hours
  EXPECT_EQ(get("/", session).status, 200);
  offset_ = 8 * 3600 + 1;
  EXPECT_EQ(get("/", session).status, 303);

  // Back to the real time before signing in again, so the second session is tested for signing out
  // and not for its age.
  offset_ = 0;
  const std::string second = admin_session();
  // A sign-out posted from another origin is refused, and the next request proves that the session
  // still stands.
  EXPECT_EQ(post("/logout", "", second, "https://evil.example").status, 403);
  EXPECT_EQ(get("/", second).status, 200);
  const Reply out = post("/logout", "", second, origin_);
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.header("Location"), "/login");
  // The cookie kept by someone else is worth nothing now.
  EXPECT_EQ(get("/", second).status, 303);

  // A session ends with the right it was opened under.
  const std::string third = admin_session();
  EXPECT_EQ(get("/", third).status, 200);
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    // Changes the account behind the pages' back. The same cookie worked just before, so the 303
    // below can only come from the account being looked at again on a request.
    c.exec(QStringLiteral("UPDATE %1 SET IS_ACTIVE = 'N' WHERE USER_ID = ?").arg(web_sessions::tables(db_->db()).user),
           {QString::fromLatin1(web_fixture::ADMIN_ID)});
  }
  EXPECT_EQ(get("/", third).status, 303) << "an account switched off mid-session";
}

TEST_P(WebPagesTest, FiveFailuresLockTheAccountForFifteenMinutes) {
  // Four failures, one short of the limit, each still answered as a wrong password.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sign_in(web_fixture::ADMIN_ID, "wrong").status, 401);
  }
  // A success clears the count: four more failures do not lock.
  EXPECT_EQ(sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD).status, 303);
  // Had the success not cleared the count, the first of these would be the fifth failure in a row
  // and the second would already get 403.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sign_in(web_fixture::ADMIN_ID, "wrong").status, 401);
  }
  EXPECT_EQ(sign_in(web_fixture::ADMIN_ID, "wrong").status, 401);  // the fifth in a row
  // The right password is refused too: the lock is looked at whatever the password is. The status
  // alone would not tell this from other refusals, so the text is checked as well.
  const Reply locked = sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD);
  EXPECT_EQ(locked.status, 403);
  EXPECT_NE(locked.body.find("잠겼습니다"), std::string::npos);
  // 895 of the 900 seconds. The real clock runs on meanwhile, and the five seconds of margin leave
  // time for the requests in between.
  offset_ = 15 * 60 - 5;
  EXPECT_EQ(sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD).status, 403);
  // The refused attempt at 895 seconds did not start the 15 minutes anew; if it had, this sign-in
  // at 901 would still be locked out.
  offset_ = 15 * 60 + 1;
  EXPECT_EQ(sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD).status, 303);
  // Unknown ids are counted the same way.
  for (int i = 0; i < 5; ++i) {
    // Five failures are answered 401 and the sixth attempt 403, just as for a stored account, so
    // the lock does not show whether the ID exists.
    EXPECT_EQ(sign_in("nobody", "x").status, 401);
  }
  EXPECT_EQ(sign_in("nobody", "x").status, 403);
}

// A sign-in refused for any reason but the lock says what a wrong password
// says, so that no answer tells that a password was right: a switched-off
// administrator with the right password, an unknown ID, a wrong password.
TEST_P(WebPagesTest, ASwitchedOffOrUnknownAccountAnswersAsAWrongPasswordDoes) {
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    c.exec(QStringLiteral("UPDATE %1 SET IS_ACTIVE = 'N' WHERE USER_ID = ?").arg(web_sessions::tables(db_->db()).user),
           {QString::fromLatin1(web_fixture::ADMIN_ID)});
  }
  const auto error_of = [](const Reply& r) {
    const auto m = QRegularExpression(QStringLiteral("<p class=\"error\">([^<]*)</p>")).match(QString::fromStdString(r.body));
    // A missing paragraph gives "(none)", which the exact comparison with the expected message
    // below turns into a failure.
    return m.hasMatch() ? m.captured(1).toStdString() : std::string("(none)");
  };
  // The reference answer. Together with the next attempt it makes two for this ID, below the five
  // that would lock it and change the answer.
  const Reply wrong = sign_in(web_fixture::ADMIN_ID, "wrong");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(error_of(wrong), "아이디 또는 비밀번호가 올바르지 않습니다.");
  // Both sign-ins are sent while the list is built, before the first of them is checked.
  for (const auto& [what, reply] :
       {std::pair{"switched off, right password", sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD)},
        std::pair{"unknown id", sign_in("ghost", web_fixture::ADMIN_PASSWORD)}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(reply.status, wrong.status);
    EXPECT_EQ(error_of(reply), error_of(wrong));
    EXPECT_TRUE(cookie_of(reply, WebPages::SESSION_COOKIE).empty());
  }
  // This test opens no session of its own, so the count is zero and not compared with an earlier
  // one.
  EXPECT_EQ(sessions(), 0);
}

// An administrator whose password another administrator gave (a new
// account, a reset) changes it at the station before the pages let them in.
TEST_P(WebPagesTest, AnAccountThatMustChangeItsPasswordIsSentToTheStationFirst) {
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    // Sets the mark on the live account, the set that sign-in uses; the password itself stays as
    // seeded.
    account_changes::require_password_change(c, db_manager::table_set(db_->db(), false),
                                             QString::fromLatin1(web_fixture::ADMIN_ID));
  }
  // The password is right, so the 403 and its text come from the pending change. No cookie and no
  // stored session may come of it.
  const Reply r = sign_in(web_fixture::ADMIN_ID, web_fixture::ADMIN_PASSWORD);
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.body.find("비밀번호를 변경해야 합니다."), std::string::npos) << r.body;
  EXPECT_TRUE(cookie_of(r, WebPages::SESSION_COOKIE).empty());
  EXPECT_EQ(sessions(), 0);
}

// Forty sign-ins with wrong passwords at the same moment, on sixteen
// workers: the count is taken in the database in one statement before any
// password is checked, so exactly five are checked (401) and the rest find
// the ID locked (403). Checked for three IDs, known and unknown.
TEST_P(WebPagesTest, SignInsAtTheSameMomentCheckNoMoreThanFivePasswords) {
  // A second server is needed because the fixture's has two threads, too few to bring many
  // sign-ins to the database together. It shares pages_, and so the same database and clock.
  RelayServer::Settings s;
  s.cert = test_certificate_dir() + QStringLiteral("/server.pem");
  s.key = test_certificate_dir() + QStringLiteral("/server.key");
  s.threads = 16;
  RelayServer wide(s, relay_routes::pages(pages_),
                   [db = db_->db()] { return std::make_shared<KeptConnection>(db); });
  wide.start();
  // The port differs from the fixture's, so origin_ would not match here.
  const std::string origin = "https://127.0.0.1:" + std::to_string(wide.port());
  // Fetched from the fixture's server but used on the wide one, and reused for all attempts: both
  // serve the same pages_ object.
  const auto [token, cookie] = form_token();
  for (const std::string& user : {std::string(web_fixture::ADMIN_ID), std::string("ghost"), std::string(web_fixture::OPERATOR_ID)}) {
    SCOPED_TRACE(user);
    constexpr int kAttempts = 40;
    // A starting gate: each thread adds itself to ready and then waits until all forty have, so
    // the posts go out as close together as possible.
    std::atomic<int> ready{0};
    std::atomic<int> checked{0};
    std::atomic<int> locked{0};
    std::atomic<int> other{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kAttempts; ++i) {
      // The index is captured by value, since the loop changes it while the threads run; the rest
      // is shared by reference and lives until they are joined.
      clients.emplace_back([&, i] {
        httplib::SSLClient cli("127.0.0.1", wide.port());
        cli.set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
        cli.enable_server_certificate_verification(true);
        cli.set_read_timeout(20, 0);
        cli.set_tcp_nodelay(true);
        EXPECT_TRUE(cli.Get("/login"));  // the connection is open before the start
        // Counted even if the request before it failed, because EXPECT does not leave the
        // function. Otherwise the other threads would wait forever.
        ++ready;
        while (ready < kAttempts) {
          std::this_thread::yield();
        }
        const httplib::Headers h{{"Cookie", cookie}, {"Origin", origin}};
        // Each attempt has a password of its own, wrong0 to wrong39.
        const auto res = cli.Post("/login", h, "form_token=" + token + "&user_id=" + user + "&password=wrong" +
                                                   std::to_string(i),
                                  "application/x-www-form-urlencoded");
        // 401 means that a password was checked. A 403 counts as locked only with the lock's own
        // text; a 403 for a refused token or origin falls under other and fails the test.
        if (res && res->status == 401) {
          ++checked;
        } else if (res && res->status == 403 && res->body.find("잠겼습니다") != std::string::npos) {
          ++locked;
        } else {
          ++other;
        }
      });
    }
    // Joined before the counters are read and before they go out of scope.
    for (std::thread& t : clients) {
      t.join();
    }
    // With a limit of five, 5 are checked and 35 locked for each ID. Fewer than five checked would
    // be an error as well: the count must be exact, not merely capped.
    EXPECT_EQ(checked.load(), web_sessions::MAX_FAILURES);
    EXPECT_EQ(locked.load(), kAttempts - web_sessions::MAX_FAILURES);
    EXPECT_EQ(other.load(), 0);
  }
}

// One query by id and password digest either way: an unknown id must not
// answer faster than a wrong password (which would tell which ids exist).
TEST_P(WebPagesTest, AnUnknownIdCostsWhatAWrongPasswordCosts) {
  std::vector<double> unknown, wrong;
  // The sign-in post alone is timed, on a connection already open.
  const auto timed = [this](const std::string& user) {
    // The token is fetched before the clock starts, so its request does not count towards the
    // time.
    const auto [token, cookie] = form_token();
    auto cli = client();
    httplib::Headers h{{"Cookie", cookie}, {"Origin", origin_}};
    const std::string body = "form_token=" + token + "&user_id=" + user + "&password=wrong";
    EXPECT_EQ(cli->Get("/login")->status, 200);  // opens the connection
    const auto t0 = std::chrono::steady_clock::now();
    const auto res = cli->Post("/login", h, body, "application/x-www-form-urlencoded");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Only a 401 is comparable: a locked ID would be answered 403 and could take another path with
    // another cost.
    EXPECT_TRUE(res && res->status == 401);
    return ms;
  };
  // Four failures per known id stay below the lockout.
  for (int i = 0; i < 8; ++i) {
    // Unknown and known IDs take turns, so a change in the machine's load during the test touches
    // both series alike. Each ghost ID is used once and stays far from the lock.
    unknown.push_back(timed("ghost" + std::to_string(i)));
    wrong.push_back(timed(i % 2 == 0 ? web_fixture::ADMIN_ID : web_fixture::OPERATOR_ID));
  }
  // Takes a copy because it sorts. The formula is the mean of the two middle values, for an even
  // and non-zero count: here elements 3 and 4 of 8. One slow request among them hardly moves it.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  // Within a factor of two either way: 3 ms against 4 ms is 0.75 and passes, 1 ms against 4 ms is
  // 0.25 and fails.
  const double ratio = median(unknown) / median(wrong);
  EXPECT_GT(ratio, 0.5) << "unknown " << median(unknown) << " ms, wrong password " << median(wrong) << " ms";
  EXPECT_LT(ratio, 2.0) << "unknown " << median(unknown) << " ms, wrong password " << median(wrong) << " ms";
}

TEST_P(WebPagesTest, StoredTextIsShownAsText) {
  const std::string session = admin_session();
  // The overview lists characteristic 102, whose name is the script tag, and the second path is
  // that characteristic's own page.
  for (const std::string path : {"/?set=test", "/char?id=102&set=test"}) {
    const Reply r = get(path, session);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body.find(web_fixture::SCRIPT_NAME), std::string::npos) << path;
    // The escaped form has to be there too; a page that left the name out would pass the check
    // above.
    EXPECT_NE(r.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << path;
  }
}

TEST_P(WebPagesTest, CsvHoldsTheStoredRowsOfTheRange) {
  const std::string session = admin_session();
  const QDate today = QDate::currentDate();
  // Nine days ago to two days ago, both included, is eight days, and 103 has one sample on each.
  // Stored samples lie on both sides of the range, so an ignored bound changes the number of rows.
  const std::string from = today.addDays(-9).toString(Qt::ISODate).toStdString();
  const std::string to = today.addDays(-2).toString(Qt::ISODate).toStdString();
  const Reply r = get("/char.csv?id=103&from=" + from + "&to=" + to + "&set=test", session);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("attachment"), std::string::npos);
  // Plain splitting is enough here, since the seeded texts hold no commas, quotes or line ends.
  // The byte order mark stays at the front of the header row.
  const QStringList lines = QString::fromStdString(r.body).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1 + 8);  // header and eight days
  DbConnection c = DbConnection::open(db_->db(), 5);
  const auto t = db_manager::table_set(db_->db(), true);
  // The expected rows are read straight from the tables, in order of time, so the comparison below
  // also checks the order of the file.
  QSqlQuery q = c.exec(QStringLiteral("SELECT r.GROUP_ID, g.LOT_NO, r.VAL_1, r.VAL_5, r.REP_VAL FROM %1 r JOIN %2 g "
                                      "ON g.GROUP_ID = r.GROUP_ID WHERE r.CHAR_ID = 103 AND r.MEASURE_DATE >= ? "
                                      "AND r.MEASURE_DATE <= ? ORDER BY r.MEASURE_DT")
                           .arg(t.raw, t.group),
                       {QString::fromStdString(from), QString::fromStdString(to)});
  // Row 0 is the header.
  int row = 1;
  while (q.next()) {
    // value() gives an empty string past the end, so a file that is too short fails the field
    // count below instead of reading out of range.
    const QStringList f = lines.value(row++).split(QLatin1Char(','));
    ASSERT_EQ(f.size(), 19);
    // Of the 19 fields, 0 is the group, 2 the lot and 3 the worker, 4 to 13 hold VAL_1 to VAL_10,
    // 14 the representative value and 15 to 18 the characteristic. VAL_5 is therefore field 8.
    EXPECT_EQ(f[0].toLongLong(), q.value(0).toLongLong());
    EXPECT_EQ(f[2], q.value(1).toString());
    EXPECT_DOUBLE_EQ(f[4].toDouble(), q.value(2).toDouble());
    EXPECT_DOUBLE_EQ(f[8].toDouble(), q.value(3).toDouble());
    EXPECT_TRUE(f[9].isEmpty());  // VAL_6 is not stored
    EXPECT_DOUBLE_EQ(f[14].toDouble(), q.value(4).toDouble());
    // The characteristic, its unit and limits on every row.
    EXPECT_EQ(f.mid(15), (QStringList{QStringLiteral("외경"), QStringLiteral("mm"), QStringLiteral("9.5"),
                                      QStringLiteral("10.5")}));
  }
  // The query and the file must end together: nine lines, the header included.
  EXPECT_EQ(row, lines.size());
  // A spreadsheet reads the Korean text as UTF-8: the file opens with a
  // byte order mark, then the header.
  EXPECT_EQ(r.body.rfind("\xEF\xBB\xBFgroup_id,measure_dt,", 0), 0u) << r.body.substr(0, 40);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(",rep_val,char_name,unit,lsl,usl"))) << lines[0].toStdString();
}

// A point measured while a fixed limit set is in force is judged on the
// page as the station judges it: against the set, not against the window
// that the point's own spike widens.
TEST_P(WebPagesTest, TheCharacteristicPageJudgesPointsAgainstTheLimitSetInForce) {
  const auto t = db_manager::table_set(db_->db(), true);
  qint64 group_id = 0;
  QStringList rules;  // the tests the station flags at the new point
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    SqlStore store([this](int timeout_s) { return DbConnection::open(db_->db(), timeout_s); }, t);
    const std::optional<CharRecord> ch = store.load_char_record(101);
    ASSERT_TRUE(ch);
    limit_sets::Baseline baseline;  // the steady days, without the newest point's spike
    baseline.from = QDate::currentDate().addDays(-(web_fixture::SAMPLES - 1)).toString(Qt::ISODate);
    // Together with the start 24 days ago this makes 23 daily samples, all of them within 10 ±
    // 0.05.
    baseline.to = QDate::currentDate().addDays(-2).toString(Qt::ISODate);
    Transaction tx(c);
    const LimitSet set = limit_sets::create(c, t, *ch, baseline, QStringLiteral("기준 설정"),
                                            QLatin1String(web_fixture::ADMIN_ID));
    tx.commit();
    // One minute after the set takes effect, so the new point falls under it while the older
    // points of the window were measured before.
    const QDateTime at = QDateTime::fromString(set.effective_from, QStringLiteral("yyyy-MM-dd HH:mm:ss")).addSecs(60);
    QSqlQuery q = c.exec(QStringLiteral("SELECT MAX(GROUP_ID) FROM %1").arg(t.group));
    ASSERT_TRUE(q.next());
    // Continues after the seeded groups, whose IDs were given by hand.
    group_id = q.value(0).toLongLong() + 1;
    const QString day = at.date().toString(Qt::ISODate);
    const QString dt = at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                          "VALUES (?, ?, ?, 'L-SET', 'op01', 'DT')")
               .arg(t.group),
           {group_id, day, dt});
    // With the usual I-MR formulas the steady days give an upper limit of about 10.15, so 10.3
    // lies beyond it. In the moving window the spike of 11.5 raises the limit to about 10.5, which
    // takes 10.3 in.
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, REP_VAL, VAL_1) "
                          "VALUES (?, 101, ?, ?, 10.3, 10.3)")
               .arg(t.raw),
           {group_id, day, dt});
    // The station's view of the same window: beyond the set's UCL, while
    // the window's own limits take it in.
    const spc_stats::Chart fixed = chart_data::load(store, *ch, web_fixture::SAMPLES, {1, 2, 3, 5, 6});
    // Makes sure that the new point is the newest of the window before its rules are used as the
    // expectation.
    ASSERT_EQ(fixed.points.back().group_id, group_id);
    ASSERT_FALSE(fixed.points.back().rules.empty());
    ASSERT_EQ(fixed.points.back().rules.front(), 1);
    for (int rule : fixed.points.back().rules) {
      rules << QString::number(rule);
    }
    // The same samples computed without the limit set. If this chart flagged the point too, the
    // page's answer would not show which limits it had used.
    const spc_stats::Chart moving =
        chart_data::compute(*ch, store.load_recent_samples(101, web_fixture::SAMPLES), {1, 2, 3, 5, 6});
    ASSERT_TRUE(moving.points.back().rules.empty()) << "the fixture shows no difference";
  }
  const Reply r = get("/char?id=101&set=test", admin_session());
  ASSERT_EQ(r.status, 200);
  // The group and the full list of rules must stand on the same circle; the closing quote after
  // the list rules out a page that flags further tests.
  const QRegularExpression point(
      QStringLiteral("<circle class=\"pt flagged\"[^>]* data-group=\"%1\" [^>]*data-rules=\"%2\"")
          .arg(group_id)
          .arg(rules.join(QLatin1Char(','))));
  EXPECT_TRUE(point.match(QString::fromStdString(r.body)).hasMatch()) << "point " << group_id << " not flagged";
}

// The characteristic's page lists the events of its window: what the
// sample broke and when, then cause, action, comment, who and when, or
// that nothing was recorded yet.
TEST_P(WebPagesTest, TheCharacteristicPageListsTheEventsOfItsWindow) {
  const std::string session = admin_session();
  const Reply recorded = get("/char?id=101&set=test", session);
  ASSERT_EQ(recorded.status, 200);
  const QString page = QString::fromStdString(recorded.body);
  // Captures the state from the class and then the shortest content up to the closing tag. The dot
  // does not match a line break, so an item has to stand on one line.
  const QRegularExpression item(QStringLiteral("<li class=\"(open|recorded)\" data-event=\"\\d+\" "
                                               "data-group=\"\\d+\">(.*?)</li>"));
  QStringList items;
  for (auto it = item.globalMatch(page); it.hasNext();) {
    const auto m = it.next();
    // State and content joined in one string, hence the check for "recorded " at its start.
    items << m.captured(1) + QLatin1Char(' ') + m.captured(2);
  }
  // Exactly one: of 101's samples only the newest had an event opened for it.
  ASSERT_EQ(items.size(), 1) << recorded.body;
  const QString& e = items[0];
  EXPECT_TRUE(e.startsWith(QStringLiteral("recorded "))) << e.toStdString();
  for (const QString& shown : {QStringLiteral("관리도 규칙 위반 (규칙 1)"), QString::fromUtf8(web_fixture::CAUSE_TEXT),
                               QStringLiteral("(%1)").arg(QLatin1String(web_fixture::CAUSE_CODE)),
                               QString::fromUtf8(web_fixture::ACTION_TEXT), QString::fromUtf8(web_fixture::EVENT_COMMENT)}) {
    EXPECT_TRUE(e.contains(shown)) << shown.toStdString() << " in " << e.toStdString();
  }
  EXPECT_TRUE(e.contains(QRegularExpression(QStringLiteral("%1 · \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}")
                                                .arg(QLatin1String(web_fixture::ADMIN_ID)))))
      << "who and when: " << e.toStdString();
  // The mark of an event without an action must be gone once one is recorded; the open event of
  // 104 below must have it.
  EXPECT_FALSE(e.contains(QStringLiteral("미조치")));

  const Reply open = get("/char?id=104&set=test", session);
  ASSERT_EQ(open.status, 200);
  const auto m = item.match(QString::fromStdString(open.body));
  ASSERT_TRUE(m.hasMatch()) << open.body;
  EXPECT_EQ(m.captured(1), QStringLiteral("open"));
  EXPECT_TRUE(m.captured(2).contains(QStringLiteral("규격 이탈")));
  EXPECT_TRUE(m.captured(2).contains(QStringLiteral("미조치")));
  // An open event shows no label for a cause, not even an empty one.
  EXPECT_FALSE(m.captured(2).contains(QStringLiteral("원인")));

  // 102 has samples in the window but no event, so the page says so in words instead of leaving
  // the list out.
  const Reply none = get("/char?id=102&set=test", session);
  EXPECT_NE(none.body.find("이 구간에 이상 이벤트가 없습니다."), std::string::npos);
}

// Lot numbers and worker IDs that a spreadsheet would run as formulas are
// text in the download; a negative value stays a number.
TEST_P(WebPagesTest, CsvShowsFormulaLikeTextsAsText) {
  // The texts are chosen in the shared helper; this test needs at least as many samples of 103 as
  // there are texts, which is checked below.
  const QStringList texts = formula_texts::all();
  const auto t = db_manager::table_set(db_->db(), true);
  QList<qint64> groups;
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    // In order of time and then group, the order in which the rows are expected in the file, so
    // that groups[i] is data row i.
    QSqlQuery q = c.exec(QStringLiteral("SELECT r.GROUP_ID FROM %1 r WHERE r.CHAR_ID = 103 ORDER BY r.MEASURE_DT, "
                                        "r.GROUP_ID")
                             .arg(t.raw));
    while (q.next() && groups.size() < texts.size()) {
      groups << q.value(0).toLongLong();
    }
    ASSERT_EQ(groups.size(), texts.size());
    // Stored as another program could have stored them.
    for (int i = 0; i < texts.size(); ++i) {
      // The worker gets the text after the lot's, wrapping round at the end, so each text is tried
      // in both columns and the two columns of a row can be told apart when there is more than one
      // text.
      c.exec(QStringLiteral("UPDATE %1 SET LOT_NO = ?, WORKER_ID = ? WHERE GROUP_ID = ?").arg(t.group),
             {texts[i], texts[(i + 1) % texts.size()], groups[i]});
    }
    // A number that begins with a minus sign, as a formula can: the counterpart that must not be
    // changed.
    c.exec(QStringLiteral("UPDATE %1 SET VAL_1 = -1.5 WHERE GROUP_ID = ?").arg(t.raw), {groups[0]});
  }
  const QDate today = QDate::currentDate();
  // Forty days reach back past the oldest sample, 24 days ago, so the first data row is groups[0].
  const std::string from = today.addDays(-40).toString(Qt::ISODate).toStdString();
  const std::string to = today.toString(Qt::ISODate).toStdString();
  const Reply r = get("/char.csv?id=103&from=" + from + "&to=" + to + "&set=test", admin_session());
  ASSERT_EQ(r.status, 200);
  // Read as CSV records, because a quoted field may itself hold commas or quotes, where splitting
  // at commas would break.
  const QList<QStringList> rows = formula_texts::records(QString::fromStdString(r.body));
  ASSERT_GT(rows.size(), texts.size());
  for (int i = 0; i < texts.size(); ++i) {
    // One further on, since record 0 is the header.
    const QStringList& row = rows[i + 1];
    ASSERT_EQ(row.size(), 19);
    EXPECT_EQ(row[0].toLongLong(), groups[i]);
    // The leading apostrophe is what makes a spreadsheet take the rest as text; the stored text
    // follows it unchanged.
    EXPECT_EQ(row[2], QLatin1Char('\'') + texts[i]) << "lot_no";
    EXPECT_EQ(row[3], QLatin1Char('\'') + texts[(i + 1) % texts.size()]) << "worker_id";
  }
  // No apostrophe before the negative value, so it can still be used in calculations.
  EXPECT_EQ(rows[1][4], QStringLiteral("-1.5"));
}

// A database made before the web pages: spc-relay with [WEB] on makes the
// sign-in tables at start, and signing in works.
TEST_P(WebPagesTest, TheRelayMakesTheSignInTablesWhereTheyAreMissing) {
  // The in-process server stops first, so that it does not use the tables while they are dropped.
  server_.reset();
  const web_sessions::Tables st = web_sessions::tables(db_->db());
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    c.exec(QStringLiteral("DROP TABLE %1").arg(st.session));
    c.exec(QStringLiteral("DROP TABLE %1").arg(st.signin));
  }
  // A process of its own on the same database. Its start has to bring the two tables back.
  RelayChild relay(QStringLiteral(SPC_RELAY_EXE), db_->db(), QLatin1String(RELAY_TEST_KEY), 0, {},
                   web_fixture::web_section());
  const QUrl web(relay.web_url());
  httplib::SSLClient cli("127.0.0.1", web.port());
  cli.enable_server_certificate_verification(false);
  cli.set_tcp_nodelay(true);
  const auto form = cli.Get("/login");
  ASSERT_TRUE(form && form->status == 200);
  const std::string cookie = form->get_header_value("Set-Cookie");
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""))
                                        .match(QString::fromStdString(form->body));
  ASSERT_TRUE(m.hasMatch());
  // Only the name and value of the cookie go back, without its attributes. The Origin names the
  // child's port; origin_ still holds that of the stopped server.
  const httplib::Headers h{{"Cookie", cookie.substr(0, cookie.find(';'))},
                           {"Origin", "https://127.0.0.1:" + std::to_string(web.port())}};
  // The body is put together without encoding, which works because the seeded ID and password hold
  // only letters, digits and hyphens.
  const auto signed_in = cli.Post("/login", h,
                                  "form_token=" + m.captured(1).toStdString() + "&user_id=" +
                                      web_fixture::ADMIN_ID + "&password=" + web_fixture::ADMIN_PASSWORD,
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 303) << relay.log().toStdString();
  // Read from this process through the shared database: the one row is in the table that the child
  // made anew.
  EXPECT_EQ(sessions(), 1);

  // Two listeners, each serving only its own: no pages on the API's port,
  // no API on the pages' port.
  const auto api_call = cli.Post("/api/spc_api.php", "action=ping", "application/x-www-form-urlencoded");
  ASSERT_TRUE(api_call);
  EXPECT_EQ(api_call->status, 404);
  // The other port, taken from url() where the pages' came from web_url().
  httplib::SSLClient api("127.0.0.1", QUrl(relay.url()).port());
  api.enable_server_certificate_verification(false);
  const auto page = api.Get("/login");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404);
}

// The characteristic page's changes: a post is taken only from a page of
// this listener with its session's form token; refused, nothing is stored.
class WebFormsTest : public WebPagesTest {
 protected:
  // The form token on the characteristic page of a session.
  std::string page_token(const std::string& session) {
    // The token belongs to the session whose cookie is sent, so it has to be fetched again for
    // each session. It is the first one on the page.
    const Reply r = get("/char?id=101&set=test", session);
    EXPECT_EQ(r.status, 200);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""))
                                          .match(QString::fromStdString(r.body));
    EXPECT_TRUE(m.hasMatch());
    return m.captured(1).toStdString();
  }
  int count(const QString& table) {
    DbConnection c = DbConnection::open(db_->db(), 5);
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
    q.next();
    return q.value(0).toInt();
  }
  // The first column of the first row. No row and NULL both give an empty string, so a check for
  // empty cannot tell them apart.
  QString text(const QString& sql) {
    DbConnection c = DbConnection::open(db_->db(), 5);
    QSqlQuery q = c.exec(sql);
    return q.next() ? q.value(0).toString() : QString();
  }
  db_manager::TableSet test_tables() const { return db_manager::table_set(db_->db(), true); }
  // An empty token leaves the field out, which is the "no token" case. The further fields must
  // already be percent-encoded.
  static std::string form(const std::string& token, const std::string& more) {
    return (token.empty() ? std::string() : "form_token=" + token + "&") + "id=101&" + more;
  }
};

TEST_P(WebFormsTest, APostWithoutTheTokenOrFromAnotherOriginIsRefusedAndStoresNothing) {
  const std::string session = admin_session();
  const std::string token = page_token(session);
  // A second session of the same administrator, so a refusal of its token shows that tokens are
  // bound to the session and not to the account.
  const std::string other = page_token(admin_session());
  ASSERT_NE(token, other) << "each session its own token";
  const char* const paths[] = {"/char/limits?set=test", "/char/limits/end?set=test", "/char/edit?set=test"};
  // One body with the fields of all three forms, so each path would have values to store if it let
  // the post through; a USL of 99 would then be seen in the table.
  const std::string fields = "mode=last&last=10&reason=%EA%B8%B0%EC%A4%80&usl=99&lsl=0&is_active=Y";
  struct Case {
    const char* what;
    std::string token;
    std::string origin;
  };
  // The session cookie is valid in each case and only the token or the origin changes. That makes
  // 15 refused posts over the three paths.
  const Case cases[] = {
      {"no token", "", origin_},
      {"a wrong token", std::string(64, 'a'), origin_},
      {"another session's token", other, origin_},
      {"another origin", token, "https://evil.example"},
      {"no origin", token, ""},
  };
  for (const char* path : paths) {
    for (const Case& c : cases) {
      const Reply r = post(path, form(c.token, fields), session, c.origin);
      EXPECT_EQ(r.status, 403) << path << ": " << c.what;
      EXPECT_NE(r.body.find("<h1>요청을 받지 않았습니다</h1>"), std::string::npos) << path << ": " << c.what << " answers a page";
    }
    // With the right token and origin but no session cookie, the post is redirected like a page
    // opened without a session.
    EXPECT_EQ(post(path, form(token, fields), "", origin_).status, 303) << path << ": no session";
    EXPECT_EQ(get(path, session).status, 405) << path;
  }
  EXPECT_EQ(count(test_tables().limit_set), 0);
  EXPECT_EQ(count(test_tables().char_audit), 0);
  // The seeded USL is 12, so 99 could only come from one of the refused posts.
  EXPECT_NE(text(QStringLiteral("SELECT USL FROM %1 WHERE CHAR_ID = 101").arg(test_tables().master)).toDouble(), 99.0);
}

TEST_P(WebFormsTest, AnAdministratorSetsAndEndsLimitsAndEditsTheCharacteristicWithAReason) {
  const std::string session = admin_session();
  const std::string token = page_token(session);
  // Posts with the right session, token and origin and expects success; the answer is returned for
  // checks of its text.
  const auto ok = [&](const char* path, const std::string& more) {
    const Reply r = post(path, form(token, more), session, origin_);
    EXPECT_EQ(r.status, 200) << path << " " << more << ": " << r.body;
    return r;
  };
  // Both refusals come before any set exists, and the count of one set after the next post shows
  // that they stored none.
  EXPECT_EQ(post("/char/limits?set=test", form(token, "mode=last&last=10&reason="), session, origin_).status, 400)
      << "no reason";
  EXPECT_EQ(post("/char/limits/end?set=test", form(token, "reason=x"), session, origin_).status, 400) << "none in force";
  const Reply set = ok("/char/limits?set=test", "mode=last&last=10&reason=%EA%B8%B0%EC%A4%80+%ED%99%95%EC%A0%95");
  EXPECT_NE(set.body.find("관리한계를 설정했습니다"), std::string::npos);
  EXPECT_EQ(count(test_tables().limit_set), 1);
  // The name comes from the session: the form sends no user.
  EXPECT_EQ(text(QStringLiteral("SELECT CREATED_BY FROM %1").arg(test_tables().limit_set)), QString::fromLatin1(web_fixture::ADMIN_ID));
  // Loaded anew, since the answer to the post shows only that it was accepted, while this shows
  // that the set was stored and is listed with its reason.
  const Reply page = get("/char?id=101&set=test", session);
  EXPECT_NE(page.body.find("<table id=\"limit-history\">"), std::string::npos);
  EXPECT_NE(page.body.find("기준 확정"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"limit-end-form\""), std::string::npos) << "a set in force can be ended";
  ok("/char/limits/end?set=test", "reason=%EA%B3%B5%EC%A0%95+%EB%B3%80%EA%B2%BD");
  // Ending fills in ENDED_AT and keeps the row, so the set stays in the history.
  EXPECT_FALSE(text(QStringLiteral("SELECT ENDED_AT FROM %1").arg(test_tables().limit_set)).isEmpty());

  // The characteristic: the checks of the CSV import, one trace per field.
  const QString usl_before = text(QStringLiteral("SELECT USL FROM %1 WHERE CHAR_ID = 101").arg(test_tables().master));
  // An upper limit of 1 below a lower limit of 5. The reason is given, so the 400 is about the
  // limits.
  const Reply wrong = post("/char/edit?set=test", form(token, "usl=1&lsl=5&target=&unit=Nm&is_active=Y&interval_min=&reason=r"),
                           session, origin_);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_NE(wrong.body.find("USL(1)이 LSL(5)보다 작습니다."), std::string::npos) << wrong.body;
  // Counted after the refused edit and before the accepted one, so that the difference is the
  // accepted edit's alone.
  const int traces = count(test_tables().char_audit);
  // The present values of the fields that should not change are read back and sent as they are;
  // the edit form sends its fields together, and a differing one would count as a change.
  const std::string lsl = text(QStringLiteral("SELECT LSL FROM %1 WHERE CHAR_ID = 101").arg(test_tables().master)).toStdString();
  const std::string unit = QUrl::toPercentEncoding(text(QStringLiteral("SELECT UNIT FROM %1 WHERE CHAR_ID = 101").arg(test_tables().master))).toStdString();
  const std::string target = text(QStringLiteral("SELECT TARGET_VAL FROM %1 WHERE CHAR_ID = 101").arg(test_tables().master)).toStdString();
  // USL goes from 12 to 99.5 and the interval from none to 30, which makes the two changed fields
  // and the two traces expected below.
  const Reply edited = ok("/char/edit?set=test", "usl=99.5&lsl=" + lsl + "&target=" + target + "&unit=" + unit +
                                                     "&is_active=Y&interval_min=30&reason=%EA%B7%9C%EA%B2%A9+%EA%B0%9C%EC%A0%95");
  EXPECT_NE(edited.body.find("2개 항목을 바꾸고 기록했습니다."), std::string::npos) << edited.body;
  EXPECT_EQ(count(test_tables().char_audit), traces + 2);
  // Compared as numbers, since the same value may be written in different ways, such as 12 and
  // 12.0.
  EXPECT_EQ(text(QStringLiteral("SELECT BEFORE_VAL FROM %1 WHERE FIELD = 'USL'").arg(test_tables().char_audit)).toDouble(),
            usl_before.toDouble());
  EXPECT_EQ(text(QStringLiteral("SELECT AFTER_VAL FROM %1 WHERE FIELD = 'USL'").arg(test_tables().char_audit)), QStringLiteral("99.5"));
  // One reason is sent with the form, and it is expected on the trace of the interval as well.
  EXPECT_EQ(text(QStringLiteral("SELECT REASON FROM %1 WHERE FIELD = 'INTERVAL_MIN'").arg(test_tables().char_audit)),
            QStringLiteral("규격 개정"));
  // The interval is kept in a table of its own, not with the limits in the master table.
  EXPECT_EQ(text(QStringLiteral("SELECT INTERVAL_MIN FROM %1 WHERE CHAR_ID = 101").arg(test_tables().char_interval)), QStringLiteral("30"));
}

// A characteristic switched off on its page stays reachable there (and in
// its CSV), says that it is switched off, and is switched on again there.
TEST_P(WebFormsTest, ASwitchedOffCharacteristicIsShownAndSwitchedOnAgain) {
  const std::string session = admin_session();
  const std::string token = page_token(session);
  // The column name is put into the SQL text, so only fixed names belong here.
  const auto row_of = [&](const char* column) {
    return text(QStringLiteral("SELECT %1 FROM %2 WHERE CHAR_ID = 101").arg(QLatin1String(column), test_tables().master));
  };
  // The fields as they are stored, so that is_active is the one change in both posts below.
  const std::string fields = "usl=" + row_of("USL").toStdString() + "&lsl=" + row_of("LSL").toStdString() +
                             "&target=" + row_of("TARGET_VAL").toStdString() + "&unit=" +
                             QUrl::toPercentEncoding(row_of("UNIT")).toStdString() + "&interval_min=";
  const Reply off = post("/char/edit?set=test", form(token, fields + "&is_active=N&reason=%EB%8B%A8%EC%A2%85"), session,
                         origin_);
  ASSERT_EQ(off.status, 200) << off.body;
  ASSERT_EQ(row_of("IS_ACTIVE"), QStringLiteral("N"));
  const Reply page = get("/char?id=101&set=test", session);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"inactive\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("특성 수정"), std::string::npos) << "the form that switches it on again";
  // Only the status matters: an empty range would also be answered 200, while a characteristic
  // that cannot be found gets 404.
  EXPECT_EQ(get("/char.csv?id=101&from=2026-01-01&to=2026-01-31&set=test", session).status, 200);

  // The same token again: it holds for the whole session and is not used up by the first post.
  const Reply on = post("/char/edit?set=test", form(token, fields + "&is_active=Y&reason=%EC%9E%AC%EC%82%AC%EC%9A%A9"),
                        session, origin_);
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(row_of("IS_ACTIVE"), QStringLiteral("Y"));
  const Reply again = get("/char?id=101&set=test", session);
  EXPECT_EQ(again.status, 200);
  // The notice has to go again, which shows that it follows the stored state.
  EXPECT_EQ(again.body.find("id=\"inactive\""), std::string::npos);
  EXPECT_EQ(get("/char?id=999&set=test", session).status, 404) << "an unknown one is still not found";
}

TEST_P(WebFormsTest, TheOverviewListsOverdueCharacteristicsFirst) {
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    // 101 is due one minute after its newest sample, stamped 00:24 today, while 100000 minutes
    // give 102 more than 69 days.
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, INTERVAL_MIN) VALUES (101, 1), (102, 100000)").arg(test_tables().char_interval));
  }
  const Reply r = get("/?set=test", admin_session());
  ASSERT_EQ(r.status, 200);
  const size_t overdue = r.body.find("<table class=\"overdue\" id=\"overdue\">");
  ASSERT_NE(overdue, std::string::npos) << r.body;
  // The order in the page's text stands for the order on the screen: the overdue table comes
  // before the overview.
  EXPECT_LT(overdue, r.body.find("<table class=\"overview\">"));
  // Cuts out the overdue table alone, because the overview below it lists both characteristics and
  // would match either search.
  const std::string late = r.body.substr(overdue, r.body.find("</table>", overdue) - overdue);
  EXPECT_NE(late.find("data-char=\"101\""), std::string::npos);
  EXPECT_EQ(late.find("data-char=\"102\""), std::string::npos) << "not due for weeks";
  EXPECT_NE(r.body.find("측정 지연 "), std::string::npos);
  // Searched in the whole page, since 102 is not in the overdue table and its interval has to
  // appear elsewhere.
  EXPECT_NE(r.body.find("(100000분 주기)"), std::string::npos);
}

// A derived fixture does not inherit the tests of its base, nor its instantiation: each suite
// needs its own, or its tests would not run. The engine's name becomes the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, WebFormsTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

INSTANTIATE_TEST_SUITE_P(Engines, WebPagesTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

}  // namespace
