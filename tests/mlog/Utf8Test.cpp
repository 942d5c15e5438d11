/*
 * Tests the UTF-8 conversions in mlog. Utf8ToWide turns bytes into code points and replaces each
 * invalid, overlong, truncated or lone-surrogate sequence with U+FFFD. WideToUtf8 encodes wide
 * text and replaces values that have no UTF-8 form. A final check makes sure LV on a std::string
 * still prints as wide text when a local operator<< hides the global ones.
 */
#include "mlog/Log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// name becomes the test's suffix, utf8 is the input and wide the expected result.
struct DecodeCase {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

// Only the name is printed, so failure output never contains the raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, GivesCodePoints) {
  EXPECT_EQ(mlog::Utf8ToWide(GetParam().utf8), GetParam().wide);
}

// Both encoded halves of a surrogate pair are joined into one character, while a lone half is
// replaced. A truncated sequence yields one U+FFFD and the byte after it still decodes. NUL bytes
// survive because the lengths are explicit.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Decode,
    testing::Values(DecodeCase{"Ascii", "abc", L"abc"},
                    DecodeCase{"TwoAndThreeBytes",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e \xE2\x82\xAC",
                               L"Grüße €"},
                    DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
                    DecodeCase{"SurrogatePairAsTwoSequences", "\xED\xA0\xBD\xED\xB8\x80",
                               L"\U0001F600"},
                    DecodeCase{"LoneSurrogate",
                               "a\xED\xA0\xBD"
                               "b",
                               L"a\uFFFDb"},
                    DecodeCase{"InvalidByte",
                               "a\xFF"
                               "b",
                               L"a\uFFFDb"},
                    DecodeCase{"TruncatedAtEnd", "a\xE2\x82", L"a\uFFFD"},
                    DecodeCase{"TruncatedBeforeAscii",
                               "\xE2\x82"
                               "z",
                               L"\uFFFDz"},
                    DecodeCase{"Overlong", "\xC0\xAF", L"\uFFFD"},
                    DecodeCase{"EmbeddedNul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// 0xD800 is a lone surrogate and 0x110000 lies beyond the Unicode range, so each is encoded as the
// replacement character.
TEST(Utf8Encode, WritesStandardUtf8AndReplacesWhatHasNoForm) {
  EXPECT_EQ(mlog::WideToUtf8(L"Grüße € \U0001F600"), "Gr\xC3\xBC\xC3\x9F"
                                                     "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(mlog::WideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(mlog::WideToUtf8(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
}

namespace inner {
// A local operator<< hides the global ones; the std::string one must
// still be found.
struct Local {};
// This overload returns the stream untouched and exists only to hide the global ones inside inner.
[[maybe_unused]] std::wostream& operator<<(std::wostream& out, const Local&) {
  return out;
}

std::wstring Labelled(const std::string& contactName) {
  std::wostringstream out;
  // The label is taken from the argument's text, here contactName.
  out << LV(contactName);
  return out.str();
}
} // namespace inner

TEST(Utf8Stream, LabelledNarrowValuePrintsAsWideText) {
  // The output ends with a space after the closing bracket.
  EXPECT_EQ(inner::Labelled("J\xC3\xBCrgen"), L"contactName<Jürgen> ");
}

} // namespace
