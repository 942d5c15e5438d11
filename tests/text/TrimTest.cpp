// Trimming: the header's examples, both character types.
#include "text/Trim.h"

#include <gtest/gtest.h>

namespace {

// The default blanks take space, tab, CR and LF off both ends; a text of nothing but blanks
// becomes empty.
TEST(Trim, TakesBlanksOffBothEnds) {
  EXPECT_EQ(Text::Trim("  a b \r\n"), "a b");
  EXPECT_EQ(Text::Trim(" \t "), "");
  EXPECT_EQ(Text::Trim(""), "");
  EXPECT_EQ(Text::Trim(L" \tx\n"), L"x");
}

TEST(Trim, BlanksAreTheCallersChoice) {
  EXPECT_EQ(Text::Trim(L"\va\f", L" \v\f"), L"a");
  // A given set replaces the default, so the leading CR LF stay.
  EXPECT_EQ(Text::Trim("\r\na\t", " \t"), "\r\na");
  EXPECT_EQ(Text::Trim(L"\va\f", Text::kWideWhiteSpace), L"a");
  EXPECT_EQ(Text::Trim("\f \va b\t\r\n", Text::kWhiteSpace), "a b");
}

} // namespace
