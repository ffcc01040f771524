#pragma once

#include <QString>
#include <QStringList>

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <string>
#include <vector>

// The PROXY protocol header (versions 1 and 2) that a balancer in front of
// the relay sends before the client's own bytes, naming the client's
// address. Only balancers listed in [SERVER] trusted_proxies may send it.
namespace proxy_header {

enum class Status {
  Incomplete,  // more bytes needed
  Done,        // a whole header: `length` bytes, the client's address
  Bad,         // not a valid header
};

struct Result {
  Status status = Status::Incomplete;
  std::size_t length = 0;
  // The client's address; empty for a header that names none (version 2
  // LOCAL, the balancer's own health check; version 1 UNKNOWN).
  std::string client;
  QString error;  // Bad: what is wrong, for the log
};

// Reads a header from the first `size` bytes of a connection.
Result parse(const unsigned char* data, std::size_t size);

// True when the bytes so far (possibly fewer than a whole header) are the
// start of a header of either version.
bool starts_like_header(const unsigned char* data, std::size_t size);

// The addresses and networks (a.b.c.d, a.b.c.d/n, IPv6 the same) whose
// connections carry a header.
class Trusted {
 public:
  Trusted() = default;
  // Throws SpcError naming the entry it cannot read.
  explicit Trusted(const QStringList& entries);
  bool empty() const { return networks_.empty(); }
  bool contains(const boost::asio::ip::address& address) const;

 private:
  struct Network {
    boost::asio::ip::address base;
    int prefix = 0;
  };
  std::vector<Network> networks_;
};

}  // namespace proxy_header
