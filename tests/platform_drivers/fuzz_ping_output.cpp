// libFuzzer target for the ping output parser and the jitter computed from
// it, in both the Windows and the other systems' format.
#include "drivers/network_jitter_measurer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const bool windows : {true, false}) {
    const QList<double> times = parse_ping_times(output, windows);
    for (const double t : times) {
      if (!(t >= 0.0) || !std::isfinite(t)) {
        std::abort();  // a response time is a finite, non-negative number
      }
    }
    if (times.size() >= 2) {
      const double j = jitter_of(times);
      if (!(j >= 0.0) || !std::isfinite(j)) {
        std::abort();
      }
    }
    ping_reports_no_network(output, windows);
  }
  return 0;
}
