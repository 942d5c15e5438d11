// Case without regard to A-Z only: the header's examples, and that no
// other letter is folded whatever the locale says.
#include "text/Letters.h"

#include <gtest/gtest.h>

namespace {

// Only A to Z change: É stays, and @ [ ` {, just outside the letter ranges, are left as they are.
TEST(Letters, FoldOnlyAToZ) {
  EXPECT_EQ(Text::LowerAZ('Q'), 'q');
  EXPECT_EQ(Text::UpperAZ('q'), 'Q');
  EXPECT_EQ(Text::LowerAZ(L'\u00C9'), L'\u00C9');
  EXPECT_EQ(Text::LowerAZ("Content-Type"), "content-type");
  EXPECT_EQ(Text::UpperAZ(std::wstring(L"abc-1 \u00E9")), L"ABC-1 \u00E9");
  EXPECT_EQ(Text::LowerAZ(L"[@AZ`{]"), L"[@az`{]");
}

TEST(Letters, CompareIgnoringCase) {
  struct Case {
    std::string_view a, b;
    bool equal, starts, ends;
  };
  // Each row checks that a equals b, starts with b and ends with b, all without case. "@" and "`"
  // differ by 0x20, the same gap as a case pair, yet must not match, and the two-byte forms of É
  // and é stay different.
  const Case cases[] = {{"UTF-8", "utf-8", true, true, true},
                        {"Username:", "USERNAME", false, true, false},
                        {"User", "username", false, false, false},
                        {"book.VCF", ".vcf", false, false, true},
                        {"", "", true, true, true},
                        {"\xC3\x89", "\xC3\xA9", false, false, false},
                        {"@", "`", false, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Text::EqualIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(Text::StartsWithIgnoringCase(c.a, c.b), c.starts) << c.a << " " << c.b;
    EXPECT_EQ(Text::EndsWithIgnoringCase(c.a, c.b), c.ends) << c.a << " " << c.b;
  }
  // The wide overloads keep the same rules.
  EXPECT_TRUE(Text::EqualIgnoringCase(L"Group", L"GROUP"));
  EXPECT_TRUE(Text::StartsWithIgnoringCase(L"URN:uuid:1", L"urn:uuid:"));
  EXPECT_TRUE(Text::EndsWithIgnoringCase(L"book.VCF", L".vcf"));
  EXPECT_FALSE(Text::EqualIgnoringCase(L"\u00C9", L"\u00E9"));
}

} // namespace
