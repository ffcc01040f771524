/*
 * Accepts loopback connections on one thread and links each to the upstream port with two threads,
 * one per direction. Plain modes use pump(); the faulting modes use a RecordFault object shared by
 * the two threads of a connection. The fault counter belongs to the proxy and is shared by its
 * connections. Worker code only shuts sockets down; the descriptors stay in sockets_ until the
 * destructor has joined the threads and closes them.
 */
#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace {

// Listens on 127.0.0.1:*port (0: a port the system chooses, written back).
int listen_on_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Address reuse lets set_refusing(false) bind the old port again while connections accepted on
  // it are still open.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t len = sizeof addr;
  // A failed socket() is caught here too, so one branch cleans up for every step. getsockname()
  // replaces a requested port 0 with the port actually given.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::runtime_error("tcp proxy: cannot listen on 127.0.0.1");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Returns -1 instead of throwing, because it is called on the accepting thread, where an escaping
// exception would end the program.
int connect_to_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return fd;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return -1;
}

// Copies from `from` to `to` until either side ends, each chunk `delay`
// after it was read.
void pump(int from, int to, std::chrono::milliseconds delay) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) {
      // End of input leads to a half-close of the other side, so data still flowing the opposite
      // way can finish.
      break;
    }
    if (delay.count() > 0) {
      // The sleep also holds back the next recv(). Two chunks read separately with a 50 ms delay
      // leave about 50 and 100 ms after the first was read.
      std::this_thread::sleep_for(delay);
    }
    for (ssize_t sent = 0; sent < n;) {
      // MSG_NOSIGNAL turns a closed peer into an error result; otherwise SIGPIPE could kill the
      // test program. send() may take only part of the chunk, hence the loop.
      const ssize_t m = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) {
        ::shutdown(from, SHUT_RDWR);
        return;
      }
      sent += m;
    }
  }
  ::shutdown(to, SHUT_WR);
}

// One connection of a faulting proxy: passes bytes on while it watches the
// client's for the request to fault (see TcpProxy::Mode); the proxy faults
// the first `allowed` requests that come.
class RecordFault {
 public:
  // Borrows both sockets and the counter, so the proxy must outlive the threads that run these
  // methods.
  RecordFault(int client, int server, TcpProxy::Mode mode, std::atomic<int>* faults, int allowed)
      : client_(client), server_(server), mode_(mode), faults_(faults), allowed_(allowed) {}

  // Follows TLS record boundaries without decrypting. header_ and body_left_ persist between
  // reads, because a record may span several chunks and a chunk may hold several records.
  void client_to_server() {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      ssize_t pass = n;
      bool cut = false;
      if (mode_ == TcpProxy::Mode::DropCommitAnswer) {
        if (!swallowing_ && std::string_view(buf, static_cast<size_t>(n)).find("COMMIT") != std::string_view::npos &&
            take_fault()) {
          // The time is stored before the flag. The other thread tests the flag first, and with
          // the default time it would find the 500 ms long past and close at once. Both are set
          // before the chunk is sent, so the answer cannot slip through.
          since_ = std::chrono::steady_clock::now();
          swallowing_ = true;
        }
        if (!send_all(server_, buf, n)) {
          break;
        }
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (header_.size() < 5 && body_left_ == 0) {
          header_.push_back(static_cast<unsigned char>(buf[i]));
          if (header_.size() == 5) {
            // The length is big-endian: bytes 0x01 and 0x2C give 256 + 44 = 300.
            body_left_ = (header_[3] << 8) | header_[4];
            // Type 23 is application data. take_fault() comes last in the condition, so other
            // records use up no fault, and a connection can take at most one.
            if (header_[0] == 23 && ++app_records_ == 2 && take_fault()) {
              request_started_ = true;
              if (mode_ == TcpProxy::Mode::CutFirstRequest) {
                // If the header ends at i = 104 in a chunk of 500 bytes, pass is 105 + 8 = 113. If
                // it ends the chunk, no body byte is added.
                pass = i + 1 + std::min<ssize_t>(8, n - i - 1);  // the header and a few bytes
                cut = true;
                break;
              }
            }
            // An empty record has no body to finish it, so the next byte must start a new header.
            if (body_left_ == 0) {
              header_.clear();
            }
          }
        } else if (body_left_ > 0) {
          // Skips the body in one step. With 300 bytes left, i = 5 and n = 200, take is 195 and
          // 105 remain for the next chunk; the loop's own ++i accounts for the -1.
          const ssize_t take = std::min<ssize_t>(body_left_, n - i);
          body_left_ -= static_cast<int>(take);
          i += take - 1;
          if (body_left_ == 0) {
            header_.clear();
            if (request_started_ && mode_ == TcpProxy::Mode::DropFirstAnswer && !swallowing_) {
              // The request record is on its way (a body record may
              // follow; it is passed on too).
              since_ = std::chrono::steady_clock::now();
              swallowing_ = true;
            }
          }
        }
      }
      if (!send_all(server_, buf, pass)) {
        break;
      }
      if (cut) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close_both();
        return;
      }
    }
    ::shutdown(server_, SHUT_WR);
  }

  // While swallowing, the server's bytes are read and dropped (the server
  // carries the request out and answers into nothing); 500 ms on, the
  // connection goes.
  void server_to_client() {
    // The receive timeout wakes the loop every 100 ms, so the 500 ms limit is noticed even when
    // the server sends nothing.
    timeval tick{0, 100 * 1000};
    ::setsockopt(server_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(server_, buf, sizeof buf, 0);
      // Tested before the result of recv() is looked at, so neither a timeout nor a steady stream
      // of answers can postpone the close.
      if (swallowing_ && std::chrono::steady_clock::now() - since_.load() > std::chrono::milliseconds(500)) {
        close_both();
        return;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      if (swallowing_) {
        continue;
      }
      if (!send_all(client_, buf, n)) {
        break;
      }
    }
    ::shutdown(client_, SHUT_WR);
  }

 private:
  // One of the proxy's faults: true for the caller that takes it.
  bool take_fault() {
    // A failed exchange reloads taken and the limit is tested again. With one fault allowed, two
    // connections may both read 0, but the loser then sees 1 and gets false.
    int taken = faults_->load();
    while (taken < allowed_) {
      if (faults_->compare_exchange_weak(taken, taken + 1)) {
        return true;
      }
    }
    return false;
  }

  static bool send_all(int to, const char* buf, ssize_t n) {
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) {
        return false;
      }
      sent += m;
    }
    return true;
  }

  // Shutting down wakes the partner thread blocked in recv(). Closing here would free the
  // descriptor numbers for reuse while that thread still holds them.
  void close_both() {
    ::shutdown(client_, SHUT_RDWR);
    ::shutdown(server_, SHUT_RDWR);
  }

  int client_;
  int server_;
  TcpProxy::Mode mode_;
  std::atomic<int>* faults_;
  int allowed_;
  std::vector<unsigned char> header_;
  int body_left_ = 0;
  int app_records_ = 0;
  bool request_started_ = false;
  // Written by the client-side thread and read by the server-side one, hence atomic like since_.
  // The parsing fields above are touched by the client-side thread alone.
  std::atomic<bool> swallowing_{false};
  std::atomic<std::chrono::steady_clock::time_point> since_{};
};

}  // namespace

TcpProxy::TcpProxy(int upstream_port, Mode mode, std::chrono::milliseconds delay, int faults)
    : upstream_port_(upstream_port), mode_(mode), delay_(delay), allowed_faults_(faults) {
  // Listening starts before the thread does, so port() is valid on return and a failure throws
  // with no thread to join.
  listener_ = listen_on_loopback(&port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void TcpProxy::set_refusing(bool refusing) {
  const std::lock_guard<std::mutex> lock(listen_mutex_);
  if (refusing && listener_ >= 0) {
    // The exchange comes first so that the accepting thread sees -1 and idles. The shutdown then
    // wakes an accept4() already blocked on the old socket.
    const int fd = listener_.exchange(-1);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  } else if (!refusing && listener_ < 0) {
    int port = port_;
    listener_ = listen_on_loopback(&port);
  }
}

TcpProxy::~TcpProxy() {
  // Set before the listener is shut down; otherwise the woken accepting thread would go round
  // again and the join would hang.
  stopping_ = true;
  {
    const std::lock_guard<std::mutex> lock(listen_mutex_);
    if (listener_ >= 0) {
      ::shutdown(listener_, SHUT_RDWR);
    }
  }
  // Once this thread is gone, sockets_ and threads_ can no longer grow, so the loops below reach
  // all of them.
  acceptor_.join();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : sockets_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  for (std::thread& t : threads_) {
    t.join();
  }
  for (int fd : sockets_) {
    ::close(fd);
  }
  if (listener_ >= 0) {
    ::close(listener_);
  }
}

void TcpProxy::accept_loop() {
  while (!stopping_) {
    const int listener = listener_;
    if (listener < 0) {  // refusing
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Interrupted, or the listening socket closed (refusing, stopping).
      if (errno != EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      continue;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    sockets_.push_back(client);
    if (mode_ == Mode::Hold) {
      // The socket stays in sockets_, so the client sees an open connection until the proxy is
      // destroyed.
      continue;  // kept open, never read, never answered
    }
    const int server = connect_to_loopback(upstream_port_);
    if (server < 0) {
      ::shutdown(client, SHUT_RDWR);
      continue;
    }
    sockets_.push_back(server);
    if (mode_ == Mode::DropFirstAnswer || mode_ == Mode::CutFirstRequest || mode_ == Mode::DropCommitAnswer) {
      // Each thread's lambda holds a reference, so the object lives until the later of the two
      // ends.
      auto conn = std::make_shared<RecordFault>(client, server, mode_, &faults_, allowed_faults_);
      threads_.emplace_back([conn] { conn->client_to_server(); });
      threads_.emplace_back([conn] { conn->server_to_client(); });
      continue;
    }
    threads_.emplace_back(pump, client, server, std::chrono::milliseconds(0));
    threads_.emplace_back(pump, server, client, delay_);
  }
}
