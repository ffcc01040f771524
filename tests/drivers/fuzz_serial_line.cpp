// libFuzzer target for the serial line parser: any bytes, with the default
// pattern and with a pattern of the kind instruments.json carries.
#include "drivers/serial_ascii_driver.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QRegularExpression default_pattern(DEFAULT_VALUE_REGEX);
  static const QRegularExpression unit_pattern(QStringLiteral("([-+]?\\d+(?:\\.\\d+)?)\\s*Kgf"));
  const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QRegularExpression* p : {&default_pattern, &unit_pattern}) {
    const std::optional<double> v = parse_serial_line(line, *p);
    if (v && !std::isfinite(*v)) {
      std::abort();  // a reading is always a finite number
    }
  }
  if (size == 0 && parse_serial_line(line, default_pattern)) {
    std::abort();  // nothing received is never a value
  }
  return 0;
}
