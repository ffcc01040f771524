// The console test programs, run as a person would: an instruments file,
// answers typed on standard input, the printed text read back.
#include "support/hwmon_tree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the console programs as child processes and judges them by exit code and printed text. Each
// test writes a JSON instruments file into a temporary folder, hands its path and the typed
// answers to run_console, and checks the ConsoleRun that comes back. An exit_code of -1 means that
// the process did not end by a normal exit. Hardware and network are replaced from outside: by a
// VISA library named in the file, a built hwmon tree, or a ping script placed first in PATH.
struct ConsoleRun {
  int exit_code = -1;
  QString output;
};

// `entries` is pasted as JSON text inside the array. The file is flushed and closed when `f` goes
// out of scope, so the console started afterwards sees it whole. The name is fixed, so a second
// call with the same folder replaces the first file.
QString write_instruments(const QTemporaryDir& dir, const QString& entries) {
  const QString path = dir.filePath(QStringLiteral("instruments.json"));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral(R"({"instruments": [%1]})").arg(entries).toUtf8());
  return path;
}

// Runs a console with `input` typed; `stop_when` ends it with SIGTERM once
// the output contains that text.
ConsoleRun run_console(const QString& program, const QString& instruments, const QByteArray& input,
                const QString& stop_when = {}, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, {QStringLiteral("--instruments"), instruments});
  EXPECT_TRUE(p.waitForStarted(5000));
  p.write(input);
  // Ends standard input after the typed text, so a console that asks for more gets end of input
  // instead of blocking until the time limit.
  p.closeWriteChannel();
  QByteArray out;
  QElapsedTimer t;
  t.start();
  // Waits in slices of 100 ms so that the process state and the 20 second limit are looked at
  // again even when nothing is printed.
  while (p.state() != QProcess::NotRunning && t.elapsed() < 20000) {
    p.waitForReadyRead(100);
    out += p.readAll();
    // Searches all the output so far, not just the latest piece, because the text or one of its
    // multi-byte Korean characters may be split between two reads.
    if (!stop_when.isEmpty() && QString::fromUtf8(out).contains(stop_when)) {
      p.terminate();
      p.waitForFinished(5000);
      break;
    }
  }
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(2000);
    ADD_FAILURE() << "console did not end: " << out.toStdString();
  }
  // Collects what was printed between the last read in the loop and the end of the process.
  out += p.readAll();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(out)};
}

TEST(Consoles, GpibReadsOnceASecondUntilInterrupted) {
  QTemporaryDir dir;
  const QString file = write_instruments(dir, QStringLiteral(R"({"instrument_id": "PM", "name": "파워미터",
      "driver": "serial_gpib", "gpib_config": {"address": 3, "timeout_ms": 300, "visa_library": "%1"}})")
                                                  .arg(QStringLiteral(SPC_VISA_SIM)));
  // The empty line accepts address 3 from the file. SIGTERM follows the second reading, and the
  // exit code 0 below shows that the console handles the signal: a process killed by it would give
  // -1.
  const ConsoleRun run = run_console(QStringLiteral(SPC_GPIB_CONSOLE), file, "\n", QStringLiteral("[002]"));
  EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QStringLiteral("GPIB 주소 [3]: [GPIB0::3::INSTR] 연결됨. 타임아웃 300ms, 명령 \"OD\".")))
      << run.output.toStdString();
  // Six decimals with only the first one free: 34.500000 matches, and so does any such value from
  // 34.0 to 35.9.
  EXPECT_TRUE(run.output.contains(QRegularExpression(QStringLiteral("\\[001\\] 3[45]\\.\\d00000 W\n\\[002\\] "))))
      << run.output.toStdString();
  EXPECT_TRUE(run.output.endsWith(QStringLiteral("리소스를 닫았습니다.\n"))) << run.output.toStdString();

  // An address without a meter, typed in: the connection error, exit 1.
  const ConsoleRun wrong = run_console(QStringLiteral(SPC_GPIB_CONSOLE), file, "31\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_TRUE(wrong.output.contains(QStringLiteral("[GPIB0::31] 연결 실패: "))) << wrong.output.toStdString();
}

TEST(Consoles, FanListsSensorsReadsOnceAndHandsBack) {
  HwmonTree tree;
  tree.add_chip(0, "nct6798");
  tree.add_fan(0, 1, "900", "Fan #1");
  tree.add_fan(0, 2, "1500", "CPU Fan");
  // A pwm value of 100 out of 255 is 39.2 %, the figure expected in the control list below.
  tree.add_pwm(0, 1, 100, 2, "Fan Control #1");
  QTemporaryDir dir;
  const QString file = write_instruments(dir, QStringLiteral(R"({"instrument_id": "FAN", "name": "CPU 팬",
      "driver": "cpu_fan_rpm", "fan_config": {"hwmon_root": "%1", "stabilize_sec": 0.1}})")
                                                  .arg(tree.root()));
  const ConsoleRun run = run_console(QStringLiteral(SPC_FAN_CONSOLE), file, "\n");
  EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
  for (const QString& line : {QStringLiteral("연결됨. 방식: hwmon"), QStringLiteral("  [1] CPU Fan  1500 RPM"),
                              QStringLiteral("  [0] Fan Control #1  39.2 %"), QStringLiteral("측정값: 1500 RPM")}) {
    EXPECT_TRUE(run.output.contains(line)) << line.toStdString() << "\n" << run.output.toStdString();
  }
  EXPECT_EQ(tree.read(0, "pwm1"), "255");  // it was driven
  EXPECT_EQ(tree.read(0, "pwm1_enable"), "2");  // and handed back

  // The hwmon tree plays no part here: the lhm method needs WMI, which this system lacks, so the
  // connection fails and the console prints numbered help.
  const QString lhm = write_instruments(dir, R"({"instrument_id": "FAN", "driver": "cpu_fan_rpm",
      "fan_config": {"method": "lhm"}})");
  const ConsoleRun failed = run_console(QStringLiteral(SPC_FAN_CONSOLE), lhm, "\n");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.output.contains(QStringLiteral("WMI 모듈이 설치되어 있지 않습니다.")));
  EXPECT_TRUE(failed.output.contains(QStringLiteral("  3. "))) << failed.output.toStdString();
}

TEST(Consoles, JitterAsksTargetAndCountAndRates) {
  QTemporaryDir bin;
  QFile ping(bin.filePath(QStringLiteral("ping")));
  ASSERT_TRUE(ping.open(QIODevice::WriteOnly));
  // The script saves its arguments beside itself and prints three fixed replies, so the test needs
  // no network.
  ping.write("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n"
             "printf 'Reply: time=10ms\\nReply: time=12ms\\nReply: time=11ms\\n'\n");
  // Closed before it is run, since Linux refuses to execute a file that is still open for writing.
  ping.close();
  ping.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PATH"), bin.path() + ":" + env.value(QStringLiteral("PATH")));

  QTemporaryDir dir;
  const QString file = write_instruments(dir, R"({"instrument_id": "J", "driver": "network_jitter",
      "jitter_config": {"target_ip": "gw.example.com"}})");
  // The empty line keeps the target from the file, and "abc" is not a number, so the count stays
  // at its default of 10.
  const ConsoleRun run = run_console(QStringLiteral(SPC_JITTER_CONSOLE), file, "\nabc\n", {}, env);
  EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QStringLiteral("대상 IP/도메인 [gw.example.com]: ping 횟수 [10]: ")))
      << run.output.toStdString();
  // The steps between 10, 12 and 11 ms are 2 and 1 ms, and their mean is 1.5 ms.
  EXPECT_TRUE(run.output.endsWith(QStringLiteral("Jitter: 1.500 ms (우수)\n"))) << run.output.toStdString();
  QFile args(bin.filePath(QStringLiteral("args")));
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(args.readAll().trimmed(), "-c 10 gw.example.com");

  const ConsoleRun refused = run_console(QStringLiteral(SPC_JITTER_CONSOLE), file, "localhost\n3\n", {}, env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.output.endsWith(QStringLiteral("유효하지 않은 IP/도메인 형식입니다: localhost\n")))
      << refused.output.toStdString();
}

}  // namespace
