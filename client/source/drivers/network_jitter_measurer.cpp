/*
 * Measures network jitter by running the system's ping once and turning its text output into one
 * number. The constructor takes target and count from the entry, and connect() checks the form of
 * the target without sending anything. read_value() hands both to measure_jitter(), which starts
 * the process, decodes its output, extracts the response times and averages the differences
 * between neighbours. Failures travel as exceptions up to read_value(), which logs them and
 * returns no value. The measurement runs on the calling thread and blocks it until ping ends or is
 * killed.
 */
#include "drivers/network_jitter_measurer.h"

#include "base/log.h"
#include "base/spc_error.h"
#include "drivers/config_value.h"
#include "drivers/decimal_round.h"

#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString kJitterConfig = QStringLiteral("jitter_config");

#ifdef Q_OS_WIN
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// An entry without the block is read as the block itself. A block that is present but not an
// object becomes an empty object, so the defaults apply.
QJsonObject jitter_block(const QJsonObject& entry) {
  const QJsonValue block = entry.value(kJitterConfig);
  return block.isUndefined() ? entry : block.toObject();
}

// Standard output of ping as text: code page 949 on Windows (the Korean
// system's console output), UTF-8 elsewhere; undecodable bytes dropped.
QString decode_output(const QByteArray& raw) {
  QString text;
#ifdef Q_OS_WIN
  if (!raw.isEmpty()) {
    // The first call only asks for the length and the second fills the buffer. The byte count is
    // passed explicitly, so n includes no terminating null.
    const int n = MultiByteToWideChar(949, 0, raw.constData(), static_cast<int>(raw.size()), nullptr, 0);
    if (n > 0) {
      std::wstring wide(static_cast<std::size_t>(n), L'\0');
      MultiByteToWideChar(949, 0, raw.constData(), static_cast<int>(raw.size()), wide.data(), n);
      text = QString::fromStdWString(wide);
    }
  }
#else
  text = QString::fromUtf8(raw);
#endif
  text.remove(QChar(QChar::ReplacementCharacter));
  return text;
}

}  // namespace

// A summary such as "time 3004ms" does not match, because "=" or "<" must follow the word.
// "time<1ms" counts as 1.
QList<double> parse_ping_times(const QString& output, bool windows_format) {
  static const QRegularExpression windows_time(QStringLiteral("(?:시간|time)[=<](\\d+)ms"),
                                               QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression other_time(QStringLiteral("(?:시간|time)[=<](\\d+(?:\\.\\d+)?) ?ms"),
                                             QRegularExpression::CaseInsensitiveOption);
  QList<double> out;
  QRegularExpressionMatchIterator it = (windows_format ? windows_time : other_time).globalMatch(output);
  while (it.hasNext()) {
    bool ok = false;
    const double ms = it.next().captured(1).toDouble(&ok);
    if (ok && std::isfinite(ms)) {
      out.append(ms);
    }
  }
  return out;
}

// Meant for output that gave no times: a run with some answers can contain these phrases too.
bool ping_reports_no_network(const QString& output, bool windows_format) {
  const QString lower = output.toLower();
  if (lower.contains(QLatin1String("timed out")) || lower.contains(QLatin1String("unreachable")) ||
      output.contains(QStringLiteral("시간이 초과"))) {
    return true;
  }
  // Other systems say nothing but the loss when no echo came back.
  return !windows_format && lower.contains(QLatin1String("100% packet loss"));
}

// Needs at least two times, since it divides by the number of differences. Times 10, 14 and 11
// give (4 + 3) / 2 = 3.5. A lost echo leaves no entry, so the times before and after it count as
// neighbours.
double jitter_of(const QList<double>& times) {
  double sum = 0.0;
  for (qsizetype i = 1; i < times.size(); ++i) {
    sum += std::fabs(times[i] - times[i - 1]);
  }
  return round_decimal(sum / static_cast<double>(times.size() - 1), 3);
}

NetworkJitterMeasurer::NetworkJitterMeasurer(const InstrumentEntry& entry) : BaseDriver(entry) {
  const QJsonObject block = jitter_block(entry.json);
  target_ip_ = config_value::to_text(block, QStringLiteral("target_ip"), QString());
  ping_count_ = config_value::to_int(block, QStringLiteral("ping_count"), 5, kJitterConfig);
}

void NetworkJitterMeasurer::check_target(const QString& target) {
  // The expression is anchored with \z, so a trailing newline is refused too. A name needs a dot
  // and a final label of two or more letters, so "localhost" does not pass.
  static const QRegularExpression form(
      QStringLiteral("\\A(?:(?:\\d{1,3}\\.){3}\\d{1,3}|[a-zA-Z0-9\\-\\.]+\\.[a-zA-Z]{2,})\\z"));
  if (target.isEmpty()) {
    throw SpcError(QStringLiteral("target_ip가 설정되지 않았습니다."));
  }
  // A leading hyphen would make ping read the target as an option.
  if (target.startsWith(QLatin1Char('-')) || !form.match(target).hasMatch()) {
    throw SpcError(QStringLiteral("유효하지 않은 IP/도메인 형식입니다: %1").arg(target));
  }
}

bool NetworkJitterMeasurer::connect() {
  check_target(target_ip_);
  connected_ = true;
  return true;
}

void NetworkJitterMeasurer::disconnect() { connected_ = false; }

bool NetworkJitterMeasurer::is_connected() const { return connected_; }

// With a count of 5 the waits can add up to 10 s for the start, 15 s for the run and 3 s after a
// kill.
std::optional<double> NetworkJitterMeasurer::read_value() {
  try {
    return measure_jitter(target_ip_, ping_count_);
  } catch (const std::exception& e) {
    qCDebug(lc_driver) << "jitter measurement gave no value:" << error_text(e);
    return std::nullopt;
  }
}

double NetworkJitterMeasurer::measure_jitter(const QString& target_ip, int ping_count) {
  const QString cannot_run = QStringLiteral("ping 명령을 실행할 수 없습니다. 환경을 확인하세요.");
  const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
  if (program.isEmpty()) {
    throw SpcError(cannot_run);
  }
  QProcess ping;
  ping.setProgram(program);
  // The arguments go to the process as a list, so no shell interprets the target.
  ping.setArguments({kWindows ? QStringLiteral("-n") : QStringLiteral("-c"), QString::number(ping_count), target_ip});
  ping.setStandardInputFile(QProcess::nullDevice());
  ping.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
  // Keeps a console window from appearing at every measurement.
  ping.setCreateProcessArgumentsModifier(
      [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
  ping.start(QIODevice::ReadOnly);
  if (!ping.waitForStarted(10000)) {
    if (ping.error() == QProcess::FailedToStart) {
      throw SpcError(cannot_run);
    }
    throw SpcError(ping.errorString());
  }
  const qint64 limit_ms = static_cast<qint64>(ping_count) * 3000;
  // A negative time-out would make waitForFinished wait without limit, so the range starts at 0. A
  // count of 5 gives 15000 ms.
  const int wait_ms = static_cast<int>(std::clamp<qint64>(limit_ms, 0, std::numeric_limits<int>::max()));
  if (wait_ms == 0 || !ping.waitForFinished(wait_ms)) {
    // waitForFinished also returns false when the process has already ended, so only one still
    // running counts as a time-out. Otherwise the output is read as usual.
    if (ping.state() != QProcess::NotRunning) {
      ping.kill();
      ping.waitForFinished(3000);
      throw SpcError(QStringLiteral("ping 타임아웃: %1에서 응답이 없습니다.").arg(target_ip));
    }
  }
  const QString output = decode_output(ping.readAllStandardOutput());
  const QList<double> times = parse_ping_times(output, kWindows);
  if (times.isEmpty()) {
    if (ping_reports_no_network(output, kWindows)) {
      throw SpcError(QStringLiteral("네트워크 단절 또는 호스트 응답 없음: %1").arg(target_ip));
    }
    throw SpcError(QStringLiteral("ping 응답에서 측정값을 파싱할 수 없습니다.\n[raw output]\n%1").arg(output.left(300)));
  }
  // A single time has no neighbour to differ from.
  if (times.size() < 2) {
    throw SpcError(
        QStringLiteral("Jitter 계산에 최소 2개의 응답이 필요합니다. 수신된 응답: %1개").arg(times.size()));
  }
  return jitter_of(times);
}
