// The PROXY protocol: headers of both versions read as a balancer sends
// them, and the relay behind a trusted balancer counting, logging and
// storing the client's own address; a header from anyone else is refused.
#include "relay_fixture.h"

#include "relay/proxy_header.h"
#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

using proxy_header::Status;

// Builds a version 2 header: signature, version and command, address family, then the size of the
// address block with its high byte first. A block of 12 bytes is announced as 00 0C and makes a
// header of 16 + 12 = 28 bytes.
QByteArray v2(unsigned char command, unsigned char family, const QByteArray& addresses) {
  // The signature holds a zero byte, so its length has to be given; read as a C string it would
  // end after four bytes.
  QByteArray h("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A", 12);
  // The version sits in the high half of the byte and the command in the low half: command 1 gives
  // 0x21, and the unknown command 5 used below gives 0x25.
  h.append(static_cast<char>(0x20 | command));
  h.append(static_cast<char>(family));
  h.append(static_cast<char>(addresses.size() >> 8));
  h.append(static_cast<char>(addresses.size() & 0xFF));
  return h + addresses;
}

// Fills the 12 bytes of a TCP over IPv4 block: source address, destination address, source port,
// destination port. Only the source varies, since it is what the tests expect back as the client.
QByteArray v2_tcp4(const char* source) {
  QByteArray a(12, '\0');
  in_addr s{};
  inet_pton(AF_INET, source, &s);
  std::memcpy(a.data(), &s, 4);
  a[4] = 127;
  a[7] = 1;
  // Ports go high byte first: 0x3039 is 12345 and 0x20FB is 8443.
  a[8] = 0x30;
  a[9] = 0x39;
  a[10] = 0x20;
  a[11] = static_cast<char>(0xFB);
  return v2(1, 0x11, a);
}

proxy_header::Result parse(const QByteArray& bytes) {
  return proxy_header::parse(reinterpret_cast<const unsigned char*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size()));
}

TEST(ProxyHeader, BothVersionsAreRead) {
  struct Case {
    const char* name;
    QByteArray bytes;
    Status status;
    // Empty also for a header that is Done but names no client, as with UNKNOWN and LOCAL.
    std::string client;
    // Size of the header alone, without the TLS bytes appended to some cases: "v2 TCP4" passes 33
    // bytes and expects 28. The relay needs this to know where the handshake starts.
    std::size_t length;
  };
  const QByteArray tls("\x16\x03\x01\x02\x00", 5);  // what follows: the TLS handshake
  // An IPv6 block is two addresses of 16 bytes and two ports of 2, so 36 bytes; byte 15 is the
  // last of the source address.
  QByteArray v6(36, '\0');
  v6[15] = 1;  // ::1
  const QByteArray v1_4("PROXY TCP4 10.1.2.3 127.0.0.1 51000 8443\r\n");
  const Case cases[] = {
      {"v1 TCP4", v1_4 + tls, Status::Done, "10.1.2.3", static_cast<std::size_t>(v1_4.size())},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 51000 8443\r\n", Status::Done, "2001:db8::7", 39},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n" + tls, Status::Done, "", 15},
      {"v1 cut short", "PROXY TCP4 10.1.", Status::Incomplete, "", 0},
      {"v1 address not v4", "PROXY TCP4 2001:db8::7 ::1 1 2\r\n", Status::Bad, "", 0},
      {"v1 too few fields", "PROXY TCP4 10.1.2.3\r\n", Status::Bad, "", 0},
      {"v2 TCP4", v2_tcp4("192.168.7.9") + tls, Status::Done, "192.168.7.9", 28},
      {"v2 TCP6", v2(1, 0x21, v6), Status::Done, "::1", 52},
      {"v2 LOCAL (health check)", v2(0, 0x00, {}), Status::Done, "", 16},
      {"v2 cut short", v2_tcp4("192.168.7.9").left(20), Status::Incomplete, "", 0},
      {"v2 signature only", v2_tcp4("192.168.7.9").left(12), Status::Incomplete, "", 0},
      {"v2 unknown command", v2(5, 0x11, QByteArray(12, '\0')), Status::Bad, "", 0},
      {"plain TLS", tls, Status::Bad, "", 0},
  };
  for (const Case& c : cases) {
    const proxy_header::Result r = parse(c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.client, c.client) << c.name;
    // Without a complete header there is no length to compare, so the zeros in the other rows are
    // not checked.
    if (c.status == Status::Done) {
      EXPECT_EQ(r.length, c.length) << c.name;
    }
  }
}

TEST(ProxyHeader, TrustedAddressesAndNetworks) {
  // Covers a network, a single address with spaces around it, and an IPv6 network. The addresses
  // below lie just inside and just outside each of them.
  const proxy_header::Trusted t({QStringLiteral("10.0.0.0/8"), QStringLiteral(" 192.168.1.5 "),
                                 QStringLiteral("2001:db8::/32")});
  const auto in = [&t](const char* a) { return t.contains(boost::asio::ip::make_address(a)); };
  EXPECT_TRUE(in("10.200.1.1"));
  EXPECT_TRUE(in("192.168.1.5"));
  EXPECT_TRUE(in("::ffff:192.168.1.5")) << "an IPv4 balancer seen through an IPv6 socket";
  EXPECT_TRUE(in("2001:db8:1::9"));
  EXPECT_FALSE(in("11.0.0.1"));
  EXPECT_FALSE(in("192.168.1.6"));
  EXPECT_FALSE(in("2001:db9::1"));
  // An IPv4 prefix has at most 32 bits, and a host name is not accepted in place of an address;
  // both must throw when the list is built.
  EXPECT_THROW(proxy_header::Trusted({QStringLiteral("10.0.0.0/33")}), SpcError);
  EXPECT_THROW(proxy_header::Trusted({QStringLiteral("balancer.local")}), SpcError);
}

// The relay behind a balancer on 127.0.0.1 that sends version 2 headers.
class RelayBehindBalancer : public RelayInProcess {
 protected:
  void adjust(RelayServer::Settings& s) override {
    s.trusted_proxies = proxy_header::Trusted({trusted_});
    // Small enough that a third connection from one client already goes over it.
    s.max_connections_per_client = 2;
  }
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a refused connection fails the write instead
    RelayInProcess::SetUp();
    tls_ = SSL_CTX_new(TLS_client_method());
    // The relay's certificate is checked against the test CA, so a null from connect_with would
    // also follow from a certificate that CA did not sign.
    SSL_CTX_load_verify_locations(tls_, HttpsTestServer::ca_file().toLocal8Bit().constData(), nullptr);
    SSL_CTX_set_verify(tls_, SSL_VERIFY_PEER, nullptr);
  }
  void TearDown() override {
    // Includes connections whose handshake failed. SSL_free leaves a descriptor set with
    // SSL_set_fd open, so each one is closed separately.
    for (auto& [fd, ssl] : open_) {
      SSL_free(ssl);
      ::close(fd);
    }
    SSL_CTX_free(tls_);
    RelayInProcess::TearDown();
  }

  // A connection that starts with `header`, then TLS; null when the relay
  // closed it instead of completing the handshake.
  SSL* connect_with(const QByteArray& header) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server_->port()));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Succeeds even for a connection the relay will refuse, because the kernel completes it; a
    // refusal only shows in SSL_connect below.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Goes out in the clear before the first TLS byte, as a balancer would send it.
    if (!header.isEmpty()) {
      EXPECT_EQ(::send(fd, header.constData(), static_cast<size_t>(header.size()), MSG_NOSIGNAL), header.size());
    }
    SSL* ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    // Stored before the handshake so that TearDown releases it whatever the outcome. Callers must
    // not free the pointer they get, and the connection stays open, counting towards the cap,
    // until the test ends.
    open_.push_back({fd, ssl});
    return SSL_connect(ssl) == 1 ? ssl : nullptr;
  }

  // A ping over ssl; the answer's body, or empty when none came.
  static std::string ping(SSL* ssl) {
    const std::string body = "action=ping&api_key=" + std::string(RELAY_TEST_KEY) + "&test_mode=true";
    const std::string request = "POST " + std::string(relay_routes::API_PATH) +
                                " HTTP/1.1\r\nHost: relay\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) {
      return {};
    }
    std::string answer;
    char buf[4096];
    // Reads until the "ok" key has arrived or the relay closes the connection. The text returned
    // starts with the status line and headers, so callers search it instead of comparing it.
    while (answer.find("\"ok\"") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      answer.append(buf, static_cast<size_t>(n));
    }
    return answer;
  }

  QString trusted_ = QStringLiteral("127.0.0.1");
  SSL_CTX* tls_ = nullptr;
  std::vector<std::pair<int, SSL*>> open_;
};

TEST_P(RelayBehindBalancer, TheClientsOwnAddressIsLoggedAndCapped) {
  SSL* a = connect_with(v2_tcp4("10.1.2.3"));
  ASSERT_NE(a, nullptr);
  EXPECT_NE(ping(a).find("\"ok\":true"), std::string::npos);
  SSL* b = connect_with("PROXY TCP4 10.1.2.3 127.0.0.1 51000 8443\r\n");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(ping(b).find("\"ok\":true"), std::string::npos);
  // A third connection of the same client is over its cap of two, whatever
  // balancer it comes through; another client is served.
  EXPECT_EQ(connect_with(v2_tcp4("10.1.2.3")), nullptr);
  SSL* c = connect_with(v2_tcp4("10.9.9.9"));
  ASSERT_NE(c, nullptr);
  EXPECT_NE(ping(c).find("\"ok\":true"), std::string::npos);
  // The balancer's own health check names no client.
  SSL* local = connect_with(v2(0, 0, {}));
  ASSERT_NE(local, nullptr);
  EXPECT_NE(ping(local).find("\"ok\":true"), std::string::npos);

  const QString log = log_lines().join(QLatin1Char('\n'));
  EXPECT_TRUE(log.contains(QStringLiteral("request client=10.1.2.3 action=ping"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("request client=10.9.9.9 action=ping"))) << log.toStdString();
  EXPECT_EQ(server_->counters().refused_over_cap.load(), 1);
}

TEST_P(RelayBehindBalancer, AConnectionFromTheBalancerWithoutAHeaderIsRefused) {
  // With no header the relay's first bytes are the TLS hello, which the parser reports as Bad.
  EXPECT_EQ(connect_with({}), nullptr);
  EXPECT_EQ(server_->counters().proxy_headers_refused.load(), 1);
  // No header was accepted, so the log names the balancer's own address.
  EXPECT_TRUE(log_lines().join(QLatin1Char('\n')).contains(QStringLiteral("proxy-header-refused client=127.0.0.1")));
}

SPC_RELAY_ENGINES(RelayBehindBalancer);

// A relay that trusts no balancer refuses a header from its peers, with a
// line that names them.
class RelayWithoutBalancer : public RelayBehindBalancer {
 protected:
  // Replaces the base settings without calling them, so neither the trusted address nor the cap of
  // two applies here.
  void adjust(RelayServer::Settings& s) override { s.trusted_proxies = proxy_header::Trusted(); }
};

TEST_P(RelayWithoutBalancer, AHeaderFromAnUntrustedAddressIsRefused) {
  EXPECT_EQ(connect_with(v2_tcp4("10.1.2.3")), nullptr);
  EXPECT_EQ(connect_with("PROXY TCP4 10.1.2.3 127.0.0.1 51000 8443\r\n"), nullptr);
  // One refusal for each header version.
  EXPECT_EQ(server_->counters().proxy_headers_refused.load(), 2);
  const QString log = log_lines().join(QLatin1Char('\n'));
  EXPECT_TRUE(log.contains(QStringLiteral("proxy-header-refused client=127.0.0.1 reason=\"not in trusted_proxies\"")))
      << log.toStdString();
  // Same address as the two refused connections: it is the header that is refused, not the peer.
  SSL* plain = connect_with({});
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(ping(plain).find("\"ok\":true"), std::string::npos) << "a plain client is served as before";
}

SPC_RELAY_ENGINES(RelayWithoutBalancer);

}  // namespace
