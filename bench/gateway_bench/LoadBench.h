// The service under load from strangers: its throughput and a normal
// request's p99 with and without idle and slow connections held open, and
// its peak memory under requests built to make it hold much. Prints
// figures; asserts nothing.
#pragma once

#include <string>

namespace gateway_bench {

// servicePath: sendora-gatewayd; each measurement starts one of its own.
void PrintLoadFigures(const std::string& servicePath);

} // namespace gateway_bench
