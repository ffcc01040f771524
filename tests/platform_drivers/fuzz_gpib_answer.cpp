// libFuzzer target for the power meter's answer parser: any bytes, with the
// default fallback pattern and with a configured one.
#include "drivers/serial_gpib_driver.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QRegularExpression default_pattern(GPIB_DEFAULT_VALUE_REGEX);
  static const QRegularExpression configured(QStringLiteral("P=([-+]?[\\d.]+)"));
  const QByteArray answer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QRegularExpression* p : {&default_pattern, &configured}) {
    const std::optional<double> v = parse_gpib_answer(answer, *p);
    if (v && !std::isfinite(*v)) {
      std::abort();  // a reading is always a finite number
    }
  }
  if (answer.trimmed().isEmpty() && parse_gpib_answer(answer, default_pattern)) {
    std::abort();  // an empty answer is never a value
  }
  return 0;
}
