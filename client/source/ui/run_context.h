#pragma once

#include "configuration/app_config.h"
#include "store/auth_manager.h"

class StoreClient;

// What every window of a run works on, handed out by the navigator: the
// run's configuration (read once at start), the store client (the data
// store and the Gage R&R requests of the route start-up chose) and the
// operator's session. All three outlive every window; no window reads a
// process-wide setting of its own.
struct RunContext {
  const AppConfig& config;
  StoreClient& client;
  auth_manager::Session& session;
};
