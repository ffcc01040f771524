// The network jitter driver: its parser, its target check, a scripted `ping`
// put first on PATH, and the system's real ping to 127.0.0.1.
#include "drivers/network_jitter_measurer.h"

#include "base/spc_error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

namespace {

// Malformed JSON marks the test as failed but carries on with an empty object, because a fatal
// assertion cannot be used in a function that returns a value.
InstrumentEntry entry_from(const QString& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << json.toStdString();
  return InstrumentEntry{doc.object()};
}

// Only SpcError is turned into text; another exception type passes through and fails the test. The
// "(no error)" result lets a caller check success and an exact message with the same comparison.
QString error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const SpcError& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

// The steps between neighbouring times are 2, 1, 4 and 0, so the jitter is 7 / 4 = 1.75, the value
// the tests below expect wherever this text is used.
const char kEnglish[] =
    "\r\nPinging 10.0.0.1 with 32 bytes of data:\r\n"
    "Reply from 10.0.0.1: bytes=32 time=10ms TTL=64\r\n"
    "Reply from 10.0.0.1: bytes=32 time=12ms TTL=64\r\n"
    "Reply from 10.0.0.1: bytes=32 time=11ms TTL=64\r\n"
    "Reply from 10.0.0.1: bytes=32 time=15ms TTL=64\r\n"
    "Reply from 10.0.0.1: bytes=32 time=15ms TTL=64\r\n";
// The timeout line yields no time, so 18 and 15 become neighbours: steps 4 and 3, jitter 3.5.
const char kKorean[] =
    "Ping 10.0.0.1 32바이트 데이터 사용:\r\n"
    "10.0.0.1의 응답: 바이트=32 시간=14ms TTL=64\r\n"
    "10.0.0.1의 응답: 바이트=32 시간=18ms TTL=64\r\n"
    "요청 시간이 만료되었습니다.\r\n"
    "10.0.0.1의 응답: 바이트=32 시간=15ms TTL=64\r\n";
const char kLinux[] =
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.081 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=1.2 ms\n";

TEST(PingOutput, ResponseTimes) {
  struct Case {
    const char* output;
    bool windows;
    QList<double> times;
  };
  // A time given as "<1ms" counts as 1, and the keyword matches in capitals too. In the last case
  // "time=3" is dropped because no "ms" follows it.
  const Case cases[] = {
      {kEnglish, true, {10, 12, 11, 15, 15}},
      {kKorean, true, {14, 18, 15}},
      {"Reply from 1.1.1.1: bytes=32 time<1ms TTL=128\r\nReply: TIME=7ms\r\n", true, {1, 7}},
      {kLinux, true, {}},  // Windows reads whole milliseconds written directly before "ms" only
      {kLinux, false, {0.045, 0.081, 1.2}},
      {kEnglish, false, {10, 12, 11, 15, 15}},
      {"time=12 ms time=1.5ms time=3", false, {12, 1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parse_ping_times(QString::fromUtf8(c.output), c.windows), c.times);
  }
}

TEST(PingOutput, JitterIsTheMeanMovingRange) {
  EXPECT_DOUBLE_EQ(jitter_of({10, 12, 11, 15, 15}), 1.75);
  EXPECT_DOUBLE_EQ(jitter_of({20, 20}), 0.0);
  EXPECT_DOUBLE_EQ(jitter_of({1, 2, 4}), 1.5);
  // The steps are 0.036 and 0.0308, whose mean 0.0334 becomes 0.033.
  EXPECT_DOUBLE_EQ(jitter_of({0.045, 0.081, 0.0502}), 0.033);  // rounded to 3 places
}

TEST(JitterTarget, FormsAcceptedAndRefused) {
  const QStringList accepted{"192.168.0.1", "192.168.0.300", "999.999.999.999", "example.com", "a-b.example.co.kr"};
  for (const QString& t : accepted) {
    NetworkJitterMeasurer d(entry_from(QStringLiteral(R"({"jitter_config": {"target_ip": "%1"}})").arg(t)));
    EXPECT_EQ(error_of([&] { d.connect(); }), "(no error)") << t.toStdString();
    EXPECT_TRUE(d.is_connected());
    d.disconnect();
    EXPECT_FALSE(d.is_connected());
  }
  const QStringList refused{"localhost", "::1", " 10.0.0.1", "10.0.0.1 ", "10.0.0", "1234.1.1.1", "example.c0m",
                            "-c.example.com", "-1.1.1.1"};
  for (const QString& t : refused) {
    NetworkJitterMeasurer d(entry_from(QStringLiteral(R"({"jitter_config": {"target_ip": "%1"}})").arg(t)));
    EXPECT_EQ(error_of([&] { d.connect(); }), QStringLiteral("유효하지 않은 IP/도메인 형식입니다: %1").arg(t))
        << t.toStdString();
    EXPECT_FALSE(d.is_connected());
  }
  // Inside the raw string \n stays a JSON escape, so the parser produces a real newline at the end
  // of the target. A pattern ending in $ would accept it, since $ also matches just before a final
  // newline.
  NetworkJitterMeasurer trailing_newline(entry_from(R"({"target_ip": "10.0.0.1\n"})"));
  EXPECT_NE(error_of([&] { trailing_newline.connect(); }), "(no error)");
  NetworkJitterMeasurer empty(entry_from(R"({"jitter_config": {}})"));
  EXPECT_EQ(error_of([&] { empty.connect(); }), QStringLiteral("target_ip가 설정되지 않았습니다."));
  // Without ping_count the driver uses 5, while a count that is not a number already throws in the
  // constructor, before connect().
  EXPECT_EQ(empty.ping_count(), 5);
  EXPECT_THROW(NetworkJitterMeasurer(entry_from(R"({"ping_count": "five"})")), SpcError);
}

// A `ping` of our own first on PATH: it records its arguments and prints
// `output`, or runs `body` instead when one is given.
class ScriptedPing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    old_path_ = qgetenv("PATH");
    // The old PATH stays behind the temporary directory because the script itself needs cat and
    // sleep from it.
    qputenv("PATH", dir_.path().toUtf8() + ":" + old_path_);
  }
  void TearDown() override { qputenv("PATH", old_path_); }

  // The output goes through a file rather than into the script text, so quotes, line ends and
  // invalid UTF-8 reach the driver byte for byte. Each call replaces the previous script.
  void script(const QByteArray& output, const QByteArray& body = {}) {
    QFile out(dir_.filePath("output"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(output);
    out.close();
    QFile f(dir_.filePath("ping"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The arguments are written before the body runs, so they are recorded even when the body
    // hangs or is killed.
    f.write("#!/bin/sh\necho \"$@\" > '" + dir_.filePath("args").toUtf8() + "'\n" +
            (body.isEmpty() ? "cat '" + dir_.filePath("output").toUtf8() + "'\n" : body));
    f.close();
    // QFile creates files without execute permission, and a PATH search passes over a file that
    // cannot be executed.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString args() const {
    QFile f(dir_.filePath("args"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
  }

  QTemporaryDir dir_;
  QByteArray old_path_;
};

TEST_F(ScriptedPing, OutputsToJitterOrErrorText) {
  struct Case {
    QByteArray output;
    QString result;  // the jitter as text, or the error
  };
  const QString target = QStringLiteral("10.0.0.1");
  // The Linux sample has steps 0.036 and 1.119, mean 0.5775, shown as 0.578. A single reply has no
  // neighbour to differ from, hence the minimum of two. "time 4098ms" in the loss summary must not
  // be read as a reply time, as it has neither "=" nor "<". In the last case the raw output is cut
  // to 300 characters, so the invalid bytes at its end never show.
  const Case cases[] = {
      {kEnglish, "1.75"},
      {kKorean, "3.5"},
      {"Reply: time<1ms\r\nReply: time<1ms\r\nReply: time=3ms\r\n", "1"},
      {kLinux, "0.578"},
      {"Reply from 10.0.0.1: bytes=32 time=14ms TTL=64\r\nRequest timed out.\r\n",
       "Jitter 계산에 최소 2개의 응답이 필요합니다. 수신된 응답: 1개"},
      {"Request timed out.\r\nRequest timed out.\r\n", "네트워크 단절 또는 호스트 응답 없음: 10.0.0.1"},
      {"Reply from 10.0.0.9: Destination host UNREACHABLE.\r\n", "네트워크 단절 또는 호스트 응답 없음: 10.0.0.1"},
      {"요청 시간이 초과되었습니다.\r\n", "네트워크 단절 또는 호스트 응답 없음: 10.0.0.1"},
      {"5 packets transmitted, 0 received, 100% packet loss, time 4098ms\n",
       "네트워크 단절 또는 호스트 응답 없음: 10.0.0.1"},
      {"PING 10.0.0.1: what is this\n", "ping 응답에서 측정값을 파싱할 수 없습니다.\n[raw output]\nPING 10.0.0.1: what is this\n"},
      {QByteArray(400, 'x') + "\xff\xfe", "ping 응답에서 측정값을 파싱할 수 없습니다.\n[raw output]\n" + QString(300, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.left(60).toStdString());
    script(c.output);
    QString got;
    try {
      got = QString::number(NetworkJitterMeasurer::measure_jitter(target, 5));
    } catch (const SpcError& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.result);
    // The arguments must be the same whether the run ended in a value or in an error.
    EXPECT_EQ(args(), "-c 5 10.0.0.1");
  }
}

TEST_F(ScriptedPing, ReadValueUsesTheEntryAndGivesNothingOnFailure) {
  NetworkJitterMeasurer d(entry_from(R"({"jitter_config": {"target_ip": "gw.example.com", "ping_count": 3}})"));
  script(kEnglish);
  EXPECT_EQ(d.read_value(), 1.75);  // also without connect
  // The count of 3 only shapes the command line; the five replies printed by the script all enter
  // the 1.75.
  EXPECT_EQ(args(), "-c 3 gw.example.com");
  script("Request timed out.\r\n");
  // measure_jitter throws for this output, whereas read_value reports the failure as an empty
  // optional.
  EXPECT_EQ(d.read_value(), std::nullopt);
}

TEST_F(ScriptedPing, HangingPingIsEndedAtTheTimeLimit) {
  // exec replaces the shell with sleep, so ending the started process ends the sleep as well.
  // Otherwise a child could live on and hold the output pipe open.
  script({}, "exec sleep 30\n");
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(error_of([] { NetworkJitterMeasurer::measure_jitter(QStringLiteral("10.0.0.1"), 1); }),
            QStringLiteral("ping 타임아웃: 10.0.0.1에서 응답이 없습니다."));
  // For one ping the limit must be about three seconds: the lower bound catches giving up too
  // early, the upper one catches waiting for the 30-second sleep.
  EXPECT_GE(t.elapsed(), 2900);
  EXPECT_LT(t.elapsed(), 6000);
}

TEST_F(ScriptedPing, DisconnectDuringAMeasurementLetsItComplete) {
  script(kEnglish, "sleep 0.5\ncat '" + dir_.filePath("output").toUtf8() + "'\n");
  auto d = std::make_shared<NetworkJitterMeasurer>(entry_from(R"({"target_ip": "10.0.0.1"})"));
  ASSERT_TRUE(d->connect());
  // The lambda copies the shared pointer, so the driver outlives the worker's read. launch::async
  // is required, since a deferred call would only start at get(), after the disconnect.
  std::future<std::optional<double>> read = std::async(std::launch::async, [d] { return d->read_value(); });
  QThread::msleep(100);
  QElapsedTimer t;
  t.start();
  d->disconnect();
  // About 400 ms of the script's sleep remain at this point, so returning within 100 ms shows that
  // disconnect() does not wait for the measurement.
  EXPECT_LT(t.elapsed(), 100);
  EXPECT_FALSE(d->is_connected());
  EXPECT_EQ(read.get(), 1.75);
}

TEST(JitterPing, MissingPingCommand) {
  QTemporaryDir empty;
  const QByteArray old_path = qgetenv("PATH");
  // With only an empty directory on PATH no ping can be found. PATH belongs to the whole process,
  // so it is put back before the result is checked.
  qputenv("PATH", empty.path().toUtf8());
  const QString text = error_of([] { NetworkJitterMeasurer::measure_jitter(QStringLiteral("10.0.0.1"), 2); });
  qputenv("PATH", old_path);
  EXPECT_EQ(text, QStringLiteral("ping 명령을 실행할 수 없습니다. 환경을 확인하세요."));
}

TEST(JitterPing, RealPingToLoopback) {
  if (QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty()) {
    GTEST_SKIP() << "no ping on this system";
  }
  NetworkJitterMeasurer d(entry_from(R"({"jitter_config": {"target_ip": "127.0.0.1", "ping_count": 3}})"));
  ASSERT_TRUE(d.connect());
  // The start value -1 would fail the lower bound below if the measurement never assigned a
  // result.
  double jitter = -1;
  const QString text = error_of([&] { jitter = NetworkJitterMeasurer::measure_jitter("127.0.0.1", 3); });
  ASSERT_EQ(text, "(no error)");
  EXPECT_GE(jitter, 0.0);
  EXPECT_LT(jitter, 100.0);
  // Real timings vary, so only the form is checked: rounding to three places again must change
  // nothing.
  EXPECT_EQ(jitter, std::round(jitter * 1000.0) / 1000.0);
}

}  // namespace
