// How the relay's routers pick a handler: the listener's methods first,
// then exact method and path, then the catch-all; without one, 404.
#include "relay/http_router.h"
#include "relay/relay_routes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::shared_ptr<const HttpHandler> named(const std::string& name) {
  return http_function([name](const HttpRequest&, KeptConnection*) {
    HttpAnswer a;
    a.body = name;
    return a;
  });
}

// The body reads "refused 404" where outcome() gives a bare "404", so a test can tell the router's
// own refusal from a status that match() reported.
HttpAnswer refusal(int status) {
  HttpAnswer a;
  a.status = status;
  a.body = "refused " + std::to_string(status);
  return a;
}

// The answer's body, or the refusal's status.
std::string outcome(const HttpRouter& r, const std::string& method, const std::string& path) {
  // match() only picks: a null handler means refused, with the reason in status. The handler gets
  // an empty request, so the outcome depends on the pick alone.
  const HttpRouter::Match m = r.match(method, path);
  return m.handler != nullptr ? m.handler->handle(HttpRequest{}, nullptr).body : std::to_string(m.status);
}

TEST(HttpRouter, PicksByMethodAndPathThenTheCatchAll) {
  HttpRouter bare(refusal);
  bare.route({"GET", "HEAD"}, "/a", named("a")).route({"POST"}, "/a", named("post a"));
  HttpRouter pages(refusal);
  // POST is among the listener's methods, so POST /a passes the GET route and reaches the
  // catch-all ("other"). PUT is stopped with 405 before the catch-all is asked. A router without
  // only(), such as bare, gives 404 for a known path with another method.
  pages.only({"GET", "POST"}).route({"GET"}, "/a", named("a")).otherwise(named("other"));
  const struct {
    const HttpRouter& router;
    const char* method;
    const char* path;
    const char* expected;
  } cases[] = {
      {bare, "GET", "/a", "a"},       {bare, "HEAD", "/a", "a"},       {bare, "POST", "/a", "post a"},
      {bare, "PUT", "/a", "404"},     {bare, "GET", "/a/", "404"},     {bare, "GET", "/A", "404"},
      {pages, "GET", "/a", "a"},      {pages, "POST", "/a", "other"},  {pages, "GET", "/b", "other"},
      {pages, "PUT", "/a", "405"},    {pages, "DELETE", "/b", "405"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.router, c.method, c.path), c.expected) << c.method << ' ' << c.path;
  }
  HttpRequest r;
  r.method = "PUT";
  r.path = "/a";
  // The one check through handle(), which turns the failed match into the answer made by
  // refusal().
  EXPECT_EQ(bare.handle(r, nullptr).body, "refused 404");
}

// The API listener's refusals are its JSON answers; the web listener's are
// plain text.
TEST(HttpRouter, EachListenerWordsItsRefusals) {
  const auto api = relay_routes::api([](const RelayRequest&, KeptConnection*) { return QByteArray("{}"); });
  const auto web = relay_routes::pages(named("page"));
  EXPECT_EQ(outcome(*api, "GET", relay_routes::API_PATH), "404");
  EXPECT_EQ(outcome(*api, "POST", relay_routes::API_PATH), "{}");
  EXPECT_EQ(outcome(*api, "GET", relay_routes::HEALTH_PATH), "ok");
  // The web listener has no health route of its own, so the path falls to the catch-all page.
  EXPECT_EQ(outcome(*web, "GET", relay_routes::HEALTH_PATH), "page");
  EXPECT_EQ(outcome(*web, "PUT", "/"), "405");
  const HttpAnswer json = api->refusal(413);
  EXPECT_EQ(json.content_type, "application/json; charset=utf-8");
  EXPECT_NE(json.body.find("\"ok\":false"), std::string::npos) << json.body;
  const HttpAnswer text = web->refusal(413);
  EXPECT_EQ(text.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(text.body, "413");
}

}  // namespace
