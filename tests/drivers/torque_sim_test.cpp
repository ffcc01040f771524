// The torque-meter simulator driving the real serial driver.
#include "drivers/serial_ascii_driver.h"
#include "support/child_guard.h"

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Each test has a temporary folder and a simulator process of its own. start() must come first,
// since the link it returns is the port that driver_for() puts into the driver's entry.
class TorqueSimTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sim_.state() != QProcess::NotRunning) {
      sim_.terminate();
      sim_.waitForFinished(3000);
    }
  }

  // Starts the simulator on a link in a temporary folder; gives the link.
  QString start(QStringList args) {
    const QString link = dir_.filePath("torque");
    args << "--link" << link;
    end_with_parent(sim_);
    sim_.start(QStringLiteral(SPC_TORQUE_SIM), args);
    EXPECT_TRUE(sim_.waitForStarted(3000));
    // It names the port once the port exists.
    while (!sim_.canReadLine() && sim_.waitForReadyRead(3000)) {
    }
    // The loop above also ends after 3 seconds of silence; readLine() then gives nothing and this
    // check fails instead of the test hanging.
    EXPECT_TRUE(sim_.readLine().contains(link.toUtf8()));
    return link;
  }

  static SerialAsciiDriver driver_for(const QString& port, const QString& command = {}) {
    QJsonObject entry{{"instrument_id", "SIM"},
                      {"driver", "serial_ascii"},
                      {"serial_config", QJsonObject{{"port", port}, {"timeout", 0.5}}}};
    // Without a command the entry has no "command" key at all, rather than an empty one.
    if (!command.isEmpty()) {
      entry.insert("command", command);
    }
    return SerialAsciiDriver(InstrumentEntry{entry});
  }

  QTemporaryDir dir_;
  QProcess sim_;
};

TEST_F(TorqueSimTest, ScriptedLinesReachTheDriver) {
  const QString script = dir_.filePath("lines.txt");
  QFile f(script);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The doubled backslashes put the characters \r\n into the script as text, so the raw lines
  // spell out their own line ending; the single \n only ends the script line.
  f.write("# the driver connects during the first wait\n"
          "wait 400\n"
          "12.5\n"
          "raw -0.25 Kgf.cm\\r\\n\n"
          "raw OVER\\r\\n\n"
          "13\n");
  f.close();
  const QString port = start({"--script", script, "--linger", "3000"});
  SerialAsciiDriver driver = driver_for(port);
  ASSERT_TRUE(driver.connect());
  std::vector<std::optional<double>> got;
  for (int i = 0; i < 4; ++i) {
    got.push_back(driver.read_value());
  }
  // OVER is no number, yet it uses up one read: it gives nullopt in third place and 13 still
  // arrives fourth.
  EXPECT_EQ(got, (std::vector<std::optional<double>>{12.5, -0.25, std::nullopt, 13.0}));
}

TEST_F(TorqueSimTest, AnswersEachRequest) {
  // A spread of 0 makes each answer exactly the mean, so the reads can be compared with 5.0
  // without a tolerance.
  const QString port = start({"--answer", "--mean", "5", "--spread", "0"});
  SerialAsciiDriver driver = driver_for(port, "Q\r");
  ASSERT_TRUE(driver.connect());
  EXPECT_EQ(driver.read_value(), 5.0);
  EXPECT_EQ(driver.read_value(), 5.0);
}

}  // namespace
