// The GPIB power-meter driver, loading and calling our simulated VISA
// library exactly as it would a real one.
#include "drivers/serial_gpib_driver.h"

#include "base/spc_error.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLibrary>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>

namespace {

const QString kSim = QStringLiteral(SPC_VISA_SIM);

// The steering functions of the simulated library (the same loaded copy the
// driver uses).
class VisaSim {
 public:
  VisaSim() : lib_(kSim) {
    EXPECT_TRUE(lib_.load()) << lib_.errorString().toStdString();
    reset_ = resolve<void (*)()>("visa_sim_reset");
    set_answer_ = resolve<void (*)(const char*)>("visa_sim_set_answer");
    set_silent_ = resolve<void (*)(int)>("visa_sim_set_silent");
    set_open_error_ = resolve<void (*)(std::int32_t)>("visa_sim_set_open_error");
    open_sessions_ = resolve<int (*)()>("visa_sim_open_sessions");
    misuse_ = resolve<int (*)()>("visa_sim_misuse");
    last_resource_ = resolve<void (*)(char*, int)>("visa_sim_last_resource");
    last_write_ = resolve<void (*)(char*, int)>("visa_sim_last_write");
    last_settings_ = resolve<void (*)(std::uint32_t*, int*, int*)>("visa_sim_last_settings");
    reset_();
  }
  ~VisaSim() { reset_(); }

  void answer(const char* text) { set_answer_(text); }
  void silent(bool on) { set_silent_(on ? 1 : 0); }
  void open_error(std::int32_t status) { set_open_error_(status); }
  int open_sessions() { return open_sessions_(); }
  int misuse() { return misuse_(); }
  std::string last_resource() { return text(last_resource_); }
  std::string last_write() { return text(last_write_); }
  void settings(std::uint32_t* timeout_ms, int* termchar, int* termchar_en) {
    last_settings_(timeout_ms, termchar, termchar_en);
  }

 private:
  template <typename F>
  F resolve(const char* name) {
    auto f = reinterpret_cast<F>(lib_.resolve(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  static std::string text(void (*f)(char*, int)) {
    char buf[256] = {};
    f(buf, sizeof(buf));
    return buf;
  }

  QLibrary lib_;
  void (*reset_)() = nullptr;
  void (*set_answer_)(const char*) = nullptr;
  void (*set_silent_)(int) = nullptr;
  void (*set_open_error_)(std::int32_t) = nullptr;
  int (*open_sessions_)() = nullptr;
  int (*misuse_)() = nullptr;
  void (*last_resource_)(char*, int) = nullptr;
  void (*last_write_)(char*, int) = nullptr;
  void (*last_settings_)(std::uint32_t*, int*, int*) = nullptr;
};

InstrumentEntry entry_from(const QString& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << json.toStdString();
  return InstrumentEntry{doc.object()};
}

// An entry on the simulated library; `config` adds keys to gpib_config.
InstrumentEntry sim_entry(const QString& config = {}) {
  return entry_from(QStringLiteral(R"({"instrument_id": "PM", "driver": "serial_gpib",
      "gpib_config": {"visa_library": "%1", "address": 3, "timeout_ms": 300 %2}})")
                        .arg(kSim, config.isEmpty() ? QString() : "," + config));
}

QString error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const SpcError& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

TEST(GpibSettings, AddressTimeoutCommandAndResourceName) {
  struct Case {
    const char* json;
    const char* resource;
    int timeout_ms;
    const char* command;
  };
  const Case cases[] = {
      {R"({})", "GPIB0::1::INSTR", 3000, "OD"},
      {R"({"address": 5})", "GPIB0::5::INSTR", 3000, "OD"},  // no gpib_config: top level
      {R"({"address": 5, "gpib_config": {"timeout_ms": "500"}})", "GPIB0::1::INSTR", 500, "OD"},
      {R"({"gpib_config": {"address": "12"}, "command": "OD?"})", "GPIB0::12::INSTR", 3000, "OD?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const SerialGpibDriver d(entry_from(QString::fromUtf8(c.json)));
    EXPECT_EQ(d.resource_name(), QString::fromUtf8(c.resource));
    EXPECT_EQ(d.timeout_ms(), c.timeout_ms);
    EXPECT_EQ(d.command(), QString::fromUtf8(c.command));
    EXPECT_FALSE(d.is_connected());
  }
  EXPECT_THROW(SerialGpibDriver(entry_from(R"({"gpib_config": {"address": "GPIB3"}})")), SpcError);
  EXPECT_THROW(SerialGpibDriver(entry_from(R"({"timeout_ms": [1]})")), SpcError);
}

TEST(GpibAnswer, FieldsFallbackAndNothing) {
  const QRegularExpression fallback(GPIB_DEFAULT_VALUE_REGEX);
  struct Case {
    const char* answer;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"W  1N  00034.5E+0", 34.5},
      {"W 1N 00001.2E+3", 1200.0},
      {"W 1N 00150.0E-3", 0.15},
      {"W 1N 0.123456E+0", 0.1235},
      {"V  1N  00100.2E+0,A  1N  0.3452E+0,W  1N  00034.56789E+0", 34.5679},
      {"  W  1N  00012.0E+0  \r\n", 12.0},
      {"W  1N  -0012.5E+0", -12.5},  // a sign on the mantissa is kept
      {"34.5E+0", 34.5},             // bare number: the fallback pattern
      {"12.25", 12.25},
      {"V  1N  00100.2E+0,A  1N  0.3452E+0", std::nullopt},  // fields but no W field
      {"W  1N  1.2.3E+0", std::nullopt},                     // W field whose number is not one
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"ERROR", std::nullopt},
      {"+-E", std::nullopt},
      {"W  1N  0\xC3\xA9" "34.5E+0", std::nullopt},  // not the meter's ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::optional<double> got = parse_gpib_answer(QByteArray(c.answer), fallback);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.value);
    }
  }
  // A configured pattern is used when there is no W field; an unusable one gives nothing.
  EXPECT_EQ(parse_gpib_answer("P=12.5W", QRegularExpression(QStringLiteral("P=([\\d.]+)"))), 12.5);
  EXPECT_EQ(parse_gpib_answer("12.5", QRegularExpression(QStringLiteral("([\\d.]+"))), std::nullopt);
  EXPECT_EQ(parse_gpib_answer("12.5", QRegularExpression(QStringLiteral("[\\d.]+"))), std::nullopt);
}

TEST(GpibDriver, ConnectsConfiguresAndReadsThroughVisa) {
  VisaSim sim;
  sim.answer("V  1N  00100.2E+0,A  1N  0.3452E+0,W  1N  00034.5E+0");
  SerialGpibDriver d(sim_entry());
  ASSERT_TRUE(d.connect());
  EXPECT_TRUE(d.is_connected());
  EXPECT_EQ(sim.last_resource(), "GPIB0::3::INSTR");
  EXPECT_EQ(sim.last_write(), "OD\r\n");
  std::uint32_t timeout = 0;
  int termchar = 0;
  int termchar_en = 0;
  sim.settings(&timeout, &termchar, &termchar_en);
  EXPECT_EQ(timeout, 300u);
  EXPECT_EQ(termchar, '\n');
  EXPECT_EQ(termchar_en, 1);
  EXPECT_EQ(d.read_value(), 34.5);

  sim.answer("34.5E+0");
  EXPECT_EQ(d.read_value(), 34.5);
  sim.answer("");
  EXPECT_EQ(d.read_value(), std::nullopt);
  sim.answer("@@garbage@@");
  EXPECT_EQ(d.read_value(), std::nullopt);
  sim.answer((std::string(6000, ' ') + "W  1N  00002.5E+0").c_str());  // longer than one read buffer
  EXPECT_EQ(d.read_value(), 2.5);
  sim.answer("W  1N  00003.5E+0");
  EXPECT_EQ(d.read_value(), 3.5);  // nothing of the long answer was left behind

  sim.silent(true);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(d.read_value(), std::nullopt);
  EXPECT_GE(t.elapsed(), 280);

  d.disconnect();
  EXPECT_FALSE(d.is_connected());
  EXPECT_EQ(d.read_value(), std::nullopt);
  EXPECT_EQ(sim.open_sessions(), 0);
  EXPECT_EQ(sim.misuse(), 0);
}

TEST(GpibDriver, SilentMeterStillConnectsAndReadsLaterAnswers) {
  VisaSim sim;
  sim.silent(true);
  SerialGpibDriver d(sim_entry());
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(d.connect());  // the warm-up query's time-out is ignored
  EXPECT_GE(t.elapsed(), 280);
  EXPECT_TRUE(d.is_connected());
  EXPECT_EQ(d.read_value(), std::nullopt);
  sim.silent(false);
  sim.answer("W  1N  00001.5E+0");
  EXPECT_EQ(d.read_value(), 1.5);
}

TEST(GpibDriver, OpenFailureNamesAddressAndClosesEverything) {
  VisaSim sim;
  SerialGpibDriver d(sim_entry(QStringLiteral(R"("address": 31)")));
  const QString text = error_of([&] { d.connect(); });
  EXPECT_TRUE(text.startsWith(QStringLiteral("[GPIB0::31] 연결 실패: VI_ERROR_RSRC_NFOUND"))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("\nGPIB 케이블 연결 및 장비 전원을 확인하세요.\n"
                                           "instruments.json의 gpib_config.address를 확인하세요.")))
      << text.toStdString();
  EXPECT_FALSE(d.is_connected());
  EXPECT_EQ(sim.open_sessions(), 0);  // the resource manager was closed too

  sim.open_error(static_cast<std::int32_t>(0xBFFF005Fu));
  SerialGpibDriver d2(sim_entry());
  EXPECT_TRUE(error_of([&] { d2.connect(); }).startsWith(QStringLiteral("[GPIB0::3] 연결 실패: VI_ERROR_NLISTENERS")));
  EXPECT_EQ(sim.open_sessions(), 0);
  EXPECT_EQ(sim.misuse(), 0);
}

// A time-out that VISA would take as "wait for ever" (negative values
// become 0xFFFFFFFF), as "do not wait" or as days is refused before
// anything is opened; the accepted range's ends connect.
TEST(GpibDriver, TimeOutOutsideItsRangeIsRefusedAtConnection) {
  VisaSim sim;
  for (const char* bad : {"-1", "0", "60001", "2147483647"}) {
    SCOPED_TRACE(bad);
    SerialGpibDriver d(sim_entry(QStringLiteral(R"("timeout_ms": %1)").arg(QString::fromLatin1(bad))));
    QElapsedTimer t;
    t.start();
    const QString text = error_of([&] { d.connect(); });
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(text, QStringLiteral("[GPIB0::3] timeout_ms 값이 올바르지 않습니다: %1 (1~60000 ms)\n"
                                   "instruments.json의 gpib_config.timeout_ms를 수정하세요.")
                        .arg(QString::fromLatin1(bad)));
    EXPECT_FALSE(d.is_connected());
    EXPECT_EQ(sim.open_sessions(), 0);
  }
  sim.answer("W  1N  00001.5E+0");
  for (const char* good : {"1", "60000"}) {
    SCOPED_TRACE(good);
    SerialGpibDriver d(sim_entry(QStringLiteral(R"("timeout_ms": %1)").arg(QString::fromLatin1(good))));
    EXPECT_TRUE(d.connect());
    EXPECT_EQ(d.read_value(), 1.5);
    d.disconnect();
  }
  EXPECT_EQ(sim.misuse(), 0);
}

TEST(GpibDriver, MissingVisaLibraryTellsHowToInstallIt) {
  SerialGpibDriver d(entry_from(R"({"gpib_config": {"visa_library": "/nonexistent/libvisa.so"}})"));
  const QString text = error_of([&] { d.connect(); });
  EXPECT_TRUE(text.startsWith(QStringLiteral("VISA 모듈이 설치되어 있지 않습니다"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("설치한 뒤 다시 시도하세요"))) << text.toStdString();
  EXPECT_FALSE(d.is_connected());
  // A library that loads but is no VISA library is refused the same way.
  SerialGpibDriver not_visa(entry_from(R"({"gpib_config": {"visa_library": "libz.so.1"}})"));
  const QString text2 = error_of([&] { not_visa.connect(); });
  EXPECT_TRUE(text2.startsWith(QStringLiteral("VISA 모듈이 설치되어 있지 않습니다"))) << text2.toStdString();
  EXPECT_TRUE(text2.contains(QStringLiteral("VISA 함수가 없습니다"))) << text2.toStdString();
}

TEST(GpibDriver, DisconnectTwiceOrWithoutConnectIsHarmless) {
  VisaSim sim;
  SerialGpibDriver never(sim_entry());
  never.disconnect();
  never.disconnect();
  SerialGpibDriver d(sim_entry());
  ASSERT_TRUE(d.connect());
  EXPECT_EQ(sim.open_sessions(), 2);  // resource manager and instrument
  d.disconnect();
  d.disconnect();
  EXPECT_EQ(sim.open_sessions(), 0);
  ASSERT_TRUE(d.connect());  // and once more
  d.disconnect();
  EXPECT_EQ(sim.open_sessions(), 0);
  EXPECT_EQ(sim.misuse(), 0);
}

// The window gives up waiting for its reader and disconnects while a query
// blocks: the disconnect returns at once, the query ends with no value, and
// the session is closed only after the query left the library.
TEST(GpibDriver, DisconnectDuringBlockedQuery) {
  VisaSim sim;
  sim.answer("W  1N  00034.5E+0");
  auto d = std::make_shared<SerialGpibDriver>(sim_entry(QStringLiteral(R"("timeout_ms": 800)")));
  ASSERT_TRUE(d->connect());
  sim.silent(true);
  std::future<std::optional<double>> read = std::async(std::launch::async, [d] { return d->read_value(); });
  QThread::msleep(150);
  QElapsedTimer t;
  t.start();
  d->disconnect();
  EXPECT_LT(t.elapsed(), 100);
  EXPECT_FALSE(d->is_connected());
  EXPECT_EQ(read.get(), std::nullopt);
  EXPECT_EQ(sim.open_sessions(), 0);
  EXPECT_EQ(sim.misuse(), 0);  // nothing closed under the read, nothing used after closing
}

}  // namespace
