// The UTF-8 codec: each reading mode on the texts it serves, the three byte
// forms, the modes side by side on malformed input, and cutting at a
// character boundary.
#include "text/Utf8.h"

#include "NamedCases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using Text::ToUtf8;
using Text::Utf8Form;
using Text::Utf8Mode;
using Text::Utf8ToUtf32;
using Text::Utf8ToWide;

namespace {

using sendora_test::operator<<;

// Builds a wide text from raw unit values, including values above 0xFFFF and values no character
// has; the tests need these as both input and expectation.
std::wstring W(std::initializer_list<uint32_t> units) {
  std::wstring out;
  for (const uint32_t u : units)
    out += static_cast<wchar_t>(u);
  return out;
}

// Widens unit by unit without joining surrogates, so the Utf32 results are held to the same values
// as the wide ones.
std::u32string U32(const std::wstring& wide) {
  return std::u32string(wide.begin(), wide.end());
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::wstring expected;
};

// --- Legacy: the program's files and texts ------------------------------------

class LegacyDecodeTest : public testing::TestWithParam<DecodeCase> {};

// Legacy is checked in both output types, and both must give the same code points.
TEST_P(LegacyDecodeTest, Decodes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Utf8ToWide(c.bytes, Utf8Mode::Legacy), c.expected);
  EXPECT_EQ(Utf8ToUtf32(c.bytes, Utf8Mode::Legacy), U32(c.expected));
}

// Legacy joins a high and a low surrogate written as two 3-byte sequences into one code point, but
// keeps a lone surrogate as it is. The lead byte of a five- or six-byte form is dropped together
// with its continuation bytes, so only the euro after it stays. A sequence cut off by the end of
// the text gives one U+FFFD after whatever came before it.
INSTANTIATE_TEST_SUITE_P(
    Table, LegacyDecodeTest,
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
    sendora_test::CaseName());

// --- Lenient: log texts -------------------------------------------------------

class LenientDecodeTest : public testing::TestWithParam<DecodeCase> {};

// Lenient gives one U+FFFD for each malformed sequence and rejects overlong and lone-surrogate
// forms, yet still joins a surrogate pair written as two sequences.
TEST_P(LenientDecodeTest, GivesCodePoints) {
  EXPECT_EQ(Utf8ToWide(GetParam().bytes, Utf8Mode::Lenient), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, LenientDecodeTest,
                         testing::Values(DecodeCase{"Ascii", "abc", L"abc"},
                                         DecodeCase{"TwoAndThreeBytes",
                                                    "Gr\xC3\xBC\xC3\x9F"
                                                    "e \xE2\x82\xAC",
                                                    L"Grüße €"},
                                         DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
                                         DecodeCase{"SurrogatePairAsTwoSequences",
                                                    "\xED\xA0\xBD\xED\xB8\x80", L"\U0001F600"},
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
                                         DecodeCase{"EmbeddedNul", std::string("a\0b", 3),
                                                    std::wstring(L"a\0b", 3)}),
                         sendora_test::CaseName());

// --- The three modes side by side on malformed input --------------------------
//
// Strict reads foreign files and takes nothing but standard UTF-8, one
// U+FFFD per byte it cannot read; Lenient shows other programs' texts, one
// U+FFFD per malformed sequence; Legacy reads the program's own files as
// they have always been read.

struct ModesCase {
  const char* name;
  std::string bytes;
  std::wstring strict;
  std::wstring lenient;
  std::wstring legacy;
};

class ModesTest : public testing::TestWithParam<ModesCase> {};

TEST_P(ModesTest, EachModeKeepsItsRule) {
  const ModesCase& c = GetParam();
  EXPECT_EQ(Utf8ToWide(c.bytes, Utf8Mode::Strict), c.strict);
  EXPECT_EQ(Utf8ToWide(c.bytes, Utf8Mode::Lenient), c.lenient);
  EXPECT_EQ(Utf8ToWide(c.bytes, Utf8Mode::Legacy), c.legacy);
}

// U+FFFD, kept short so the rows below stay readable.
const wchar_t R = 0xFFFD;

// Worked from the rows: Strict turns the truncated "\xE2\x82z" into R, R, z, while Lenient gives a
// single R for the sequence. Legacy takes any next byte as a continuation and keeps its low 6
// bits: "\xC3(" gives (0x03 << 6) | 0x28 = 0xE8, "\xE2\x82z" gives 0x2000 | 0x80 | 0x3A = 0x20BA,
// and the overlong "\xC0\xAF" gives 0x2F, a '/'. "\xFFz" loses its z.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ModesTest,
    testing::Values(
        ModesCase{"WellFormedAlike", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                  W({'a', 0xE9, 0x20AC, 0x1F600}), W({'a', 0xE9, 0x20AC, 0x1F600}),
                  W({'a', 0xE9, 0x20AC, 0x1F600})},
        ModesCase{"StrayContinuation", "\x80z", W({R, 'z'}), W({R, 'z'}), W({0xFF80, 'z'})},
        ModesCase{"InvalidLeadFF", "\xFFz", W({R, 'z'}), W({R, 'z'}), W({R})},
        ModesCase{"BrokenByAscii", "\xC3(", W({R, '('}), W({R, '('}), W({0xE8})},
        ModesCase{"TruncatedThenAscii", "\xE2\x82z", W({R, R, 'z'}), W({R, 'z'}), W({0x20BA})},
        ModesCase{"TruncatedAtEnd", "\xF0\x9F\x98", W({R, R, R}), W({R}), W({R})},
        ModesCase{"Overlong", "\xC0\xAF", W({R, R}), W({R}), W({'/'})},
        ModesCase{"BeyondLastCodePoint", "\xF4\x90\x80\x80", W({R, R, R, R}), W({R}), W({R})},
        ModesCase{"SurrogatePairForm", "\xED\xA0\xBD\xED\xB8\x80", W({R, R, R, R, R, R}),
                  W({0x1F600}), W({0x1F600})},
        ModesCase{"LoneHighSurrogate", "\xED\xA0\x80!", W({R, R, R, '!'}), W({R, '!'}),
                  W({0xD800, '!'})},
        ModesCase{"LoneLowSurrogate", "\xED\xB8\x80", W({R, R, R}), W({R}), W({0xDE00})},
        ModesCase{"FiveByteForm", "\xF8\x80\xE2\x82\xAC", W({R, R, 0x20AC}), W({R, R, 0x20AC}),
                  W({0x20AC})}),
    sendora_test::CaseName());

// A reader that walks a text itself sees what the whole-text decoders see.
TEST(DecodeUtf8Char, StepsAsTheWholeTextDecoderDoes) {
  // An 'a', a surrogate pair in two 3-byte sequences and a cut-off euro sign: the spots where the
  // modes' step sizes differ.
  const std::string bytes = "a\xED\xA0\xBD\xED\xB8\x80\xE2\x82";
  for (const Utf8Mode mode : {Utf8Mode::Strict, Utf8Mode::Lenient, Utf8Mode::Legacy}) {
    std::wstring walked;
    for (const char* p = bytes.data(); p < bytes.data() + bytes.size();) {
      char32_t cp;
      const char* next = Text::DecodeUtf8Char(p, bytes.data() + bytes.size(), cp, mode);
      // Each call must move forward, or the loop would never end; ASSERT stops the test at the
      // first step that does not.
      ASSERT_GT(next, p);
      // The code point is narrowed to wchar_t only so it can be compared with Utf8ToWide's result.
      walked += static_cast<wchar_t>(cp);
      p = next;
    }
    EXPECT_EQ(walked, Utf8ToWide(bytes, mode)) << static_cast<int>(mode);
  }
}

// --- Writing ------------------------------------------------------------------

struct EncodeCase {
  const char* name;
  std::wstring text;
  std::string utf8;     // SurrogatePairs
  std::string fileName; // FourByte
};

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

// Each row is written three ways: the wide text in the surrogate-pair form, and both the wide text
// and its Utf32 copy in the four-byte form, which must agree.
TEST_P(EncodeTest, Encodes) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(ToUtf8(c.text, Utf8Form::SurrogatePairs), c.utf8);
  EXPECT_EQ(ToUtf8(c.text, Utf8Form::FourByte), c.fileName);
  EXPECT_EQ(ToUtf8(U32(c.text), Utf8Form::FourByte), c.fileName);
}

// Below 0x10000 both forms give the same bytes, a lone surrogate included. Above it,
// SurrogatePairs writes the UTF-16 pair as two 3-byte sequences (6 bytes) and FourByte writes 4
// bytes. Values past 0x10FFFF, 0xFFFFFFFF among them, become the 3-byte U+FFFD in both.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeTest,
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
    sendora_test::CaseName());

// WellFormed differs from the other two forms in turning a lone surrogate into U+FFFD, as it does
// with values past 0x10FFFF.
TEST(WellFormedEncode, WritesStandardUtf8AndReplacesWhatHasNoForm) {
  EXPECT_EQ(ToUtf8(L"Grüße € \U0001F600", Utf8Form::WellFormed), "Gr\xC3\xBC\xC3\x9F"
                                                                 "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(ToUtf8(std::wstring(1, wchar_t(0xD800)), Utf8Form::WellFormed), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(std::wstring(1, wchar_t(0x110000)), Utf8Form::WellFormed), "\xEF\xBF\xBD");
}

// AppendUtf8 takes a pointer and a length and adds to the end of out instead of replacing it.
TEST(AppendUtf8, AppendsToWhatIsThere) {
  std::string out = "a";
  const std::wstring euro = L"\u20AC";
  Text::AppendUtf8(out, euro.data(), euro.size(), Utf8Form::SurrogatePairs);
  EXPECT_EQ(out, "a\xE2\x82\xAC");
}

// Every character but the surrogates survives both byte forms.
TEST(Utf8RoundTrip, EveryCodePointBothForms) {
  // All 0x110000 values minus the 2048 surrogates: 1,112,064 characters.
  std::wstring all;
  // Surrogates are left out because the run would place 0xDBFF next to 0xDC00, and a high
  // surrogate followed by a low one is joined on reading, as the next test shows.
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF)
      all += static_cast<wchar_t>(cp);
  // EXPECT_TRUE on == keeps a failure from printing the million-character texts. The
  // SurrogatePairs and FourByte output is read back under Legacy; only the WellFormed output is
  // held to Strict.
  EXPECT_TRUE(Utf8ToWide(ToUtf8(all, Utf8Form::SurrogatePairs), Utf8Mode::Legacy) == all);
  EXPECT_TRUE(Utf8ToWide(ToUtf8(all, Utf8Form::FourByte), Utf8Mode::Legacy) == all);
  EXPECT_TRUE(Utf8ToWide(ToUtf8(all, Utf8Form::WellFormed), Utf8Mode::Strict) == all);
}

// Surrogates given one by one are written one by one and joined on reading.
TEST(Utf8RoundTrip, SeparateSurrogatesJoinOnReading) {
  // The two units come out as two 3-byte sequences, and reading under Legacy joins them into the
  // one code point.
  EXPECT_EQ(Utf8ToWide(ToUtf8(W({0xD83D, 0xDE00}), Utf8Form::SurrogatePairs), Utf8Mode::Legacy),
            W({0x1F600}));
}

// --- Cutting at a character boundary ------------------------------------------

struct CutCase {
  const char* name;
  std::string bytes;
  size_t limit;
  size_t boundary;
};

class Utf8BoundaryTest : public testing::TestWithParam<CutCase> {};

// Utf8Boundary gives the longest prefix of at most limit bytes that does not end inside a
// character, and CutUtf8 must return exactly that prefix.
TEST_P(Utf8BoundaryTest, NeverEndsInsideACharacter) {
  const CutCase& c = GetParam();
  EXPECT_EQ(Text::Utf8Boundary(c.bytes, c.limit), c.boundary);
  EXPECT_EQ(Text::CutUtf8(c.bytes, c.limit), c.bytes.substr(0, c.boundary));
}

// A limit of 3 on 'a' plus a 3-byte character would end after that character's second byte, so the
// cut falls back to 1; a limit past the end gives the whole length.
INSTANTIATE_TEST_SUITE_P(Table, Utf8BoundaryTest,
                         testing::Values(CutCase{"ShortTextWhole", "abc", 9, 3},
                                         CutCase{"AtTheEnd", "abc", 3, 3},
                                         CutCase{"BetweenAscii", "abc", 2, 2},
                                         CutCase{"InsideThreeBytes", "a\xE2\x82\xAC", 3, 1},
                                         CutCase{"BeforeALeadByte", "a\xE2\x82\xAC", 1, 1},
                                         CutCase{"InsideFourBytes", "\xF0\x9F\x98\x80z", 3, 0},
                                         CutCase{"AfterFourBytes", "\xF0\x9F\x98\x80z", 4, 4},
                                         CutCase{"Zero", "abc", 0, 0}),
                         sendora_test::CaseName());

} // namespace
