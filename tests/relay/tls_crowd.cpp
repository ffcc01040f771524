#include "tls_crowd.h"

#include <netinet/in.h>

#include <chrono>
#include <optional>

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// One client: its connection lives on a strand of its own, and it starts
// over whenever the connection ends.
struct TlsCrowd::Bot : std::enable_shared_from_this<Bot> {
  Bot(TlsCrowd& crowd, const std::string& source)
      : crowd(crowd), strand(net::make_strand(crowd.ioc_)), source(net::ip::make_address(source)), pause(strand) {}

  void connect() {
    if (crowd.stopping_) {
      return;
    }
    stream.emplace(strand, crowd.tls_);
    tcp::socket& s = stream->next_layer();
    boost::system::error_code ec;
    s.open(tcp::v4(), ec);
    // The port is chosen at connect, for the whole address pair: thousands
    // of reconnections from one address never run out of ports.
    s.set_option(net::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), ec);
    s.bind(tcp::endpoint(source, 0), ec);
    if (ec) {
      return again();
    }
    const tcp::endpoint to(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(crowd.port_.load()));
    s.async_connect(to, [self = shared_from_this()](const boost::system::error_code& e) {
      if (e) {
        return self->again();
      }
      ++self->crowd.connects_;
      self->stream->async_handshake(ssl::stream_base::client, [self](const boost::system::error_code& h) {
        if (h) {
          return self->connect();
        }
        ++self->crowd.handshakes_;
        if (self->crowd.mode_ == Mode::Leave) {
          boost::system::error_code ignored;
          self->stream->next_layer().close(ignored);
          return self->connect();
        }
        self->idle();
      });
    });
  }

  // Reads nothing but the end of the connection (session tickets are taken
  // by the TLS layer), then starts over.
  void idle() {
    stream->async_read_some(net::buffer(byte), [self = shared_from_this()](const boost::system::error_code& e, std::size_t) {
      if (e) {
        return self->connect();
      }
      self->idle();
    });
  }

  // A connection that could not be made: a short pause, not a spin.
  void again() {
    pause.expires_after(std::chrono::milliseconds(20));
    pause.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->connect(); });
  }

  void drop() {
    net::post(strand, [self = shared_from_this()] {
      if (self->stream) {
        boost::system::error_code ignored;
        self->stream->next_layer().close(ignored);
      }
    });
  }

  TlsCrowd& crowd;
  net::strand<net::io_context::executor_type> strand;
  net::ip::address source;
  std::optional<ssl::stream<tcp::socket>> stream;
  net::steady_timer pause;
  char byte[1];
};

TlsCrowd::TlsCrowd(Mode mode, int port, const std::vector<std::string>& sources, int per_source, int threads)
    : mode_(mode), port_(port) {
  tls_.set_verify_mode(ssl::verify_none);  // a crowd does not care who answers
  for (const std::string& source : sources) {
    for (int i = 0; i < per_source; ++i) {
      bots_.push_back(std::make_shared<Bot>(*this, source));
    }
  }
  for (const auto& bot : bots_) {
    net::post(bot->strand, [bot] { bot->connect(); });
  }
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { ioc_.run(); });
  }
}

TlsCrowd::~TlsCrowd() { stop(); }

void TlsCrowd::retarget(int port) {
  port_ = port;
  for (const auto& bot : bots_) {
    bot->drop();
  }
}

void TlsCrowd::stop() {
  if (stopping_.exchange(true)) {
    return;
  }
  for (const auto& bot : bots_) {
    bot->drop();
  }
  ioc_.stop();
  for (std::thread& t : threads_) {
    t.join();
  }
  threads_.clear();
  bots_.clear();
}
