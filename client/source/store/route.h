#pragma once

#include "configuration/app_config.h"
#include "store/data_store.h"
#include "store/store_client.h"

#include <QString>

#include <memory>

class SqlStore;

// The route of a run, decided once at start: the database when it answers,
// otherwise the relay when one is configured and answers its ping.
namespace route {

struct Decision {
  // Null when neither route answered; message then says why.
  std::unique_ptr<DataStore> store;
  // The route taken ("내부망 DB 직접 연결 [TEST 모드]", ...) or the failure.
  QString message;
};

// A store on cfg's database that opens a new connection per operation and
// works on the run's table set (live or test as cfg says).
std::unique_ptr<SqlStore> direct_store(const AppConfig& cfg);

// The factories a store client runs on its worker thread for the route
// taken: on the direct route a SqlStore on one connection the worker keeps
// (checked after an idle second, reopened when the check fails, let go
// after a database error); on the relay route a RelayStore. The Gage R&R
// requests always go to the configured relay.
StoreClient::Factory worker_store(const AppConfig& cfg, bool via_relay);
StoreClient::StudyFactory worker_studies(const AppConfig& cfg);

// Probes the database (3 s) and then the relay (5 s). The SQL store opens
// a new connection per operation on cfg's database and works on the run's
// table set.
Decision decide(const AppConfig& cfg);

}  // namespace route
