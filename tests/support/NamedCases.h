// Case tables whose rows carry a `name`: gtest prints a failing row by that
// name and names each instance of a parameterised test after it.
//
//   namespace {
//   using sendora_test::operator<<;  // gtest finds the printer by argument lookup
//   struct SizeCase { const char* name; int bytes; };
//   ...
//   INSTANTIATE_TEST_SUITE_P(Sizes, SizeTest, testing::ValuesIn(kSizes), sendora_test::CaseName());
//   }
//
// A row type with its own PrintTo keeps it: gtest prefers that.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sendora_test {

template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(os << c.name) {
  return os << c.name;
}

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

} // namespace sendora_test
