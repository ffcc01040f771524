#pragma once

#include "configuration/app_config.h"

#include <QString>

// Where the relay is and how the client speaks to it: what a relay store
// and the Gage R&R requests are given instead of reading the run's
// configuration themselves.
struct RelayEndpoint {
  QString url;
  QString api_key;
  QString ca_bundle;  // an extra CA file, may be empty
  bool test_mode = true;

  static RelayEndpoint from(const AppConfig& cfg) {
    return {cfg.api_url, cfg.api_key, cfg.ca_bundle, cfg.test_mode};
  }
  // A relay is configured: both the endpoint and the key are set.
  bool configured() const { return !url.isEmpty() && !api_key.isEmpty(); }
};
