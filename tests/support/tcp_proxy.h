#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A TCP proxy on 127.0.0.1 (port chosen by the system) placed between a
// client and a server for fault tests. In Delay mode it passes every byte
// on, the server's answers each after `delay` (a slow link); in Hold mode it
// accepts connections and never passes anything on (a server that takes
// the connection and never answers).
//
// Threads: one accepting thread and two pumping threads per connection, all
// ended and joined by the destructor. Use from one thread.
class TcpProxy {
 public:
  enum class Mode { Delay, Hold };

  TcpProxy(int upstream_port, Mode mode, std::chrono::milliseconds delay = {});
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }

 private:
  void accept_loop();

  int upstream_port_;
  Mode mode_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};
