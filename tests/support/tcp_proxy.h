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
// Three modes fault the first `faults` requests that come (one unless
// told), and pass everything else on. Two read the TLS 1.3 record layer of the client's bytes on each
// connection: its first application-data record is its Finished, the second
// one its first HTTPS request. DropFirstAnswer passes that request on,
// swallows what the server sends back and closes the connection 500 ms
// later (the server carried the request out; its answer is lost).
// CutFirstRequest passes on only the first bytes of the request record and
// closes the connection (the server never reads a whole request).
// DropCommitAnswer does what DropFirstAnswer does to the first plain-text
// chunk that holds "COMMIT" (a database client's commit: the server commits,
// the client never hears it).
//
// Threads: one accepting thread and two pumping threads per connection, all
// ended and joined by the destructor. Use from one thread.
class TcpProxy {
 public:
  enum class Mode { Delay, Hold, DropFirstAnswer, CutFirstRequest, DropCommitAnswer };

  TcpProxy(int upstream_port, Mode mode, std::chrono::milliseconds delay = {}, int faults = 1);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  // Requests faulted so far: 0 up to `faults`.
  int faults() const { return faults_; }
  // While refusing, connections to the port are refused (nothing listens);
  // afterwards it listens on the same port again. Open connections stay.
  void set_refusing(bool refusing);

 private:
  void accept_loop();

  int upstream_port_;
  Mode mode_;
  std::chrono::milliseconds delay_;
  std::atomic<int> listener_{-1};
  std::mutex listen_mutex_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> faults_{0};
  int allowed_faults_ = 1;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};
