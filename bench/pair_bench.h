#pragma once

// Paired timing for the benchmarks: side A and side B take turns (A, B, A,
// B, ...) in one process, so that a shared machine's drift hits both alike;
// each figure is a median, and the ratio is the median of the pair-by-pair
// ratios A/B. Each side may have an untimed reset that runs after every
// timed call (to keep the data under test the same size through the run).
//
// The results are printed as table rows that scripts/bench gathers into one
// table:  ROW <tab> key <tab> what <tab> A <tab> B <tab> A/B <tab> goal
// Single-threaded: call from one thread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pair_bench {

struct Side {
  std::function<void()> run;    // timed
  std::function<void()> reset;  // untimed, after every run; may be empty
};

struct Limits {
  int warmup = 3;       // rounds not counted
  int min_rounds = 15;  // counted rounds, at least ...
  int max_rounds = 400;  // ... and at most
  double budget_s = 8.0;  // stop after min_rounds once this much time went by
};

struct Result {
  double a_ms = 0;  // median of A
  double b_ms = 0;  // median of B
  double ratio = 0;  // median of the pair-by-pair ratios A/B
  int rounds = 0;
};

inline double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value at quantile q (0..1) of v, nearest rank.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline double time_ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline Result run(const Side& a, const Side& b, const Limits& limits = {}) {
  const auto once = [](const Side& s) {
    const double ms = time_ms(s.run);
    if (s.reset) {
      s.reset();
    }
    return ms;
  };
  for (int i = 0; i < limits.warmup; ++i) {
    once(a);
    once(b);
  }
  std::vector<double> as, bs, ratios;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < limits.max_rounds; ++i) {
    const double ta = once(a);
    const double tb = once(b);
    as.push_back(ta);
    bs.push_back(tb);
    ratios.push_back(tb > 0 ? ta / tb : 0);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i + 1 >= limits.min_rounds && spent >= limits.budget_s) {
      break;
    }
  }
  return {median(as), median(bs), median(ratios), static_cast<int>(as.size())};
}

inline std::string ms_text(double ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, ms < 10 ? "%.2f ms" : "%.1f ms", ms);
  return buf;
}

inline void print_row(const std::string& key, const std::string& what, const std::string& a,
                      const std::string& b, const std::string& ratio, const std::string& goal) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", key.c_str(), what.c_str(), a.c_str(), b.c_str(),
              ratio.c_str(), goal.c_str());
  std::fflush(stdout);
}

inline void print_pair(const std::string& key, const std::string& what, const Result& r,
                       const std::string& goal) {
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%.2f (%d pairs)", r.ratio, r.rounds);
  print_row(key, what, ms_text(r.a_ms), ms_text(r.b_ms), ratio, goal);
}

}  // namespace pair_bench
