#pragma once

#include "configuration/app_config.h"
#include "store/store_client.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class RelayServer;
class RelayService;

// The relay served in-process on an ephemeral port over a test's database,
// answering every request only after delay_ms, and a store client on the
// relay route to it: what a window sees behind a slow link. The server's
// threads answer on their own; the client is used on the test's (UI)
// thread.
class SlowRelay {
 public:
  // cfg: the test's configuration (its database and table set).
  SlowRelay(const AppConfig& cfg, int delay_ms);
  ~SlowRelay();
  SlowRelay(const SlowRelay&) = delete;
  SlowRelay& operator=(const SlowRelay&) = delete;

  StoreClient& client() { return *client_; }
  // Runs the event loop until the client has answered every request;
  // false after timeout_ms.
  bool settle(int timeout_ms = 10000);
  // The actions the relay was asked for so far, in the order they came.
  QStringList actions() const;

 private:
  std::unique_ptr<RelayService> service_;
  std::unique_ptr<RelayServer> server_;
  std::unique_ptr<StoreClient> client_;
  mutable std::mutex actions_mutex_;
  QStringList actions_;
};

