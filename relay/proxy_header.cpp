/*
 * Reads the PROXY protocol header at the start of a connection and decides which peers may send
 * one. parse() picks the version from the leading bytes and hands over to parse_v1() or
 * parse_v2(). It keeps nothing between calls, so after Incomplete the caller reads more and passes
 * the whole buffer again from its first byte. On Done, the length tells where the client's own
 * bytes begin. Trusted stands apart: it is built once from the configured entries and then asked
 * about each peer address.
 */
#include "relay/proxy_header.h"

#include "base/spc_error.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace proxy_header {
namespace {

namespace ip = boost::asio::ip;

constexpr std::array<unsigned char, 12> kV2Signature = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                        0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr char kV1Start[] = "PROXY ";
constexpr std::size_t kV1Max = 107;   // the longest version 1 line, CRLF included
constexpr std::size_t kV2Max = 1024;  // addresses and the few extensions balancers add

// Compares only as many bytes as both sides have, so data that is still short matches while it
// agrees so far, and zero bytes match too.
bool is_prefix_of(const unsigned char* data, std::size_t size, const unsigned char* of, std::size_t of_size) {
  return std::memcmp(data, of, std::min(size, of_size)) == 0;
}

Result bad(const char* why) {
  Result r;
  r.status = Status::Bad;
  r.error = QString::fromLatin1(why);
  return r;
}

// "PROXY TCP4 <src> <dst> <sport> <dport>\r\n" or "PROXY UNKNOWN...\r\n".
Result parse_v1(const unsigned char* data, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  // The search stops at kV1Max, so a CRLF further on does not count. With fewer bytes than that
  // and no CRLF, the default Result asks for more.
  const std::string_view view(text, std::min(size, kV1Max));
  const std::size_t end = view.find("\r\n");
  if (end == std::string_view::npos) {
    return size >= kV1Max ? bad("version 1 line without CRLF") : Result{};
  }
  const std::string line(view.substr(0, end));
  Result r;
  r.status = Status::Done;
  r.length = end + 2;
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // Splits at every single space. Two spaces in a row, or one at the end, yield an empty part,
  // which changes the count and fails the six-part test below. The <= lets a trailing space
  // produce that last empty part.
  while (pos <= line.size()) {
    const std::size_t space = line.find(' ', pos);
    parts.push_back(line.substr(pos, space == std::string::npos ? std::string::npos : space - pos));
    if (space == std::string::npos) {
      break;
    }
    pos = space + 1;
  }
  // Whatever follows UNKNOWN is ignored. The client stays empty, and the connection keeps the
  // peer's address.
  if (parts.size() >= 2 && parts[1] == "UNKNOWN") {
    return r;
  }
  if (parts.size() != 6 || (parts[1] != "TCP4" && parts[1] != "TCP6")) {
    return bad("version 1 line not TCP4 or TCP6 with four fields");
  }
  boost::system::error_code ec;
  const ip::address source = ip::make_address(parts[2], ec);
  if (ec || (parts[1] == "TCP4") != source.is_v4()) {
    return bad("version 1 source address unreadable");
  }
  // Written back from the parsed address rather than copied from the line, so different spellings
  // of one IPv6 address become the same text. The server counts connections per client by this
  // text.
  r.client = source.to_string();
  return r;
}

// Expects the signature to have been matched by parse(). The fixed part is 16 bytes: 12 of
// signature, one for version and command, one for family and protocol, two for the length of what
// follows.
Result parse_v2(const unsigned char* data, std::size_t size) {
  if (size < 16) {
    return {};
  }
  const unsigned version = data[12] >> 4;
  const unsigned command = data[12] & 0x0F;
  const unsigned family = data[13] >> 4;
  // High byte first: 0x01 0x2C gives 256 + 44 = 300, so the whole header is 316 bytes.
  const std::size_t length = (static_cast<std::size_t>(data[14]) << 8) | data[15];
  if (version != 2 || command > 1) {
    return bad("version 2 header with an unknown version or command");
  }
  // Tested before waiting for the rest, so an oversized length is refused at once. The limit
  // equals the 1024 bytes of the connection's prefix buffer; raising it alone would let a header
  // be announced that cannot fit there.
  if (16 + length > kV2Max) {
    return bad("version 2 header too long");
  }
  if (size < 16 + length) {
    return {};
  }
  Result r;
  r.status = Status::Done;
  r.length = 16 + length;
  if (command == 0) {
    return r;  // LOCAL: the balancer's own connection (a health check)
  }
  const unsigned char* a = data + 16;
  if (family == 1) {  // IPv4
    // Two addresses of 4 bytes and two ports of 2 make 12, the source address first. Extensions
    // after them are skipped, because the length already counts them.
    if (length < 12) {
      return bad("version 2 IPv4 addresses cut short");
    }
    ip::address_v4::bytes_type b{};
    std::memcpy(b.data(), a, 4);
    r.client = ip::address_v4(b).to_string();
  } else if (family == 2) {  // IPv6
    // Here two addresses of 16 bytes and the two ports make 36.
    if (length < 36) {
      return bad("version 2 IPv6 addresses cut short");
    }
    ip::address_v6::bytes_type b{};
    std::memcpy(b.data(), a, 16);
    r.client = ip::address_v6(b).to_string();
  }
  // Other families (UNIX, unspecified) name no client address.
  return r;
}

}  // namespace

bool starts_like_header(const unsigned char* data, std::size_t size) {
  return is_prefix_of(data, size, kV2Signature.data(), kV2Signature.size()) ||
         is_prefix_of(data, size, reinterpret_cast<const unsigned char*>(kV1Start), sizeof kV1Start - 1);
}

Result parse(const unsigned char* data, std::size_t size) {
  if (size >= kV2Signature.size() && std::memcmp(data, kV2Signature.data(), kV2Signature.size()) == 0) {
    return parse_v2(data, size);
  }
  if (size >= sizeof kV1Start - 1 && std::memcmp(data, kV1Start, sizeof kV1Start - 1) == 0) {
    return parse_v1(data, size);
  }
  // Reached when neither start is present in full. Bytes that agree so far mean waiting for more;
  // anything else is refused below.
  if (starts_like_header(data, size)) {
    return {};  // too few bytes to tell
  }
  return bad("no PROXY protocol header");
}

Trusted::Trusted(const QStringList& entries) {
  for (const QString& raw : entries) {
    const QString entry = raw.trimmed();
    if (entry.isEmpty()) {
      continue;
    }
    Network n;
    const QString host = entry.section(QLatin1Char('/'), 0, 0);
    boost::system::error_code ec;
    n.base = ip::make_address(host.toStdString(), ec);
    const int bits = n.base.is_v4() ? 32 : 128;
    // Without a slash the entry stands for a single address, so all its bits must match.
    n.prefix = bits;
    bool ok = !ec;
    if (ok && entry.contains(QLatin1Char('/'))) {
      // Takes everything after the first slash, so a second slash makes toInt() fail and the entry
      // is refused.
      n.prefix = entry.section(QLatin1Char('/'), 1).toInt(&ok);
      ok = ok && n.prefix >= 0 && n.prefix <= bits;
    }
    if (!ok) {
      throw SpcError(QStringLiteral("trusted_proxies 항목을 읽을 수 없습니다: %1 (주소 또는 주소/접두어 길이)").arg(entry));
    }
    networks_.push_back(n);
  }
}

bool Trusted::contains(const ip::address& address) const {
  // An IPv4 client seen through an IPv6 socket counts as IPv4.
  const ip::address a =
      address.is_v6() && address.to_v6().is_v4_mapped()
          ? ip::address(ip::make_address_v4(ip::v4_mapped, address.to_v6()))
          : address;
  for (const Network& n : networks_) {
    if (n.base.is_v4() != a.is_v4()) {
      continue;
    }
    // IPv4 fills the first 4 of the 16 bytes. The constructor keeps an IPv4 prefix at 32 or less,
    // so the loop below stays within them.
    const auto bytes_of = [](const ip::address& x) {
      std::array<unsigned char, 16> out{};
      if (x.is_v4()) {
        const auto b = x.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), out.begin());
      } else {
        const auto b = x.to_v6().to_bytes();
        std::copy(b.begin(), b.end(), out.begin());
      }
      return out;
    };
    const auto want = bytes_of(n.base);
    const auto have = bytes_of(a);
    // A prefix of 0 skips the loop and matches every address of the same family.
    int left = n.prefix;
    bool match = true;
    for (std::size_t i = 0; left > 0 && match; ++i, left -= 8) {
      // For a prefix of 20, left runs 20, 12, 4 and the masks are 0xFF, 0xFF, 0xF0. Both sides are
      // masked, so an entry with bits set beyond its prefix still matches its whole network.
      const unsigned char mask = left >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - left));
      match = (want[i] & mask) == (have[i] & mask);
    }
    if (match) {
      return true;
    }
  }
  return false;
}

}  // namespace proxy_header
