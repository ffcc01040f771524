#pragma once

#include "relay/web/web_config.h"
#include "relay/web/web_sessions.h"

#include "configuration/app_config.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/kept_connection.h"

#include <QtGlobal>

#include <functional>

// What every page of the web listener works with: the database, the [WEB]
// settings and the clock. Read only once built; shared by the workers.
struct WebContext {
  // Seconds since the epoch (UTC); tests move the clock.
  using Clock = std::function<qint64()>;

  DatabaseConfig db;
  WebConfig web;
  Clock clock;
  web_sessions::Tables sessions;

  // Connections for one request: the worker's own, lent and given back, or
  // (without a worker) a new one each time.
  db_manager::ConnectionSource source(KeptConnection* worker) const {
    return [this, worker](int login_timeout_s) {
      return worker != nullptr ? worker->lend(login_timeout_s) : DbConnection::open(db, login_timeout_s);
    };
  }
};
