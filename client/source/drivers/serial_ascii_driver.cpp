/*
 * Turns the lines an instrument sends over a serial port into numbers. The constructor converts
 * the settings, the command and the value pattern from the entry's JSON; connect() checks the
 * ranges and opens a SerialLink, whose own thread collects the bytes. read_value() sends the
 * command if there is one, waits for a line and hands it to parse_serial_line(). The link is
 * shared under link_mutex_, so disconnect() can end a read that is running on another thread.
 */
#include "drivers/serial_ascii_driver.h"

#include "base/spc_error.h"
#include "drivers/config_value.h"

#include <QJsonValue>
#include <QLocale>

#include <chrono>
#include <algorithm>
#include <cmath>

namespace {

const QString kSerialConfig = QStringLiteral("serial_config");

// Only the single letters count, in either case: "e" gives even parity, while "EVEN", a number or
// a missing key gives none.
QSerialPort::Parity parity_from(const QJsonValue& v) {
  const QString p = v.toString().trimmed().toUpper();
  if (p == QLatin1String("E")) {
    return QSerialPort::EvenParity;
  }
  if (p == QLatin1String("O")) {
    return QSerialPort::OddParity;
  }
  return QSerialPort::NoParity;
}

// Values other than 1.5 and 2 fall back to one stop bit, so 3 is not reported as an error.
QSerialPort::StopBits stopbits_from(double n) {
  if (n == 1.5) {
    return QSerialPort::OneAndHalfStop;
  }
  if (n == 2.0) {
    return QSerialPort::TwoStop;
  }
  return QSerialPort::OneStop;
}

// A missing or null command gives empty bytes, which read_value() takes as "send nothing". No line
// ending is added, so one the instrument needs must be part of the configured text.
QByteArray ascii_command(const QJsonValue& v) {
  if (v.isUndefined() || v.isNull()) {
    return {};
  }
  if (!v.isString()) {
    throw SpcError(QStringLiteral("command 는 문자열이어야 합니다."));
  }
  const QString text = v.toString();
  QByteArray out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c.unicode() > 0x7F) {
      throw SpcError(QStringLiteral("command 에 ASCII가 아닌 문자 '%1' 이(가) 있습니다.").arg(c));
    }
    out.append(static_cast<char>(c.unicode()));
  }
  return out;
}

}  // namespace

SerialSettings read_serial_settings(const QJsonObject& entry) {
  const QJsonObject cfg = entry.value(kSerialConfig).toObject();
  SerialSettings s;
  s.port = config_value::to_text(cfg, QStringLiteral("port"), s.port);
  s.baudrate = config_value::to_int(cfg, QStringLiteral("baudrate"), s.baudrate, kSerialConfig);
  s.bytesize = config_value::to_int(cfg, QStringLiteral("bytesize"), s.bytesize, kSerialConfig);
  s.parity = parity_from(cfg.value(QStringLiteral("parity")));
  s.stopbits = stopbits_from(config_value::to_double(cfg, QStringLiteral("stopbits"), 1.0, kSerialConfig));
  s.timeout = config_value::to_double(cfg, QStringLiteral("timeout"), s.timeout, kSerialConfig);
  return s;
}

std::optional<double> parse_serial_line(const QByteArray& raw, const QRegularExpression& value_regex) {
  QString text;
  text.reserve(raw.size());
  for (const char b : raw) {
    const auto u = static_cast<unsigned char>(b);
    if (u <= 0x7F) {
      text.append(QChar(u));
    }
  }
  text = text.trimmed();
  if (text.isEmpty()) {
    return std::nullopt;
  }
  const QRegularExpressionMatch m = value_regex.match(text);
  // An optional group can stay unmatched although the pattern as a whole matched; its start is
  // then -1.
  if (!m.hasMatch() || m.capturedStart(1) < 0) {
    return std::nullopt;
  }
  QLocale c = QLocale::c();
  // Without this "1,234" would be read as 1234; now it gives nothing.
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  const double value = c.toDouble(m.captured(1).trimmed(), &ok);
  if (!ok || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

SerialAsciiDriver::SerialAsciiDriver(const InstrumentEntry& entry)
    : BaseDriver(entry), settings_(read_serial_settings(entry.json)) {
  command_ = ascii_command(entry.json.value(QStringLiteral("command")));
  const QJsonObject parse = entry.json.value(QStringLiteral("parse")).toObject();
  value_regex_text_ = config_value::to_text(parse, QStringLiteral("value_regex"), DEFAULT_VALUE_REGEX);
  value_regex_.setPattern(value_regex_text_);
  if (!value_regex_.isValid()) {
    // Kept instead of thrown, so the driver can still be built and connected; read_value() throws
    // it.
    regex_error_ = QStringLiteral("value_regex '%1' 패턴 오류: %2 (위치 %3)")
                       .arg(value_regex_text_, value_regex_.errorString())
                       .arg(value_regex_.patternErrorOffset());
  } else if (value_regex_.captureCount() < 1) {
    regex_error_ = QStringLiteral("value_regex '%1' 에 값을 담을 그룹 (...) 이 없습니다.").arg(value_regex_text_);
  } else {
    value_regex_.optimize();
  }
}

SerialAsciiDriver::~SerialAsciiDriver() { disconnect(); }

bool SerialAsciiDriver::connect() {
  // The old link must release the port before it is opened again. A refused setting below
  // therefore also leaves the driver disconnected.
  disconnect();
  // Values the serial layer refuses outright; passed on as they are.
  if (settings_.bytesize < 5 || settings_.bytesize > 8) {
    throw SpcError(QStringLiteral("데이터 비트 수가 올바르지 않습니다: %1 (5~8)").arg(settings_.bytesize));
  }
  if (settings_.baudrate <= 0) {
    throw SpcError(QStringLiteral("통신 속도가 올바르지 않습니다: %1").arg(settings_.baudrate));
  }
  // Written as a negation so that NaN is refused too.
  if (!(settings_.timeout >= 0.0)) {
    throw SpcError(QStringLiteral("읽기 제한 시간이 올바르지 않습니다: %1").arg(settings_.timeout));
  }
  std::shared_ptr<SerialLink> link = SerialLink::open(settings_);
  {
    std::lock_guard<std::mutex> lock(link_mutex_);
    link_ = std::move(link);
  }
  connected_ = true;
  return true;
}

void SerialAsciiDriver::disconnect() {
  // Taken out under the lock but closed after it, because close() waits for the port's thread and
  // would hold up every caller of link().
  std::shared_ptr<SerialLink> link;
  {
    std::lock_guard<std::mutex> lock(link_mutex_);
    link.swap(link_);
  }
  connected_ = false;
  if (link) {
    link->close();  // wakes a read in progress; the reader keeps its own share
  }
}

std::shared_ptr<SerialLink> SerialAsciiDriver::link() const {
  std::lock_guard<std::mutex> lock(link_mutex_);
  return link_;
}

bool SerialAsciiDriver::is_connected() const {
  if (!connected_) {
    return false;
  }
  // connected_ stays true when the device goes away by itself; only the link knows of that
  // failure.
  const std::shared_ptr<SerialLink> l = link();
  return l && l->is_open();
}

std::optional<double> SerialAsciiDriver::read_value() {
  const std::shared_ptr<SerialLink> l = link();
  if (!connected_ || !l) {
    return std::nullopt;
  }
  if (!regex_error_.isEmpty()) {
    throw SpcError(regex_error_);
  }
  if (!command_.isEmpty()) {
    l->write(command_);
  }
  // Seconds to milliseconds: 0.5 becomes 500. The cap of one day keeps a huge or infinite setting
  // within the range llround can convert.
  const auto timeout = std::chrono::milliseconds(std::llround(std::min(settings_.timeout, 86400.0) * 1000.0));
  const std::optional<QByteArray> line = l->read_line(timeout);
  // No line means a closed or failed link, an empty one a time-out. A text without a line feed,
  // such as "12.5", is still parsed once the time-out has passed.
  if (!line || line->isEmpty()) {
    return std::nullopt;
  }
  return parse_serial_line(*line, value_regex_);
}

void SerialAsciiDriver::discard_pending_input() {
  const std::shared_ptr<SerialLink> l = link();
  if (l) {
    l->discard_input();
  }
}
