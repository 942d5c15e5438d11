#include "mlog/Log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace inner {
// A local operator<< hides the global ones; the one for UTF-8 text must
// still be found.
struct Local {};
[[maybe_unused]] std::wostream& operator<<(std::wostream& out, const Local&) {
  return out;
}

std::wstring Labelled(const std::string& contactName) {
  std::wostringstream out;
  out << LV(contactName);
  return out.str();
}
} // namespace inner

TEST(LogValue, LabelledNarrowValuePrintsAsWideText) {
  EXPECT_EQ(inner::Labelled("J\xC3\xBCrgen"), L"contactName<Jürgen> ");
  EXPECT_EQ(inner::Labelled("a\xFF"), L"contactName<a\uFFFD> ");
}

} // namespace
