/*
 * Builds the routers of the two listeners and shapes their answers. The API router copies an
 * HttpRequest into a RelayRequest and wraps the returned bytes as JSON, while the pages router
 * passes requests whole to one handler. Each router gets its own refusal function, so a 413 is a
 * JSON object on one and the text "413" on the other.
 */
#include "relay/relay_routes.h"

#include "relay/relay_server.h"

#include <QJsonDocument>

namespace relay_routes {

namespace {

const char* const kJson = "application/json; charset=utf-8";
const char* const kText = "text/plain; charset=utf-8";

QString status_text(int status) {
  switch (status) {
    case 413:
      return QStringLiteral("요청 본문이 너무 큽니다.");
    case 503:
      return QStringLiteral("이 주소에서 중계 서버에 연결된 수가 너무 많습니다. 잠시 후 다시 시도하세요.");
    case 404:
      return QStringLiteral("없는 경로입니다. 요청은 %1 로 보내야 합니다.").arg(QLatin1String(API_PATH));
    case 500:
      return QStringLiteral("중계 서버 내부 오류입니다.");
    default:
      return QStringLiteral("잘못된 요청입니다 (HTTP %1).").arg(status);
  }
}

HttpAnswer answer(int status, const char* content_type, std::string body) {
  HttpAnswer a;
  a.status = status;
  a.content_type = content_type;
  a.body = std::move(body);
  return a;
}

HttpAnswer json_refusal(int status) {
  return answer(status, kJson, QJsonDocument(refusal(status_text(status))).toJson(QJsonDocument::Compact).toStdString());
}

// The pages' refusals name their status only; a connection over its
// address's cap is told why in words.
HttpAnswer text_refusal(int status) {
  return answer(status, kText, status == 503 ? status_text(status).toStdString() : std::to_string(status));
}

}  // namespace

std::shared_ptr<const HttpRouter> api(Api api, Health health) {
  auto router = std::make_shared<HttpRouter>(json_refusal);
  router->route({"POST"}, API_PATH, http_function([api = std::move(api)](const HttpRequest& r, KeptConnection* worker) {
    RelayRequest request;
    request.body = QByteArray::fromStdString(r.body);
    request.content_type = QString::fromStdString(r.content_type);
    request.client_host = r.client_host;
    // The HTTP status is 200 whatever the JSON says; an exception from api is not caught here and
    // passes to the caller of the handler.
    return answer(200, kJson, api(request, worker).toStdString());
  }));
  // A balancer's check: nothing but the status and "ok", no log line.
  router->route({"GET"}, HEALTH_PATH, http_function([health = std::move(health)](const HttpRequest&, KeptConnection* worker) {
    bool ok = false;
    try {
      // Testing for an empty health first matters: calling an empty std::function throws, and the
      // catch below would turn that into 503.
      ok = !health || health(worker);
    } catch (...) {
      ok = false;
    }
    return answer(ok ? 200 : 503, kText, ok ? "ok" : "");
  }));
  return router;
}

std::shared_ptr<const HttpRouter> pages(std::shared_ptr<const HttpHandler> pages) {
  auto router = std::make_shared<HttpRouter>(text_refusal);
  // The method filter runs before the fallback, so a PUT gets 405 and never reaches pages.
  router->only({"GET", "HEAD", "POST"}).otherwise(std::move(pages));
  return router;
}

QString api_url(const RelayServer& server) {
  QString base = server.base_url();
  // API_PATH brings its own leading '/', so keeping both would give "//api/spc_api.php".
  base.chop(1);  // its trailing '/'
  return base + QLatin1String(API_PATH);
}

}  // namespace relay_routes
