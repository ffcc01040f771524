#pragma once

#include "configuration/app_config.h"
#include "store/data_store.h"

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

// Probes the database (3 s) and then the relay (5 s). The SQL store opens
// a new connection per operation on cfg's database and works on the run's
// table set.
Decision decide(const AppConfig& cfg);

}  // namespace route
