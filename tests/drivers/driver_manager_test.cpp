/*
 * Checks how the instrument registry turns instruments.json into a list of entries, drivers,
 * manual flags and collect modes. A fixture points the configuration folder at a temporary one, so
 * each test writes the file it needs and then asks driver_manager, which finds it through the same
 * app_paths lookup. The tests tell apart a file that cannot be used, which gives the built-in
 * manual entry, and a usable one that lists nothing, which gives an empty list. No port is opened:
 * drivers are created and inspected but not connected.
 */
#include "base/app_paths.h"
#include "drivers/driver_manager.h"
#include "base/spc_error.h"
#include "drivers/serial_ascii_driver.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test runs against the real configuration
  // folder when the temporary one could not be made.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    app_paths::set_config_dir_override(dir_.path());
  }
  // The override is held outside the fixture and would outlive dir_, whose folder is deleted with
  // the fixture object.
  void TearDown() override { app_paths::set_config_dir_override(QString()); }

  // Replaces the whole file, so a second call in one test leaves nothing of the first text. The
  // file is closed when f goes out of scope, which puts the text on disk before the registry reads
  // it.
  void write(const QByteArray& text) {
    QFile f(app_paths::instruments_json_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }

  // Gives an empty string for a null driver or one of another type, because dynamic_cast passes
  // null through. A wrong driver then shows as a failed comparison instead of a crash.
  static QString port_of(const std::shared_ptr<BaseDriver>& d) {
    auto* serial = dynamic_cast<SerialAsciiDriver*>(d.get());
    return serial ? serial->port() : QString();
  }

  QTemporaryDir dir_;
};

// The fatal size check protects list[0], but it returns from this helper only; the calling test
// goes on.
void expect_builtin(const QList<InstrumentEntry>& list) {
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].instrument_id(), "INST_MANUAL");
  EXPECT_EQ(list[0].name(), QStringLiteral("수동입력 (계측장비 없음)"));
  EXPECT_EQ(list[0].driver(), QStringLiteral("manual_driver"));
}

TEST_F(RegistryTest, MissingFileGivesManualInputOnly) {
  expect_builtin(driver_manager::load_instruments());
  EXPECT_EQ(driver_manager::get_driver("INST_MANUAL"), nullptr);
  EXPECT_TRUE(driver_manager::is_manual("INST_MANUAL"));
}

// Covers text that is cut off, empty or not JSON, and also the third input, which is valid JSON
// with an array where an object is needed. All must end in the same built-in entry.
TEST_F(RegistryTest, UnreadableFileGivesManualInputOnly) {
  for (const QByteArray& text : {QByteArray("{\"instruments\": ["), QByteArray(""), QByteArray("[{\"instrument_id\":\"A\"}]"),
                                QByteArray("\"text\""), QByteArray("{'instruments': []}")}) {
    SCOPED_TRACE(text.toStdString());
    write(text);
    expect_builtin(driver_manager::load_instruments());
  }
}

// An unknown identifier is treated differently by each call: get_driver throws, while is_manual
// answers true and get_collect_mode answers passive.
TEST_F(RegistryTest, ObjectWithoutInstrumentsGivesEmptyList) {
  write(R"({"other": 1})");
  EXPECT_TRUE(driver_manager::load_instruments().isEmpty());
  try {
    driver_manager::get_driver("TQ-01");
    FAIL() << "no error for an unknown identifier";
  } catch (const SpcError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("instrument_id 'TQ-01' 를 찾을 수 없습니다."));
  }
  EXPECT_TRUE(driver_manager::is_manual("TQ-01"));
  EXPECT_EQ(driver_manager::get_collect_mode("TQ-01"), "passive");
}

TEST_F(RegistryTest, ListKeepsFileOrderAndWholeEntries) {
  write(u8R"({"instruments": [
      {"instrument_id": "TQ", "name": "토크미터", "driver": "serial_ascii",
       "serial_config": {"port": "/dev/ttyS9"}, "parse": {"unit": "Kgf.cm"}},
      {"name": "식별자 없음", "driver": "serial_ascii"},
      {"instrument_id": "HAND", "name": "수동", "driver": "manual_driver"}]})");
  const QList<InstrumentEntry> list = driver_manager::load_instruments();
  ASSERT_EQ(list.size(), 2);  // the entry without an identifier is left out
  EXPECT_EQ(list[0].instrument_id(), "TQ");
  EXPECT_EQ(list[0].name(), QStringLiteral("토크미터"));
  EXPECT_EQ(list[0].json["parse"].toObject()["unit"].toString(), "Kgf.cm");
  EXPECT_EQ(list[1].instrument_id(), "HAND");
}

// An entry with no driver key or an unknown one (NODRV, ODD) gets a null driver without an error
// and is still not manual. That differs from an identifier missing from the file, which counts as
// manual.
TEST_F(RegistryTest, DriverKeysDecideDriverManualAndMode) {
  write(R"({"instruments": [
      {"instrument_id": "SER", "driver": "serial_ascii", "serial_config": {"port": "/dev/ttyS9"}},
      {"instrument_id": "NODRV"},
      {"instrument_id": "MAN", "driver": "manual_driver"},
      {"instrument_id": "ODD", "driver": "laser_gauge"},
      {"instrument_id": "JIT", "driver": "network_jitter"},
      {"instrument_id": "FAN", "driver": "cpu_fan_rpm"},
      {"instrument_id": "GPIB", "driver": "serial_gpib"}]})");
  struct Case {
    const char* id;
    bool has_driver;
    bool manual;
    const char* mode;
  };
  const Case cases[] = {
      {"SER", true, false, "passive"},   {"NODRV", false, false, "passive"}, {"MAN", false, true, "passive"},
      {"ODD", false, false, "passive"},  {"JIT", true, false, "active"},     {"FAN", true, false, "active"},
      {"GPIB", true, false, "passive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::shared_ptr<BaseDriver> d = driver_manager::get_driver(c.id);
    EXPECT_EQ(d != nullptr, c.has_driver);
    if (d) {
      // Creating a driver must not open its port, so these made-up devices need not exist.
      EXPECT_FALSE(d->is_connected());
      EXPECT_EQ(d->entry().instrument_id(), c.id);
    }
    EXPECT_EQ(driver_manager::is_manual(c.id), c.manual);
    EXPECT_EQ(driver_manager::get_collect_mode(c.id), c.mode);
  }
}

// The tables other code reads are derived from the registry's rows and keep
// the keys and modes they always had.
TEST(RegistryRows, DerivedTablesKeepTheirKeysAndModes) {
  QStringList factory_keys;
  for (const auto& [key, factory] : driver_manager::DRIVER_MAP) {
    factory_keys << key;
    EXPECT_TRUE(factory) << key.toStdString();
  }
  // The map is compared in its own iteration order, while the automatic keys below are sorted
  // first. manual_driver is missing from both lists but has a collect mode, since it has no
  // factory.
  EXPECT_EQ(factory_keys, (QStringList{"cpu_fan_rpm", "network_jitter", "serial_ascii", "serial_gpib"}));
  const std::map<QString, QString> modes = {
      {"cpu_fan_rpm", "active"},     {"manual_driver", "passive"}, {"network_jitter", "active"},
      {"serial_ascii", "passive"}, {"serial_gpib", "passive"},
  };
  EXPECT_EQ(driver_manager::DRIVER_COLLECT_MODE, modes);
  QStringList auto_keys = driver_manager::auto_supported_keys();
  auto_keys.sort();
  EXPECT_EQ(auto_keys, (QStringList{"cpu_fan_rpm", "network_jitter", "serial_ascii", "serial_gpib"}));
}

// Both calls must settle on the same entry: taking the second one would give no serial port and a
// true is_manual.
TEST_F(RegistryTest, FirstOfDuplicateIdentifiersWins) {
  write(R"({"instruments": [
      {"instrument_id": "TQ", "driver": "serial_ascii", "serial_config": {"port": "/dev/first"}},
      {"instrument_id": "TQ", "driver": "manual_driver"}]})");
  EXPECT_EQ(port_of(driver_manager::get_driver("TQ")), "/dev/first");
  EXPECT_FALSE(driver_manager::is_manual("TQ"));
}

// Each lookup has to reflect the file as it is now, whether entries were changed, added or the
// file was removed. Lists handed out before are independent of later edits.
TEST_F(RegistryTest, EditingTheFileTakesEffectOnTheNextCall) {
  write(R"({"instruments": [{"instrument_id": "TQ", "driver": "serial_ascii", "serial_config": {"port": "/dev/a"}}]})");
  const QList<InstrumentEntry> shown = driver_manager::load_instruments();
  EXPECT_EQ(port_of(driver_manager::get_driver("TQ")), "/dev/a");

  write(R"({"instruments": [{"instrument_id": "TQ", "driver": "serial_ascii", "serial_config": {"port": "/dev/b"}},
                            {"instrument_id": "NEW", "driver": "manual_driver"}]})");
  EXPECT_EQ(port_of(driver_manager::get_driver("TQ")), "/dev/b");
  EXPECT_TRUE(driver_manager::is_manual("NEW"));
  EXPECT_EQ(driver_manager::load_instruments().size(), 2);
  EXPECT_EQ(shown.size(), 1);  // a list taken earlier stays as it was

  QFile::remove(app_paths::instruments_json_path());
  expect_builtin(driver_manager::load_instruments());
}

TEST_F(RegistryTest, FileWithByteOrderMarkIsRead) {
  // An ordinary literal is used because a raw one would keep the hex escapes as text instead of
  // producing the three mark bytes.
  write("\xEF\xBB\xBF{\"instruments\": [{\"instrument_id\": \"TQ\", \"driver\": \"serial_ascii\"}]}");
  const QList<InstrumentEntry> list = driver_manager::load_instruments();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].instrument_id(), "TQ");
}

// Settings are converted while the driver is created, so the error comes from get_driver and not
// from a later connect. The message has to name both the key and the value that was refused.
TEST_F(RegistryTest, UnconvertibleSettingFailsDriverCreation) {
  write(R"({"instruments": [{"instrument_id": "TQ", "driver": "serial_ascii", "serial_config": {"baudrate": "fast"}}]})");
  try {
    driver_manager::get_driver("TQ");
    FAIL() << "no error for baudrate \"fast\"";
  } catch (const SpcError& e) {
    EXPECT_TRUE(e.message().contains("serial_config.baudrate")) << e.what();
    EXPECT_TRUE(e.message().contains("'fast'")) << e.what();
  }
}

}  // namespace
