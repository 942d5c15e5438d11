#include "amx/AMX_Convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using AMX::Convert::Narrow2Wide;
using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2FileName;
using AMX::Convert::Wide2Narrow;
using AMX::Convert::Wide2UTF8;

namespace {

std::wstring W(std::initializer_list<uint32_t> units) {
  std::wstring out;
  for (const uint32_t u : units)
    out += static_cast<wchar_t>(u);
  return out;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::wstring expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class UTF82WideTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(UTF82WideTest, Decodes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(UTF82Wide(c.bytes), c.expected);
  EXPECT_EQ(UTF82Wide(c.bytes.data(), c.bytes.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UTF82WideTest,
    testing::Values(
        DecodeCase{"Empty", "", L""}, DecodeCase{"Ascii", "abc", L"abc"},
        DecodeCase{"TwoBytes", "\xC3\xA9", W({0xE9})},
        DecodeCase{"Euro", "\xE2\x82\xAC", W({0x20AC})},
        // continuation bytes are taken on trust, as files were always read
        DecodeCase{"UncheckedContinuation", "\xC3\x41", W({0xC1})},
        DecodeCase{"StrayContinuation80", "\x80", W({0xFF80})},
        DecodeCase{"StrayContinuationBF",
                   "a\xBF"
                   "b",
                   W({'a', 0xFFBF, 'b'})},
        DecodeCase{"FourByteForm", "\xF0\x9F\x98\x80", W({0x1F600})},
        DecodeCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", W({0x10FFFF})},
        DecodeCase{"BeyondLastCodePoint", "\xF7\xBF\xBF\xBF", W({0xFFFD})},
        DecodeCase{"SurrogatePairForm", "\xED\xA0\xBD\xED\xB8\x80", W({0x1F600})},
        DecodeCase{"LoneHighSurrogateAtEnd", "\xED\xA0\xBD", W({0xD83D})},
        DecodeCase{"HighSurrogateThenAscii",
                   "\xED\xA0\xBD"
                   "A",
                   W({0xD83D, 'A'})},
        DecodeCase{"TwoHighSurrogates", "\xED\xA0\xBD\xED\xA0\xBD", W({0xD83D, 0xD83D})},
        DecodeCase{"LoneLowSurrogate", "\xED\xB8\x80", W({0xDE00})},
        DecodeCase{"HighSurrogateThenFourByte", "\xED\xA0\xBD\xF0\x9F\x98\x80",
                   W({0xD83D, 0x1F600})},
        DecodeCase{"FiveByteLead", "\xF8\x80\xE2\x82\xAC", W({0x20AC})},
        DecodeCase{"SixByteLead",
                   "\xFC\x80\x80\xE2\x82\xAC"
                   "x",
                   W({0x20AC, 'x'})},
        DecodeCase{"TruncatedTwo", "a\xC3", W({'a', 0xFFFD})},
        DecodeCase{"TruncatedThree", "\xE2\x82", W({0xFFFD})},
        DecodeCase{"TruncatedFour", "\xF0\x9F\x98", W({0xFFFD})},
        DecodeCase{"TruncatedSix", "\xFF", W({0xFFFD})},
        DecodeCase{"HighSurrogateThenTruncatedLow", "\xED\xA0\xBD\xED\xB8", W({0xD83D, 0xFFFD})},
        DecodeCase{"EmbeddedZero", std::string("a\0b", 3), W({'a', 0, 'b'})}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

struct EncodeCase {
  const char* name;
  std::wstring text;
  std::string utf8;     // Wide2UTF8
  std::string fileName; // Wide2FileName
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Wide2UTF8Test : public testing::TestWithParam<EncodeCase> {};

TEST_P(Wide2UTF8Test, Encodes) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(Wide2UTF8(c.text), c.utf8);
  EXPECT_EQ(Wide2FileName(c.text), c.fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wide2UTF8Test,
    testing::Values(
        EncodeCase{"Empty", L"", "", ""}, EncodeCase{"Ascii", L"A~", "A~", "A~"},
        EncodeCase{"Last1Byte", W({0x7F}), "\x7F", "\x7F"},
        EncodeCase{"First2Byte", W({0x80}), "\xC2\x80", "\xC2\x80"},
        EncodeCase{"Last2Byte", W({0x7FF}), "\xDF\xBF", "\xDF\xBF"},
        EncodeCase{"First3Byte", W({0x800}), "\xE0\xA0\x80", "\xE0\xA0\x80"},
        EncodeCase{"Euro", W({0x20AC}), "\xE2\x82\xAC", "\xE2\x82\xAC"},
        EncodeCase{"LastBmp", W({0xFFFF}), "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
        EncodeCase{"LoneSurrogate", W({0xD800}), "\xED\xA0\x80", "\xED\xA0\x80"},
        EncodeCase{"Emoji", W({0x1F600}), "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
        EncodeCase{"LastCodePoint", W({0x10FFFF}), "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        EncodeCase{"BeyondLastCodePoint", W({0x110000}), "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        EncodeCase{"Negative", W({0xFFFFFFFF}), "\xEF\xBF\xBD", "\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

// Every character but the surrogates survives both byte forms.
TEST(ConvertRoundTrip, EveryCodePointBothForms) {
  std::wstring all;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF)
      all += static_cast<wchar_t>(cp);
  EXPECT_TRUE(UTF82Wide(Wide2UTF8(all)) == all);
  EXPECT_TRUE(UTF82Wide(Wide2FileName(all)) == all);
}

// Surrogates given one by one are written one by one and joined on reading.
TEST(ConvertRoundTrip, SeparateSurrogatesJoinOnReading) {
  EXPECT_EQ(UTF82Wide(Wide2UTF8(W({0xD83D, 0xDE00}))), W({0x1F600}));
}

TEST(Narrow2Wide, SignExtendsTo16Bits) {
  EXPECT_EQ(Narrow2Wide("abc"), L"abc");
  EXPECT_EQ(Narrow2Wide("\x80\xFF"), W({0xFF80, 0xFFFF}));
}

TEST(Wide2Narrow, KeepsLowByte) {
  EXPECT_EQ(Wide2Narrow(W({0x141})), "\x41");
  EXPECT_EQ(Wide2Narrow(W({'a', 0x1F600, 0xFF80})), std::string("a\0\x80", 3));
  EXPECT_EQ(Wide2Narrow(Narrow2Wide("\x01\x7F\x80\xFF")), "\x01\x7F\x80\xFF");
}

} // namespace
