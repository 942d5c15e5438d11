// Timing helpers of the window benchmarks: milliseconds of a duration, a
// line of figures (median and worst against the goal), and letting the
// toolkit draw what is pending between runs.
#pragma once

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline void Report(const char* name, std::vector<double> ms, double goal) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-8s median %8.2f ms   worst %8.2f ms   (goal %.0f ms, %zu runs)\n", name,
              ms[ms.size() / 2], ms.back(), goal, ms.size());
}

inline void Settle() {
  for (int i = 0; i < 5; ++i)
    wxYield();
}

} // namespace bench
