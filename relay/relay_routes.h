#pragma once

#include "relay/http_router.h"
#include "relay/relay_service.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class KeptConnection;
class RelayServer;

// What each of the relay's two listeners answers where.
//
//   API listener:  POST /api/spc_api.php   the client's actions (JSON)
//                  GET  /healthz           200 "ok" or 503, no key
//                  anything else           404; every refusal of this
//                                          listener is {ok:false, msg}
//   web listener:  GET, HEAD, POST on any path: the web pages (WebPages
//                  routes them again); other methods 405; refusals are
//                  plain text.
namespace relay_routes {

constexpr const char* API_PATH = "/api/spc_api.php";
constexpr const char* HEALTH_PATH = "/healthz";

// The JSON answer to one API request.
using Api = std::function<QByteArray(const RelayRequest&, KeptConnection* worker)>;
// True while the relay reaches its database (asked on a worker).
using Health = std::function<bool(KeptConnection* worker)>;

// The API listener's routes. Without health, /healthz always says ok.
std::shared_ptr<const HttpRouter> api(Api api, Health health = {});
// The web pages' listener: every GET, HEAD and POST goes to pages.
std::shared_ptr<const HttpRouter> pages(std::shared_ptr<const HttpHandler> pages);

// https://<host>:<port>/api/spc_api.php of a server on the API routes.
QString api_url(const RelayServer& server);

}  // namespace relay_routes
