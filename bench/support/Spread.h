// The spread of a benchmark's figure over several runs: its median and its
// range, and how busy the machine was while they ran. Plain C++, no wx.
//
//   Spread::Of({1.0, 3.0, 2.0}) => median 2.0, low 1.0, high 3.0
//   Spread::Of({})              => all 0
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;

  static Spread Of(std::vector<double> values) {
    if (values.empty())
      return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
  }
};

// The one-minute load average of the machine, or -1 when it is not known.
inline double LoadAverage() {
  double load = -1;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1)
      load = -1;
    std::fclose(file);
  }
  return load;
}

} // namespace bench
