#pragma once

// A crowd of TLS clients for the relay's crowd tests: each connects from its
// loopback address, completes the TLS handshake, sends nothing, and
// connects again as soon as the relay closes the connection (Idle), or
// closes it itself at once and connects again (Leave: nothing but
// handshakes). All run on a few threads of their own (Boost.Asio).

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TlsCrowd {
 public:
  enum class Mode { Idle, Leave };
  // per_source clients from each address of sources (127.0.0.x), against
  // 127.0.0.1:port, on `threads` threads.
  TlsCrowd(Mode mode, int port, const std::vector<std::string>& sources, int per_source, int threads);
  ~TlsCrowd();
  TlsCrowd(const TlsCrowd&) = delete;
  TlsCrowd& operator=(const TlsCrowd&) = delete;

  // Every client drops its connection and connects to port from now on.
  void retarget(int port);
  // Handshakes the crowd completed, connections it made, so far.
  long handshakes() const { return handshakes_; }
  long connects() const { return connects_; }
  int size() const { return static_cast<int>(bots_.size()); }
  // Closes every connection and ends the threads.
  void stop();

 private:
  struct Bot;
  boost::asio::io_context ioc_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
  const Mode mode_;
  std::atomic<int> port_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> handshakes_{0};
  std::atomic<long> connects_{0};
  std::vector<std::shared_ptr<Bot>> bots_;
  std::vector<std::thread> threads_;
};
