/*
 * Checks the serial driver from its JSON entry to the value of one reading, for the most part over
 * a pseudo-terminal pair whose other end plays the instrument. A test builds an entry as JSON
 * text, creates the driver from it, connects, sends bytes through the pair and compares what
 * read_value returns. The order of sends, sleeps and reads carries the meaning, because the read
 * time-out of 0.3 s decides where an unfinished line ends. Later tests read on a second thread, to
 * disconnect or hang up while a read may be blocked.
 */
#include "drivers/serial_ascii_driver.h"

#include "base/spc_error.h"
#include "support/pty_pair.h"
#include "instrument/instrument_session.h"
#include "instrument/reader_threads.h"

#include <QElapsedTimer>
#include <QThread>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

#include <sys/resource.h>
#include <memory>

namespace {

// A syntax error in the text fails the test but does not end it: the entry then holds an empty
// object, so follow-on failures show default settings.
InstrumentEntry entry_from(const QByteArray& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << json.toStdString();
  return InstrumentEntry{doc.object()};
}

// An entry for the pseudo-terminal, with extra top-level keys and
// serial_config keys given as JSON fragments.
InstrumentEntry pty_entry(const PtyPair& pty, const QString& config_extra = {}, const QString& top_extra = {}) {
  // Each extra gets its leading comma here, so callers pass bare "key": value text. An extra that
  // repeats "timeout" stands after the 0.3, and the tests that pass 30 rely on the later key
  // winning. The three texts go in with one arg call, so a percent sign in one is not taken as a
  // place marker.
  const QString json = QStringLiteral(R"({"instrument_id": "TQ", "driver": "serial_ascii",
      "serial_config": {"port": "%1", "timeout": 0.3 %2} %3})")
                           .arg(pty.path(), config_extra.isEmpty() ? QString() : "," + config_extra,
                                top_extra.isEmpty() ? QString() : "," + top_extra);
  return entry_from(json.toUtf8());
}

// Only SpcError is turned into text; another exception type goes through to the test. The fixed
// text for a normal return lets callers compare strings without a separate flag.
QString error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const SpcError& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

TEST(SerialSettings, DefaultsAndMappings) {
  struct Case {
    const char* json;
    SerialSettings expected;
  };
  // Starts from the default settings and changes only the named fields, so a case also checks that
  // its other fields kept their defaults.
  auto with = [](auto change) {
    SerialSettings s;
    change(s);
    return s;
  };
  // Numbers may also come as strings ("4800" gives 4800) and parity letters in either case.
  // Unknown choices such as parity "M" or stopbits 3 fall back to the default instead of failing.
  const Case cases[] = {
      {R"({})", SerialSettings{}},
      {R"({"serial_config": {}})", SerialSettings{}},
      {R"({"serial_config": {"port": "/dev/ttyUSB0", "baudrate": 9600, "bytesize": 7, "timeout": 0.25}})",
       with([](SerialSettings& s) { s.port = "/dev/ttyUSB0"; s.baudrate = 9600; s.bytesize = 7; s.timeout = 0.25; })},
      {R"({"serial_config": {"baudrate": "4800", "timeout": "2"}})",
       with([](SerialSettings& s) { s.baudrate = 4800; s.timeout = 2; })},
      {R"({"serial_config": {"parity": "e"}})", with([](SerialSettings& s) { s.parity = QSerialPort::EvenParity; })},
      {R"({"serial_config": {"parity": "O"}})", with([](SerialSettings& s) { s.parity = QSerialPort::OddParity; })},
      {R"({"serial_config": {"parity": "M"}})", SerialSettings{}},
      {R"({"serial_config": {"stopbits": 1.5}})", with([](SerialSettings& s) { s.stopbits = QSerialPort::OneAndHalfStop; })},
      {R"({"serial_config": {"stopbits": 2}})", with([](SerialSettings& s) { s.stopbits = QSerialPort::TwoStop; })},
      {R"({"serial_config": {"stopbits": 3}})", SerialSettings{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const SerialSettings s = read_serial_settings(entry_from(c.json).json);
    EXPECT_EQ(s.port, c.expected.port);
    EXPECT_EQ(s.baudrate, c.expected.baudrate);
    EXPECT_EQ(s.bytesize, c.expected.bytesize);
    EXPECT_EQ(s.parity, c.expected.parity);
    EXPECT_EQ(s.stopbits, c.expected.stopbits);
    EXPECT_DOUBLE_EQ(s.timeout, c.expected.timeout);
  }
  // The table above compares with default-built settings and would follow a changed default
  // unnoticed, so the literal values are pinned here.
  const SerialSettings d;
  EXPECT_EQ(d.port, "COM6");
  EXPECT_EQ(d.baudrate, 19200);
  EXPECT_EQ(d.bytesize, 8);
  EXPECT_EQ(d.parity, QSerialPort::NoParity);
  EXPECT_EQ(d.stopbits, QSerialPort::OneStop);
  EXPECT_DOUBLE_EQ(d.timeout, 1.0);
}

TEST(SerialSettings, BadValuesFailCreation) {
  // Unlike an unknown parity, a value of the wrong kind is refused, and already by the
  // constructor, before a port is opened. The command must be a string, and one with Korean
  // letters is refused too.
  for (const char* json : {R"({"serial_config": {"baudrate": "fast"}})", R"({"serial_config": {"timeout": [1]}})",
                           R"({"serial_config": {"bytesize": null}})", R"({"command": "측정\r"})",
                           R"({"command": 5})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(SerialAsciiDriver{entry_from(json)}, SpcError);
  }
  const SerialAsciiDriver d(entry_from(R"({"command": "R\r\n"})"));
  EXPECT_EQ(d.command(), QByteArray("R\r\n"));
  EXPECT_FALSE(d.is_connected());
  EXPECT_EQ(d.port(), "COM6");
}

TEST(SerialAsciiDriver, ConnectFailureNamesPortAndFix) {
  SerialAsciiDriver d(entry_from(R"({"serial_config": {"port": "/dev/spc-no-such-port"}})"));
  const QString text = error_of([&] { d.connect(); });
  EXPECT_TRUE(text.startsWith(QStringLiteral("[/dev/spc-no-such-port] 포트 연결 실패: "))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("\n장치 관리자에서 COM 포트 번호를 확인하고\n"
                                           "instruments.json의 serial_config.port를 수정하세요.")))
      << text.toStdString();
  EXPECT_FALSE(d.is_connected());
  // After a failed connect the driver stays usable: a read gives no value and disconnect may be
  // called repeatedly.
  EXPECT_EQ(d.read_value(), std::nullopt);
  d.disconnect();
  d.disconnect();
}

TEST(SerialAsciiDriver, SettingsThePortCannotHonourAreRefused) {
  PtyPair pty;
  // Pseudo-terminals carry 8 data bits without parity only, and POSIX has
  // no 1.5 stop bits: each would be changed silently, so connect refuses.
  for (const char* extra : {R"("parity": "E")", R"("bytesize": 7)", R"("stopbits": 1.5)"}) {
    SCOPED_TRACE(extra);
    SerialAsciiDriver d(pty_entry(pty, extra));
    const QString text = error_of([&] { d.connect(); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("[%1] 포트 설정 실패: ").arg(pty.path()))) << text.toStdString();
    EXPECT_FALSE(d.is_connected());
  }
  // Values the serial layer rejects before opening pass on untranslated.
  for (const char* extra : {R"("bytesize": 9)", R"("baudrate": 0)", R"("timeout": -1)"}) {
    SCOPED_TRACE(extra);
    SerialAsciiDriver d(pty_entry(pty, extra));
    const QString text = error_of([&] { d.connect(); });
    EXPECT_NE(text, "(no error)");
    // The driver's own connect messages contain this word for "port", as the refusals above show,
    // so its absence tells that the message was passed on as it came.
    EXPECT_FALSE(text.contains(QStringLiteral("포트"))) << text.toStdString();
  }
  // Two stop bits are accepted on the same kind of terminal, so the refusals above are not a
  // refusal of every setting that differs from the default.
  SerialAsciiDriver two(pty_entry(pty, R"("stopbits": 2)"));
  EXPECT_TRUE(two.connect());
  EXPECT_TRUE(two.is_connected());
}

// Gives each test a fresh terminal pair and a driver opened on it. driver_ is declared after pty_
// and so is released first, while the terminal still exists. It is shared because sessions and
// reader threads are handed the same driver.
class SerialPtyTest : public ::testing::Test {
 protected:
  void connect(const QString& config_extra = {}, const QString& top_extra = {}) {
    // Calling connect again in one test replaces the driver; the assignment drops this fixture's
    // share of the old one before the new one opens the same terminal.
    driver_ = std::make_shared<SerialAsciiDriver>(pty_entry(pty_, config_extra, top_extra));
    ASSERT_TRUE(driver_->connect());
    ASSERT_TRUE(driver_->is_connected());
  }

  PtyPair pty_;
  std::shared_ptr<SerialAsciiDriver> driver_;
};

TEST_F(SerialPtyTest, LinesToValues) {
  connect();
  struct Case {
    QByteArray line;
    std::optional<double> expected;
  };
  // The split literal ends the \xB2 escape, which would otherwise take the following 2 as a
  // further hex digit. With both high bytes dropped the line reads "12.5 Kgf.cm". A line with a
  // malformed number such as "1.2.3" gives no value rather than its first part.
  const Case cases[] = {
      {"   12.345\r\n", 12.345},
      {"-0.50 Kgf.cm\r\n", -0.5},  // the sign belongs to the reading
      {"ST,GS,+0001.250 Kgf.cm\r\n", 1.25},
      {"OVER LOAD\r\n", std::nullopt},
      {"   \t \r\n", std::nullopt},
      {"\r\n", std::nullopt},
      {"1\xB2" "2.5\xFF Kgf.cm\r\n", 12.5},  // bytes above 0x7F are dropped
      {". Kgf.cm\r\n", std::nullopt},
      {"1.2.3\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    pty_.send(c.line);
    const std::optional<double> v = driver_->read_value();
    // Each read must use up exactly one line, also when it yields no value; a line left over would
    // shift the results of the cases after it.
    ASSERT_EQ(v.has_value(), c.expected.has_value());
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.expected);
    }
  }
}

TEST_F(SerialPtyTest, SeveralLinesAtOnceAreReadOneByOne) {
  connect();
  pty_.send("1.5\r\n2.5\r\n3.5");
  EXPECT_EQ(driver_->read_value(), 1.5);
  EXPECT_EQ(driver_->read_value(), 2.5);
  EXPECT_EQ(driver_->read_value(), 3.5);  // the unfinished line after the time-out
}

TEST_F(SerialPtyTest, SilentInstrumentGivesNoValueAfterTheTimeout) {
  connect();
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(driver_->read_value(), std::nullopt);
  // The time-out is 300 ms; the lower bound leaves 20 ms for timer rounding, the upper one allows
  // for a busy machine.
  EXPECT_GE(clock.elapsed(), 280);
  EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(SerialPtyTest, LineInTwoPiecesSplitByMoreThanTheTimeout) {
  connect();
  auto first = std::async(std::launch::async, [this] { return driver_->read_value(); });
  // The read is about 50 ms into its 300 ms when the first piece comes. The 600 ms pause then
  // exceeds the time-out, so "12." is returned as 12.0 and "75" becomes a reading of its own.
  QThread::msleep(50);
  pty_.send("12.");
  QThread::msleep(600);
  pty_.send("75\r\n");
  EXPECT_EQ(first.get(), 12.0);
  EXPECT_EQ(driver_->read_value(), 75.0);
}

TEST_F(SerialPtyTest, SlowBytesOfOneLineStayOneLine) {
  connect();  // the time-out counts from the last byte received
  auto read = std::async(std::launch::async, [this] { return driver_->read_value(); });
  // Five pieces 150 ms apart take about 750 ms, well over the 300 ms time-out, but no single gap
  // reaches it.
  for (const char* piece : {"4", "2", ".", "5", "\r\n"}) {
    QThread::msleep(150);
    pty_.send(piece);
  }
  EXPECT_EQ(read.get(), 42.5);
}

TEST_F(SerialPtyTest, BytesSentBeforeConnectingAreDiscarded) {
  pty_.send("99.9\r\n");
  connect();
  EXPECT_EQ(driver_->read_value(), std::nullopt);
  pty_.send("1.0\r\n");
  EXPECT_EQ(driver_->read_value(), 1.0);
}

TEST_F(SerialPtyTest, FlushBufferDropsWhatWasNotRead) {
  connect();
  pty_.send("5.0\r\n6.0\r\n");
  // Gives both lines time to arrive; bytes still under way when the flush runs could turn up in
  // the next read.
  QThread::msleep(150);
  driver_->flush_buffer();
  EXPECT_EQ(driver_->read_value(), std::nullopt);
  pty_.send("7.0\r\n");
  EXPECT_EQ(driver_->read_value(), 7.0);
}

TEST_F(SerialPtyTest, DiscardDropsTheRestOfALineItCut) {
  connect();
  pty_.send("5.0\r\n6.");
  QThread::msleep(150);
  // The cut falls inside "6.25": "6." is dropped here, and the "25" that comes later must be
  // skipped up to its line end instead of being returned as 25.
  driver_->discard_pending_input();
  pty_.send("25\r\n7.0\r\n");
  EXPECT_EQ(driver_->read_value(), 7.0) << "\"25\" is the end of a dropped reading";

  // A meter that ends its readings with a pause instead of a line feed: the
  // pause ends the cut line.
  pty_.send("8.");
  QThread::msleep(150);
  driver_->discard_pending_input();
  EXPECT_EQ(driver_->read_value(), std::nullopt);
  pty_.send("9.5\r\n");
  EXPECT_EQ(driver_->read_value(), 9.5);
}

// Readings the meter sent while no run was active are not those of the next
// run, whichever kind of run it is (the cycle's collection, the one-value
// layout's continuous reading, the study dialog's single read).
TEST_F(SerialPtyTest, ARunReadsOnlyWhatWasSentAfterItStarted) {
  enum class Kind { Single, Collection, Continuous };
  for (const Kind kind : {Kind::Single, Kind::Collection, Kind::Continuous}) {
    SCOPED_TRACE(static_cast<int>(kind));
    connect();
    InstrumentSession session;
    session.use_driver(driver_);
    // Collects over both runs, so a stale value from either gap would show up in the final
    // comparison.
    QList<double> got;
    QObject::connect(&session, &InstrumentSession::value, [&got](quint64, double v) { got << v; });

    pty_.send("1.0\r\n");  // before the first run
    QThread::msleep(150);
    const auto run = [&] {
      switch (kind) {
        case Kind::Single: return session.start_single_read();
        case Kind::Collection: return session.start_collection(2, QStringLiteral("passive"), 0, 5);
        default: return session.start_continuous_read();
      }
    };
    ASSERT_NE(run(), 0u);
    pty_.send("2.0\r\n3.0\r\n");
    // Waiting this way keeps the event loop running, so queued signals are delivered. The result
    // is not checked, since missing values fail the comparison below.
    QTest::qWaitFor([&] { return got.size() >= (kind == Kind::Single ? 1 : 2); }, 3000);
    session.stop();
    // Sent only after stop, so these belong to no run. For a single read the unread 3.0 of the
    // first run must vanish with them, which gives 2.0 and 4.0.
    pty_.send("8.8\r\n9.9\r\n");  // while no run is active
    QThread::msleep(150);
    ASSERT_NE(run(), 0u);
    pty_.send("4.0\r\n5.0\r\n");
    QTest::qWaitFor([&] { return got.size() >= (kind == Kind::Single ? 2 : 4); }, 3000);
    session.stop();
    const QList<double> expected = kind == Kind::Single ? QList<double>{2.0, 4.0} : QList<double>{2.0, 3.0, 4.0, 5.0};
    EXPECT_EQ(got, expected);
    session.release();
  }
}

TEST_F(SerialPtyTest, CommandIsWrittenBeforeEveryRead) {
  connect({}, R"("command": "READ?\r")");
  EXPECT_EQ(driver_->read_value(), std::nullopt);  // times out
  EXPECT_EQ(driver_->read_value(), std::nullopt);
  // Nothing was answered, so the two timed-out reads must have left exactly two requests on the
  // line.
  EXPECT_EQ(pty_.receive(500), QByteArray("READ?\rREAD?\r"));

  // An instrument that answers each request.
  auto answer = std::async(std::launch::async, [this] {
    // The answer is sent only once the request has arrived, so the value cannot come from bytes
    // that were there before the read.
    const QByteArray asked = pty_.receive(2000);
    pty_.send("+3.141 Kgf.cm\r\n");
    return asked;
  });
  EXPECT_EQ(driver_->read_value(), 3.141);
  EXPECT_EQ(answer.get(), QByteArray("READ?\r"));
}

TEST_F(SerialPtyTest, UnusablePatternsRaiseOnEveryRead) {
  // The first pattern is an unclosed group. The second, \d+ once JSON has unescaped it, is valid
  // but has no group to take the value from. Connecting succeeds with both; the error comes with
  // each read, not just the first.
  for (const char* pattern : {R"(()", R"(\\d+)"}) {
    SCOPED_TRACE(pattern);
    connect({}, QStringLiteral(R"("parse": {"value_regex": "%1"})").arg(QLatin1String(pattern)));
    for (int i = 0; i < 2; ++i) {
      pty_.send("12.5\r\n");
      const QString text = error_of([&] { driver_->read_value(); });
      EXPECT_TRUE(text.startsWith(QStringLiteral("value_regex "))) << text.toStdString();
    }
    driver_->disconnect();
  }
}

TEST_F(SerialPtyTest, ConfiguredPatternIsUsedAsWritten) {
  // The raw string needs the j delimiter because the pattern itself contains a parenthesis
  // followed by a quote, which would end a plain one.
  connect({}, R"j("parse": {"value_regex": "N=\\s*([\\d.]+)", "unit": "Kgf.cm"})j");
  pty_.send("T=-4.0 N= 2.5\r\n");  // the default pattern would take -4.0
  EXPECT_EQ(driver_->read_value(), 2.5);
  pty_.send("T=1.0 N=-2.5\r\n");  // no minus is added to a pattern as written
  EXPECT_EQ(driver_->read_value(), std::nullopt);
}

TEST_F(SerialPtyTest, InstrumentHangingUpGivesNoValue) {
  connect();
  pty_.hang_up();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(driver_->read_value(), std::nullopt);
  }
  driver_->disconnect();
  EXPECT_FALSE(driver_->is_connected());
}

// Process CPU time (all threads) in milliseconds.
long cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // User and system time are added: 1 s and 250000 µs give 1250 ms.
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
}

// A device that goes away keeps its handle readable with nothing to read:
// the link counts as lost instead of polling it at full speed, and reads
// end without a value.
TEST_F(SerialPtyTest, HangUpIsALostLinkWithoutABusyLoop) {
  connect(R"("timeout": 0.2)");
  pty_.hang_up();
  EXPECT_EQ(driver_->read_value(), std::nullopt);
  // This thread sleeps through the measured second, so the CPU time counted comes from other
  // threads. A polling loop would use about 1000 ms, far above the limit of 300.
  const long before = cpu_ms();
  QThread::msleep(1000);
  EXPECT_LT(cpu_ms() - before, 300) << "the port's thread spins on the dead handle";
  EXPECT_FALSE(driver_->is_connected());
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(driver_->read_value(), std::nullopt);
  EXPECT_LT(clock.elapsed(), 1000);
  driver_->disconnect();
}

// The window's last resort: its wait for the reader ran out, so it
// disconnects while read_value still blocks on the reader's thread.
TEST_F(SerialPtyTest, DisconnectDuringBlockedReadEndsItWithoutValue) {
  // The fixed seed repeats the same delays on every run. Delays from 0 to just under 20 ms let the
  // disconnect fall before, during or after the start of the read.
  QRandomGenerator rng(20240601);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // With 30 s to wait, only the disconnect can end the read within the limits below.
    connect(R"("timeout": 30)");
    auto read = std::async(std::launch::async, [d = driver_] { return d->read_value(); });
    QThread::usleep(rng.bounded(20000));
    QElapsedTimer clock;
    clock.start();
    driver_->disconnect();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(read.get(), std::nullopt);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(driver_->is_connected());
    EXPECT_EQ(driver_->read_value(), std::nullopt);
    driver_->disconnect();
  }
}

TEST_F(SerialPtyTest, ReaderOutlivesTheWindowsDriver) {
  connect(R"("timeout": 30)");
  auto thread = std::make_unique<ContinuousReadThread>(driver_);
  QStringList got;
  // The direct connection runs the lambda on the reader's thread, as no event loop runs here. That
  // makes got safe to read only after the thread has ended.
  QObject::connect(thread.get(), &ContinuousReadThread::value_received, thread.get(),
                   [&got](double v) { got << QString::number(v); }, Qt::DirectConnection);
  thread->start();
  pty_.send("8.5\r\n");
  QThread::msleep(200);
  // The window stops the reader, gives up waiting, disconnects and drops
  // its driver while the read still blocks.
  thread->stop();
  // Asking the thread to stop does not interrupt a read that is already blocked; the disconnect
  // does.
  EXPECT_FALSE(thread->wait(100));
  driver_->disconnect();
  // Drops the fixture's share while the thread may still be returning from read_value, so the
  // thread's own share has to keep the driver alive.
  driver_.reset();
  ASSERT_TRUE(thread->wait(2000));
  EXPECT_EQ(got, QStringList({"8.5"}));
}

}  // namespace
