#include "drivers/serial_gpib_driver.h"

#include "base/log.h"
#include "base/spc_error.h"
#include "drivers/config_value.h"
#include "drivers/decimal_round.h"
#include "drivers/visa_library.h"

#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace {

const QString kGpibConfig = QStringLiteral("gpib_config");

// The W field: function letter, blanks, status word, blanks, a mantissa
// (which may carry a sign) and an exponent.
const QRegularExpression& w_field() {
  static const QRegularExpression re(QStringLiteral("W\\s+\\w+\\s+([+\\-]?[\\d.]+E[+\\-]\\d+)"));
  return re;
}

// One whole field of the meter's output format, whatever its function.
const QRegularExpression& meter_field() {
  static const QRegularExpression re(
      QStringLiteral("(?:^|,)\\s*[A-Za-z]+\\s+\\w+\\s+[+\\-]?[\\d.]+E[+\\-]\\d+\\s*(?=,|$)"));
  return re;
}

std::optional<double> to_reading(const QString& text) {
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  const double v = c.toDouble(text.trimmed(), &ok);
  if (!ok || !std::isfinite(v)) {
    return std::nullopt;
  }
  return round_decimal(v, 4);
}

// The block holding address and timeout_ms: gpib_config, or the entry itself
// when it has none.
QJsonObject gpib_block(const QJsonObject& entry) {
  const QJsonValue block = entry.value(kGpibConfig);
  return block.isUndefined() ? entry : block.toObject();
}

}  // namespace

std::optional<double> parse_gpib_answer(const QByteArray& raw, const QRegularExpression& fallback) {
  for (const char b : raw) {
    if (static_cast<unsigned char>(b) > 0x7F) {
      return std::nullopt;  // not an answer of this meter
    }
  }
  const QString answer = QString::fromLatin1(raw).trimmed();
  if (answer.isEmpty()) {
    return std::nullopt;
  }
  const QRegularExpressionMatch w = w_field().match(answer);
  if (w.hasMatch()) {
    return to_reading(w.captured(1));
  }
  // Fields of the meter without a W field: the fallback pattern would take
  // the digit of the first field's status word, which is no reading.
  if (meter_field().match(answer).hasMatch()) {
    return std::nullopt;
  }
  if (!fallback.isValid() || fallback.captureCount() < 1) {
    return std::nullopt;
  }
  const QRegularExpressionMatch m = fallback.match(answer);
  if (!m.hasMatch() || m.capturedStart(1) < 0) {
    return std::nullopt;
  }
  return to_reading(m.captured(1));
}

SerialGpibDriver::SerialGpibDriver(const InstrumentEntry& entry) : BaseDriver(entry) {
  const QJsonObject block = gpib_block(entry.json);
  address_ = config_value::to_int(block, QStringLiteral("address"), 1, kGpibConfig);
  timeout_ms_ = config_value::to_int(block, QStringLiteral("timeout_ms"), 3000, kGpibConfig);
  visa_library_ = config_value::to_text(block, QStringLiteral("visa_library"), QString());
  command_ = config_value::to_text(entry.json, QStringLiteral("command"), QStringLiteral("OD"));
  const QJsonObject parse = entry.json.value(QStringLiteral("parse")).toObject();
  value_regex_.setPattern(config_value::to_text(parse, QStringLiteral("value_regex"), GPIB_DEFAULT_VALUE_REGEX));
  if (value_regex_.isValid()) {
    value_regex_.optimize();
  }
  resource_name_ = QStringLiteral("GPIB0::%1::INSTR").arg(address_);
}

SerialGpibDriver::~SerialGpibDriver() { disconnect(); }

bool SerialGpibDriver::connect() {
  disconnect();
  // VISA takes the time-out as an unsigned count in which 0xFFFFFFFF (what a
  // negative value becomes) waits for ever and 0 does not wait at all; every
  // query, the warm-up on the user-interface thread included, must end in
  // bounded time.
  if (timeout_ms_ < kMinTimeoutMs || timeout_ms_ > kMaxTimeoutMs) {
    throw SpcError(QStringLiteral("[GPIB0::%1] timeout_ms 값이 올바르지 않습니다: %2 (%3~%4 ms)\n"
                                  "instruments.json의 gpib_config.timeout_ms를 수정하세요.")
                       .arg(address_)
                       .arg(timeout_ms_)
                       .arg(kMinTimeoutMs)
                       .arg(kMaxTimeoutMs));
  }
  const std::shared_ptr<visa::Library> lib = visa::Library::load(visa_library_);
  std::shared_ptr<visa::Instrument> instrument;
  try {
    instrument = std::make_shared<visa::Instrument>(lib, resource_name_, static_cast<visa::ViUInt32>(timeout_ms_));
  } catch (const visa::Error& e) {
    throw SpcError(QStringLiteral("[GPIB0::%1] 연결 실패: %2\nGPIB 케이블 연결 및 장비 전원을 확인하세요.\n"
                                  "instruments.json의 gpib_config.address를 확인하세요.")
                       .arg(address_)
                       .arg(e.text()));
  }
  try {
    instrument->query(command_.toLatin1());  // warm-up; a silent meter is found by the reads
  } catch (const visa::Error& e) {
    qCDebug(lc_driver) << "GPIB warm-up query failed:" << e.what();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    instrument_ = std::move(instrument);
  }
  connected_ = true;
  return true;
}

void SerialGpibDriver::disconnect() {
  std::shared_ptr<visa::Instrument> instrument;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    instrument.swap(instrument_);
  }
  connected_ = false;
  // Dropping our share closes the resource now, or, when a query holds the
  // other share, on the reader's thread as soon as that query returns.
}

std::shared_ptr<visa::Instrument> SerialGpibDriver::instrument() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return instrument_;
}

bool SerialGpibDriver::is_connected() const { return connected_ && instrument() != nullptr; }

std::optional<double> SerialGpibDriver::read_value() {
  const std::shared_ptr<visa::Instrument> inst = instrument();
  if (!connected_ || !inst) {
    return std::nullopt;
  }
  QByteArray answer;
  try {
    answer = inst->query(command_.toLatin1());
  } catch (const visa::Error& e) {
    qCDebug(lc_driver) << "GPIB query gave no answer:" << e.what();
    return std::nullopt;
  }
  if (instrument() != inst) {
    return std::nullopt;  // disconnected while the query ran
  }
  return parse_gpib_answer(answer, value_regex_);
}
