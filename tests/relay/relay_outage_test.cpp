// The relay while its database cannot be reached: every request is refused
// at once with the text a station recognises, a worker tries to reconnect
// only after a growing pause, and the log gets one line for the outage and
// a summary per interval instead of lines per request.
#include "relay_fixture.h"

#include "store/kept_connection.h"
#include "store/relay_actions.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// A "database server" that takes each connection and closes it at once,
// counting them: what a relay sees of a server that is going down.
class ClosingServer {
 public:
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
  // socket is already listening when the thread starts, so a client can connect as soon as the
  // constructor returns.
  ClosingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          return;
        }
        ++accepted_;
        ::close(c);
      }
    });
  }
  // The order matters: shutdown makes the blocked accept4 fail, which ends the thread's loop, and
  // only then can join return. Closing the descriptor comes last, so the thread never calls
  // accept4 on a number that has been given away.
  ~ClosingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Written by the accepting thread while the test reads it, hence atomic.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST(RelayOutage, RequestsAreRefusedAtOnceAndTheLogSumsThemUp) {
  ClosingServer database;
  DatabaseConfig db = test_cluster_config();
  db.database = QStringLiteral("spc");
  db.schema = QStringLiteral("dbo");
  db.port = QString::number(database.port());

  // The list and its mutex are declared before the service, so they outlive the callback that
  // refers to them.
  QStringList lines;
  std::mutex mutex;
  RelayService service(db, QString::fromLatin1(RELAY_TEST_KEY), [&](const QString& line, request_log::Level) {
    const std::lock_guard<std::mutex> lock(mutex);
    lines << line;
  });
  service.set_outage_interval_ms(500);
  // One kept connection serves the whole loop, as it would in a relay worker, so the pause between
  // attempts can carry over from request to request.
  KeptConnection worker(db);
  RelayRequest r;
  r.content_type = QStringLiteral("application/x-www-form-urlencoded");
  r.client_host = QStringLiteral("127.0.0.1");
  r.body = form_text({{QStringLiteral("action"), QStringLiteral("load_char_master")},
                      {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                      {QStringLiteral("test_mode"), QStringLiteral("true")},
                      {QStringLiteral("prd_grp_1"), QStringLiteral("DT")}});
  constexpr int kRequests = 150;
  for (int i = 0; i < kRequests; ++i) {
    const QJsonObject answer = QJsonDocument::fromJson(service.handle(r, &worker)).object();
    ASSERT_FALSE(answer.value(QStringLiteral("ok")).toBool());
    // A reply that is not JSON would also read as ok = false, so the text is compared as well.
    EXPECT_EQ(answer.value(QStringLiteral("msg")).toString(), QString::fromUtf8(relay_actions::DB_UNREACHABLE_TEXT));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("[ figures ] %d requests in an outage: %d connection attempts, %d log lines\n", kRequests,
              database.accepted(), static_cast<int>(lines.size()));
  EXPECT_LE(database.accepted(), 12) << "a growing pause between attempts, not one per request";
  EXPECT_GE(database.accepted(), 2) << "it keeps trying";
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.first().startsWith(QStringLiteral("database-unreachable action=load_char_master")))
      << lines.first().toStdString();
  // The Korean line says that in the last N seconds M requests were refused because the database
  // connection failed; the group captures M.
  static const QRegularExpression summary(QStringLiteral("^최근 \\d+초 동안 데이터베이스 연결 실패로 (\\d+)건 거절$"));
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("request client=127.0.0.1 action=load_char_master")))
      << "the first refusal of the outage also gets its request line";
  int summed = 0;
  // Skips the outage line and the first request line. Whatever follows has to be a summary, so a
  // single line per request fails here.
  for (const QString& line : lines.mid(2)) {
    const auto m = summary.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    summed += m.captured(1).toInt();
  }
  EXPECT_GE(lines.size(), 4) << "a summary per half second over about two seconds";
  EXPECT_LE(lines.size(), 10);
  // The first refusal has its own line, which leaves 149 of the 150 for the summaries. This is an
  // upper bound and not an equality, so refusals after the last summary do no harm.
  EXPECT_LE(summed, kRequests - 1);
}

}  // namespace
