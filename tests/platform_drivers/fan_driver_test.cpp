// The CPU fan driver: on hwmon trees the tests build (the real Linux source
// reading and writing real files), and its WMI connection rules on a
// stand-in platform, WMI itself not existing here.
#include "drivers/cpu_fan_rpm_driver.h"

#include "base/spc_error.h"
#include "support/hwmon_tree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

// Checks the CPU fan driver from its JSON settings through connect, read_value and disconnect. The
// hwmon tests build a folder tree and then look at the files the driver leaves behind, while the
// WMI tests pass in a FakeWmi whose sources log each control command in a shared list. A reading
// drives the fan, waits for it to settle, reads the speed and normally hands control back. Several
// tests therefore run read_value on a second thread, so that the main thread can watch or
// disconnect in the middle.
InstrumentEntry entry_from(const QString& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << json.toStdString();
  return InstrumentEntry{doc.object()};
}

// `extra` is added after the default members. A test that passes its own stabilize_sec makes the
// key appear twice and relies on Qt's JSON parser keeping the last one.
InstrumentEntry hwmon_entry(const HwmonTree& tree, const QString& extra = {}) {
  return entry_from(QStringLiteral(R"({"instrument_id": "FAN", "driver": "cpu_fan_rpm",
      "fan_config": {"method": "hwmon", "hwmon_root": "%1", "stabilize_sec": 0 %2}})")
                        .arg(tree.root(), extra.isEmpty() ? QString() : "," + extra));
}

// Gives the message of an SpcError, or "(no error)" as a marker that callers compare with. Other
// exception types pass through and fail the test.
QString error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const SpcError& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

// Waits until `done` holds, at most `ms`.
bool wait_for(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) {
      return false;
    }
    QThread::msleep(2);
  }
  return true;
}

TEST(FanSettings, DefaultsBlockAndTopLevel) {
  const CpuFanRpmDriver d(entry_from(R"({"driver": "cpu_fan_rpm"})"));
  EXPECT_EQ(d.fan_index(), 0);
  EXPECT_EQ(d.method(), "auto");
  EXPECT_DOUBLE_EQ(d.stabilize_sec(), 3.0);
  EXPECT_TRUE(d.restore_auto());
  EXPECT_EQ(d.hwmon_root(), "/sys/class/hwmon");

  // Without a fan_config block the top-level keys count. A number may be written as a string, and
  // the method name is turned to lower case.
  const CpuFanRpmDriver top(entry_from(R"({"fan_index": "2", "method": "LHM", "stabilize_sec": 0.5, "restore_auto": false})"));
  EXPECT_EQ(top.fan_index(), 2);
  EXPECT_EQ(top.method(), "lhm");
  EXPECT_DOUBLE_EQ(top.stabilize_sec(), 0.5);
  EXPECT_FALSE(top.restore_auto());

  // With a fan_config block, keys at the top level are not read.
  const CpuFanRpmDriver block(entry_from(R"({"fan_index": 4, "fan_config": {"method": "wmi"}})"));
  EXPECT_EQ(block.fan_index(), 0);
  EXPECT_EQ(block.method(), "wmi");

  // Values that cannot be read as numbers are refused in the constructor, before any connection is
  // tried.
  EXPECT_THROW(CpuFanRpmDriver(entry_from(R"({"fan_config": {"fan_index": "cpu"}})")), SpcError);
  EXPECT_THROW(CpuFanRpmDriver(entry_from(R"({"fan_config": {"stabilize_sec": "soon"}})")), SpcError);
}

// The index counts among the fans whose label mentions the CPU in upper or lower case, or among
// all fans if there is none. Negative indexes count from the end. With "cpu_fan", "Chassis" and
// "CPU OPT" the candidates turn at 100 and 300, so index 1 gives 300 and index -2 gives 100. An
// index outside the candidates gives no value and does not fall back to the other fans.
TEST(FanHwmon, SensorChoiceByCpuLabelAndIndex) {
  struct Case {
    QStringList labels;  // fans 1.. of chip hwmon0, speeds 100, 200, ...
    int fan_index;
    std::optional<double> rpm;
  };
  const QStringList cpu_second{"Fan #1", "CPU Fan", "Fan #3"};
  const QStringList no_cpu{"Fan #1", "Fan #2", "Fan #3"};
  const QStringList two_cpu{"cpu_fan", "Chassis", "CPU OPT"};
  const Case cases[] = {
      {cpu_second, 0, 200.0}, {cpu_second, 1, std::nullopt}, {cpu_second, -1, 200.0},
      {cpu_second, -2, std::nullopt}, {no_cpu, 0, 100.0},    {no_cpu, 2, 300.0},
      {no_cpu, 3, std::nullopt},      {no_cpu, -1, 300.0},    {no_cpu, -3, 100.0},
      {no_cpu, -4, std::nullopt},     {two_cpu, 1, 300.0},    {two_cpu, -2, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.labels.join(",") + QStringLiteral(" index %1").arg(c.fan_index)).toStdString());
    HwmonTree tree;
    tree.add_chip(0, "nct6798");
    for (int i = 0; i < c.labels.size(); ++i) {
      // Each fan gets its own speed, so the value read tells which sensor was chosen.
      tree.add_fan(0, i + 1, QString::number((i + 1) * 100), c.labels[i]);
    }
    CpuFanRpmDriver d(hwmon_entry(tree, QStringLiteral(R"("fan_index": %1)").arg(c.fan_index)));
    // Connecting succeeds even when the index fits no sensor; that shows only as a missing value
    // when reading.
    ASSERT_TRUE(d.connect());
    EXPECT_EQ(d.active_method(), "hwmon");
    EXPECT_EQ(d.read_value(), c.rpm);
  }
}

TEST(FanHwmon, ListingsNamesValuesAndOrder) {
  HwmonTree tree;
  // Chip 10 is created before chip 2, and "hwmon10" also sorts before "hwmon2" as text, so only
  // ordering by number puts chip 2 first in the listing.
  tree.add_chip(10, "later_chip");
  tree.add_fan(10, 1, "700");
  tree.add_chip(2, "nct6798");
  tree.add_fan(2, 2, "1234.56", "CPU Fan");
  tree.add_fan(2, 1, "900", "Fan #1");
  // A fan whose input cannot be parsed stays in the list without a value. Dropping it would shift
  // the indexes of the fans after it.
  tree.add_fan(2, 3, "not a number", "Fan #3");
  tree.add_pwm(2, 1, 128, 2, "Fan Control #1");
  tree.add_pwm(2, 2, 51, 2);  // named after fan2's label
  CpuFanRpmDriver d(hwmon_entry(tree));
  EXPECT_TRUE(d.list_available_fans().isEmpty());  // not connected
  ASSERT_TRUE(d.connect());
  const QList<FanListing> fans = d.list_available_fans();
  ASSERT_EQ(fans.size(), 4);
  EXPECT_EQ(fans[0].name, "Fan #1");
  EXPECT_EQ(fans[1].name, "CPU Fan");
  EXPECT_EQ(fans[1].index, 1);
  // Listings keep the exact value, while read_value below rounds the same 1234.56 to 1234.6.
  EXPECT_EQ(fans[1].value, 1234.56);
  EXPECT_EQ(fans[1].parent, "nct6798");
  EXPECT_EQ(fans[2].value, std::nullopt);
  EXPECT_EQ(fans[3].name, "fan1");  // hwmon10 after hwmon2, no label
  EXPECT_EQ(fans[3].parent, "later_chip");
  const QList<FanListing> controls = d.list_available_controls();
  ASSERT_EQ(controls.size(), 2);
  EXPECT_EQ(controls[0].name, "Fan Control #1");
  // The percentage is the pwm value over 255: 128 / 255 is 50.196 %.
  EXPECT_NEAR(*controls[0].value, 50.196, 0.001);
  EXPECT_EQ(controls[1].name, "CPU Fan");
  EXPECT_EQ(d.read_value(), 1234.6);  // the CPU fan, rounded to one place
  d.disconnect();
  EXPECT_TRUE(d.list_available_controls().isEmpty());
}

TEST(FanHwmon, ControlChoiceDriveAndHandBack) {
  struct Case {
    QString first, second;
    bool first_driven, second_driven;
  };
  // A control named "Fan Control #1" or labelled for the CPU is driven alone. When neither control
  // matches, as with the two pumps, both are driven.
  const Case cases[] = {
      {"Fan Control #1", "Pump #1", true, false},
      {"Pump #1", "Pump #2", true, true},
      {"CPU Opt", "Pump #1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.first + " / " + c.second).toStdString());
    HwmonTree tree;
    tree.add_chip(0, "nct6798");
    tree.add_fan(0, 1, "1500", "CPU Fan");
    tree.add_pwm(0, 1, 100, 2, c.first);
    // The two controls start in different modes, 2 and 5, so the hand-back must restore what each
    // control had before; writing one fixed mode would fail here.
    tree.add_pwm(0, 2, 80, 5, c.second);  // the chip's automatic mode 5
    CpuFanRpmDriver d(hwmon_entry(tree));
    ASSERT_TRUE(d.connect());
    EXPECT_EQ(d.read_value(), 1500.0);
    // Driven controls went to full drive and are back in their automatic mode.
    EXPECT_EQ(tree.read(0, "pwm1"), c.first_driven ? "255" : "100");
    EXPECT_EQ(tree.read(0, "pwm2"), c.second_driven ? "255" : "80");
    EXPECT_EQ(tree.read(0, "pwm1_enable"), "2");
    EXPECT_EQ(tree.read(0, "pwm2_enable"), "5");
  }
}

TEST(FanHwmon, StabiliseWaitHoldsFullDriveThenHandsBack) {
  HwmonTree tree;
  tree.add_chip(0, "nct6798");
  tree.add_fan(0, 1, "1500", "CPU Fan");
  tree.add_pwm(0, 1, 100, 2, "CPU Fan Control");
  // Long enough that a busy machine still writes the new speed in time.
  CpuFanRpmDriver d(hwmon_entry(tree, QStringLiteral(R"("stabilize_sec": 1.5)")));
  ASSERT_TRUE(d.connect());
  QElapsedTimer t;
  t.start();
  // read_value blocks for the whole settling time, so it runs on its own thread while this one
  // watches the files.
  std::future<std::optional<double>> read = std::async(std::launch::async, [&d] { return d.read_value(); });
  ASSERT_TRUE(wait_for([&] { return tree.read(0, "pwm1_enable") == "1"; }, 1000));
  EXPECT_EQ(tree.read(0, "pwm1"), "255");
  tree.write(0, "fan1_input", "2400");  // the fan speeds up while the driver waits
  // Getting 2400 and not 1500 proves that the speed is read after the wait, not before it.
  EXPECT_EQ(read.get(), 2400.0);
  // The clock started before the reading, so the full 1.5 seconds must have passed; 10 ms are
  // allowed for timer rounding.
  EXPECT_GE(t.elapsed(), 1490);
  EXPECT_EQ(tree.read(0, "pwm1_enable"), "2");

  // Without a control there is nothing to wait for.
  HwmonTree plain;
  plain.add_chip(0, "k10temp");
  plain.add_fan(0, 1, "800");
  // The setting asks for 5 seconds, yet the reading must end within one, because no control was
  // driven.
  CpuFanRpmDriver quick(hwmon_entry(plain, QStringLiteral(R"("stabilize_sec": 5)")));
  ASSERT_TRUE(quick.connect());
  t.restart();
  EXPECT_EQ(quick.read_value(), 800.0);
  EXPECT_LT(t.elapsed(), 1000);
}

TEST(FanHwmon, RestoreOffKeepsFullDriveAfterReadAndDisconnect) {
  HwmonTree tree;
  tree.add_chip(0, "nct6798");
  tree.add_fan(0, 1, "1500", "CPU Fan");
  tree.add_pwm(0, 1, 100, 2, "Fan Control #1");
  CpuFanRpmDriver d(hwmon_entry(tree, QStringLiteral(R"("restore_auto": false)")));
  ASSERT_TRUE(d.connect());
  EXPECT_EQ(d.read_value(), 1500.0);
  // With restore_auto off the control stays in manual mode, 1, after the reading, and the
  // disconnect below must not hand it back either.
  EXPECT_EQ(tree.read(0, "pwm1_enable"), "1");
  d.disconnect();
  EXPECT_EQ(tree.read(0, "pwm1_enable"), "1");
  EXPECT_EQ(tree.read(0, "pwm1"), "255");
}

// disconnect() while a reading waits for the fan to settle: the reading ends
// at once with no value and never drives the fan again after the hand-back.
TEST(FanHwmon, DisconnectDuringTheWait) {
  HwmonTree tree;
  tree.add_chip(0, "nct6798");
  tree.add_fan(0, 1, "1500", "CPU Fan");
  tree.add_pwm(0, 1, 100, 2, "Fan Control #1");
  // The driver is shared because the reader's lambda keeps its own copy of the pointer, so the
  // object lives as long as the reading does.
  auto d = std::make_shared<CpuFanRpmDriver>(hwmon_entry(tree, QStringLiteral(R"("stabilize_sec": 5)")));
  ASSERT_TRUE(d->connect());
  std::future<std::optional<double>> read = std::async(std::launch::async, [d] { return d->read_value(); });
  // Mode 1 shows that the reading has taken over the fan, so the disconnect below falls into its 5
  // second wait.
  ASSERT_TRUE(wait_for([&] { return tree.read(0, "pwm1_enable") == "1"; }, 1000));
  QElapsedTimer t;
  t.start();
  d->disconnect();
  // The hand-back is already done when disconnect returns, not left to the reading thread.
  EXPECT_EQ(tree.read(0, "pwm1_enable"), "2");
  EXPECT_EQ(read.get(), std::nullopt);
  EXPECT_LT(t.elapsed(), 1000);
  // Checked again after the reading has ended, in case its last steps put the fan back into manual
  // mode.
  EXPECT_EQ(tree.read(0, "pwm1_enable"), "2");
  EXPECT_EQ(d->read_value(), std::nullopt);

  // The same race at random moments: the fan always ends in automatic mode.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(d->connect());
    std::future<std::optional<double>> r = std::async(std::launch::async, [d] { return d->read_value(); });
    // A pause of 0 to 2999 microseconds lets the disconnect land before, while or after the
    // reading takes over the control.
    QThread::usleep(QRandomGenerator::global()->bounded(3000));
    d->disconnect();
    // Waits for the reader to finish, so that the mode is checked when neither thread can change
    // it any more.
    r.get();
    ASSERT_EQ(tree.read(0, "pwm1_enable"), "2") << "round " << i;
  }
}

// Whatever the folders hold, walking them never raises out of the driver:
// names whose number does not fit are no sensors, and a folder that goes
// away gives no value.
TEST(FanHwmon, OddFoldersNeverRaise) {
  HwmonTree tree;
  tree.add_chip(0, "nct6798");
  tree.add_fan(0, 1, "1500", "CPU Fan");
  CpuFanRpmDriver d(hwmon_entry(tree));
  ASSERT_TRUE(d.connect());
  // The number is too large even for a 64-bit integer. It appears after connecting, so reading and
  // listing have to cope with it, not just the connection.
  tree.write(0, "fan99999999999999999999999_input", "900");
  ASSERT_TRUE(QDir(tree.root()).mkdir(QStringLiteral("hwmon99999999999999999999999")));
  std::optional<double> rpm;
  EXPECT_NO_THROW(rpm = d.read_value());
  EXPECT_EQ(rpm, 1500.0);
  EXPECT_NO_THROW(EXPECT_EQ(d.list_available_fans().size(), 1));

  // A new driver meets the odd names during connect itself, which the driver above did not.
  CpuFanRpmDriver fresh(hwmon_entry(tree));
  EXPECT_EQ(error_of([&] { EXPECT_TRUE(fresh.connect()); }), QStringLiteral("(no error)"));

  // Removing the whole tree under a connected driver must end in a missing value, not an
  // exception.
  ASSERT_TRUE(QDir(tree.root()).removeRecursively());
  EXPECT_NO_THROW(rpm = d.read_value());
  EXPECT_EQ(rpm, std::nullopt);
}

TEST(FanHwmon, ConnectionErrors) {
  HwmonTree empty;
  empty.add_chip(0, "acpitz");  // a chip without fans
  HwmonTree with_fan;
  with_fan.add_chip(0, "nct6798");
  with_fan.add_fan(0, 1, "900");
  struct Case {
    QString config;
    QString starts_with;
  };
  // Both WMI methods fail alike on this system, whatever the case of their letters. The last two
  // rows differ in cause: a root folder that does not exist, and one that holds a chip but no fan.
  const Case cases[] = {
      {R"("method": "lhm")", QStringLiteral("WMI 모듈이 설치되어 있지 않습니다.")},
      {R"("method": "WMI")", QStringLiteral("WMI 모듈이 설치되어 있지 않습니다.")},
      {R"("method": "xyz")", QStringLiteral("알 수 없는 method: xyz")},
      {R"("method": "hwmon", "hwmon_root": "/nonexistent/hwmon")", QStringLiteral("hwmon 연결 실패: ")},
      {QStringLiteral(R"("method": "auto", "hwmon_root": "%1")").arg(empty.root()),
       QStringLiteral("hwmon 팬 센서를 찾을 수 없습니다: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.toStdString());
    CpuFanRpmDriver d(entry_from(QStringLiteral(R"({"fan_config": {%1}})").arg(c.config)));
    const QString text = error_of([&] { d.connect(); });
    EXPECT_TRUE(text.startsWith(c.starts_with)) << text.toStdString();
    EXPECT_FALSE(d.is_connected());
  }
  // "auto" on this system is the hwmon source.
  CpuFanRpmDriver d(entry_from(QStringLiteral(R"({"fan_config": {"hwmon_root": "%1"}})").arg(with_fan.root())));
  ASSERT_TRUE(d.connect());
  EXPECT_EQ(d.active_method(), "hwmon");
  EXPECT_TRUE(d.is_connected());
  d.disconnect();
  EXPECT_FALSE(d.is_connected());
  // The active method is cleared on disconnect, so it never names a source that is no longer open.
  EXPECT_EQ(d.active_method(), "");
}

// ---- the WMI connection rules, on a stand-in platform ----

// A provider that stalls: while closed, a reading of the fans waits until
// the gate opens (at most ten seconds, so that a fault fails the test
// instead of hanging it).
struct StallGate {
  std::mutex mutex;
  std::condition_variable changed;
  // The gate starts open, so tests that never close it are not held up.
  bool closed = false;
  bool entered = false;

  // Marks the arrival before waiting, so a test can tell that a reading is inside the provider.
  // The wait releases the mutex, which lets set_closed in from another thread. After ten seconds
  // the call goes on even if the gate is still closed.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [this] { return !closed; });
  }
  void set_closed(bool c) {
    std::lock_guard<std::mutex> lock(mutex);
    closed = c;
    // Forgets earlier passes, so that `entered` afterwards means a reading that arrived since this
    // call.
    entered = false;
    changed.notify_all();
  }
};

// A source with fixed sensor lists that logs control commands and does not act on them: a driven
// control still reports its original value. In the log a number is the drive in percent, and no
// value means handing back to automatic.
class FakeSource : public FanSensorSource {
 public:
  std::vector<FanSensor> fan_list;
  std::vector<FanSensor> control_list;
  // Not owned. It points into the FakeWmi that opened this source, which must outlive it, and it
  // has to be set before set_control, which uses it unchecked.
  std::vector<std::pair<std::size_t, std::optional<double>>>* calls = nullptr;
  std::shared_ptr<StallGate> gate;

  std::vector<FanSensor> fans() override {
    if (gate) {
      gate->pass();
    }
    return fan_list;
  }
  std::vector<FanSensor> controls() override { return control_list; }
  std::optional<double> control_value(std::size_t i) override { return control_list.at(i).value; }
  void set_control(std::size_t i, std::optional<double> percent) override { calls->push_back({i, percent}); }
};

// Stands in for a system with WMI and no hwmon. For the two fan lists an absent list and an empty
// one differ: absent makes opening throw, while empty opens a source without sensors, and the
// driver reports these differently.
class FakeWmi : public FanPlatform {
 public:
  // Absent: that namespace cannot be reached.
  std::optional<std::vector<FanSensor>> lhm_fans, lhm_controls, win32_fans;
  // Kept here and not in the source, so the log can still be read after the driver has dropped its
  // source.
  std::vector<std::pair<std::size_t, std::optional<double>>> calls;
  std::shared_ptr<StallGate> gate = std::make_shared<StallGate>();

  bool has_wmi() const override { return true; }
  bool has_hwmon() const override { return false; }
  std::unique_ptr<FanSensorSource> open_hardware_monitor() override {
    if (!lhm_fans) {
      throw FanSourceError("Invalid namespace");
    }
    auto s = std::make_unique<FakeSource>();
    s->fan_list = *lhm_fans;
    s->control_list = lhm_controls.value_or(std::vector<FanSensor>{});
    s->calls = &calls;
    s->gate = gate;
    return s;
  }
  // This source gets no gate and no controls, so its readings never stall and it offers nothing to
  // drive.
  std::unique_ptr<FanSensorSource> open_win32_fan() override {
    if (!win32_fans) {
      throw FanSourceError("Access denied");
    }
    auto s = std::make_unique<FakeSource>();
    s->fan_list = *win32_fans;
    s->calls = &calls;
    return s;
  }
  std::unique_ptr<FanSensorSource> open_hwmon(const std::string&) override {
    throw FanSourceError("no hwmon here");
  }
};

FanSensor sensor(const char* name, std::optional<double> value) { return FanSensor{std::string(name), value, std::string("/mainboard")}; }

TEST(FanWmiRules, MethodsAndTheirErrors) {
  const std::vector<FanSensor> lhm{sensor("Fan #1", 900), sensor("CPU Fan", 1234.56)};
  const std::vector<FanSensor> win32{FanSensor{std::nullopt, std::nullopt, std::nullopt}, FanSensor{std::string("CPU"), 1100, std::nullopt}};
  struct Case {
    const char* method;
    std::optional<std::vector<FanSensor>> lhm_fans, win32_fans;
    QString result;  // active method, or the start of the error text
  };
  // "auto" tries the hardware monitor first and moves on to Win32_Fan when the first is
  // unreachable or has no fans; if both fail, the error is that of the second. A method named
  // outright has no fallback: "lhm" fails even though Win32 fans are present. "hwmon" counts as
  // unknown on this platform, and unknown names are quoted in lower case.
  const Case cases[] = {
      {"auto", lhm, win32, "lhm"},
      {"LHM", lhm, std::nullopt, "lhm"},
      {"auto", std::nullopt, win32, "wmi"},
      {"auto", std::vector<FanSensor>{}, win32, "wmi"},
      {"wmi", lhm, win32, "wmi"},
      {"auto", std::nullopt, std::vector<FanSensor>{}, "Win32_Fan 센서를 찾을 수 없습니다."},
      {"auto", std::nullopt, std::nullopt, "WMI 연결 실패: Access denied"},
      {"lhm", std::nullopt, win32,
       "LibreHardwareMonitor WMI 연결 실패.\nLHM을 관리자 권한으로 실행 후 WMI Provider를 활성화하세요."},
      {"lhm", std::vector<FanSensor>{}, win32, "LibreHardwareMonitor에서 팬 센서를 찾을 수 없습니다."},
      {"hwmon", lhm, win32, "알 수 없는 method: hwmon"},
      {"Xyz", lhm, win32, "알 수 없는 method: xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + (" -> " + c.result.toStdString()));
    auto wmi = std::make_shared<FakeWmi>();
    wmi->lhm_fans = c.lhm_fans;
    wmi->win32_fans = c.win32_fans;
    CpuFanRpmDriver d(entry_from(QStringLiteral(R"({"fan_config": {"method": "%1"}})").arg(c.method)), wmi);
    const QString text = error_of([&] { d.connect(); });
    // If a case that expects an error connects after all, it fails here, since the active method
    // cannot equal the error text.
    if (text == "(no error)") {
      EXPECT_EQ(d.active_method(), c.result);
    } else {
      EXPECT_TRUE(text.startsWith(c.result)) << text.toStdString();
      EXPECT_FALSE(d.is_connected());
    }
  }
}

TEST(FanWmiRules, HardwareMonitorAndWin32FanReadings) {
  auto wmi = std::make_shared<FakeWmi>();
  wmi->lhm_fans = {sensor("Fan #1", 900), sensor("CPU Fan", 1234.56), sensor("Fan #3", 700)};
  wmi->lhm_controls = {sensor("Fan Control #1", 40), sensor("Pump #1", 60)};
  CpuFanRpmDriver lhm(entry_from(R"({"fan_config": {"stabilize_sec": 0}})"), wmi);
  ASSERT_TRUE(lhm.connect());
  EXPECT_EQ(lhm.read_value(), 1234.6);
  // Only "Fan Control #1" is driven to 100 and handed back (no value).
  const std::vector<std::pair<std::size_t, std::optional<double>>> expected{{0, 100.0}, {0, std::nullopt}};
  EXPECT_EQ(wmi->calls, expected);
  EXPECT_EQ(lhm.list_available_controls().size(), 2);
  EXPECT_EQ(lhm.list_available_fans()[1].name, "CPU Fan");
  EXPECT_EQ(lhm.list_available_fans()[1].parent, "/mainboard");
  lhm.disconnect();  // hands back once more: a control was driven
  EXPECT_EQ(wmi->calls.size(), 3u);

  auto win = std::make_shared<FakeWmi>();
  win->win32_fans = {FanSensor{std::nullopt, std::nullopt, std::nullopt}, FanSensor{std::string("Cooling"), 1100, std::nullopt}};
  // Neither fan is labelled for the CPU, so the index runs over both. Index 0 finds a fan that has
  // no speed, while 2 and -3 lie outside the list of two; all three give no value. Index -1 is the
  // last fan, at 1100.
  for (const auto& [index, rpm] : std::vector<std::pair<int, std::optional<double>>>{
           {0, std::nullopt}, {1, 1100.0}, {2, std::nullopt}, {-1, 1100.0}, {-3, std::nullopt}}) {
    CpuFanRpmDriver d(entry_from(QStringLiteral(R"({"fan_config": {"method": "wmi", "fan_index": %1}})").arg(index)), win);
    ASSERT_TRUE(d.connect());
    EXPECT_EQ(d.read_value(), rpm) << "fan_index " << index;
    const QList<FanListing> fans = d.list_available_fans();
    ASSERT_EQ(fans.size(), 2);
    // A sensor without a name is listed under its index, and a missing parent becomes an empty
    // string.
    EXPECT_EQ(fans[0].name, "Fan_0");
    EXPECT_EQ(fans[0].parent, "");
    EXPECT_TRUE(d.list_available_controls().isEmpty());
  }
  EXPECT_TRUE(win->calls.empty());  // Win32_Fan is read only
}

// A provider that stalls during a reading: disconnect() on the window's
// thread returns at once; the reading ends without a value when the provider
// answers, and the fan it drove is handed back.
TEST(FanWmiRules, DisconnectReturnsAtOnceWhileTheProviderStalls) {
  auto wmi = std::make_shared<FakeWmi>();
  wmi->lhm_fans = {sensor("CPU Fan", 1200)};
  wmi->lhm_controls = {sensor("Fan Control #1", 40)};
  auto d = std::make_shared<CpuFanRpmDriver>(entry_from(R"({"fan_config": {"stabilize_sec": 0}})"), wmi);
  ASSERT_TRUE(d->connect());
  // Closed only after connecting, so that a look at the fans during connect would not be held up.
  wmi->gate->set_closed(true);
  std::future<std::optional<double>> read = std::async(std::launch::async, [d] { return d->read_value(); });
  // Waits until the reading is inside the provider. `entered` is written on the reader's thread,
  // so it is read under the gate's mutex.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> lock(wmi->gate->mutex);
    return wmi->gate->entered;
  }, 2000));
  std::future<void> provider = std::async(std::launch::async, [gate = wmi->gate] {
    QThread::msleep(1500);
    gate->set_closed(false);
  });
  QElapsedTimer t;
  t.start();
  d->disconnect();
  // The provider answers only after about 1.5 seconds, so finishing within 0.5 shows that
  // disconnect did not wait for it.
  EXPECT_LT(t.elapsed(), 500);
  EXPECT_FALSE(d->is_connected());
  provider.get();
  EXPECT_EQ(read.get(), std::nullopt);
  const std::vector<std::pair<std::size_t, std::optional<double>>> expected{{0, 100.0}, {0, std::nullopt}};
  // The drive is followed by exactly one hand-back, although the disconnect came before the
  // provider answered. In the test above, a finished reading followed by a disconnect hands back
  // twice.
  EXPECT_EQ(wmi->calls, expected);
}

}  // namespace
