// The base64 codec: the lenient reading of mail and the strict one of
// sealed values.
#include "text/Base64.h"

#include "NamedCases.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

using Text::DecodeBase64;
using Text::DecodeBase64Strict;
using Text::EncodeBase64;

namespace {

using sendora_test::operator<<;

// Keeps embedded NUL bytes, which converting a plain const char* to std::string would stop at.
std::string S(const char* bytes, size_t size) {
  return std::string(bytes, size);
}

struct Base64Case {
  const char* name;
  std::string bytes;
  std::string encoded;
};
class Base64Test : public testing::TestWithParam<Base64Case> {};
// Each row is checked both ways: encoding must give exactly the spelling, and decoding it must
// give the bytes back.
TEST_P(Base64Test, EncodesAndDecodesBack) {
  EXPECT_EQ(EncodeBase64(GetParam().bytes), GetParam().encoded);
  EXPECT_EQ(DecodeBase64(GetParam().encoded), GetParam().bytes);
}
// One to six bytes show the padding rule: 1 byte gives 2 characters plus "==", 2 bytes give 3 plus
// "=", and 3 bytes give 4 with none. 120 bytes are 40 groups of 3, so 160 characters with no line
// break.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Test,
    testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"One", "f", "Zg=="},
                    Base64Case{"Two", "fo", "Zm8="}, Base64Case{"Three", "foo", "Zm9v"},
                    Base64Case{"Four", "foob", "Zm9vYg=="}, Base64Case{"Five", "fooba", "Zm9vYmE="},
                    Base64Case{"Six", "foobar", "Zm9vYmFy"},
                    Base64Case{"PlainCredentials", S("\0user\0secret", 12), "AHMyIYPRs7KhncL7"},
                    Base64Case{"HighBytes", "\xFF\xFE\xFD", "//79"},
                    Base64Case{"LongLineStaysOneLine", std::string(120, 'x'),
                               [] {
                                 std::string s;
                                 for (int i = 0; i < 40; ++i)
                                   s += "eHh4";
                                 return s;
                               }()}),
    sendora_test::CaseName());

struct DecodeCase {
  const char* name;
  std::string text;
  std::string expected;
};
class DecodeBase64Test : public testing::TestWithParam<DecodeCase> {};
// The lenient reader skips line ends and spaces, accepts missing padding and drops a lone trailing
// character, whose 6 bits cannot make a byte.
TEST_P(DecodeBase64Test, Decodes) {
  EXPECT_EQ(DecodeBase64(GetParam().text), GetParam().expected);
}
// A NUL where a group of four would begin ends decoding, so only "foo" comes out; a NUL inside a
// group is skipped; text with no base64 character gives "".
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeBase64Test,
    testing::Values(DecodeCase{"SkipsLineEndsAndSpaces", "Zm9v\r\n Ym Fy", "foobar"},
                    DecodeCase{"UnpaddedTailOfThree", "Zm9vYmE", "fooba"},
                    DecodeCase{"UnpaddedTailOfTwo", "Zm9vYg", "foob"},
                    DecodeCase{"LoneTailCharacterGivesNothing", "Zm9vY", "foo"},
                    DecodeCase{"NulAtGroupStartEnds", S("Zm9v\0YmFy", 9), "foo"},
                    DecodeCase{"NulInsideAGroupIsSkipped",
                               S("Zm\0"
                                 "9v",
                                 5),
                               "foo"},
                    DecodeCase{"ChallengeWithItsLineEnd", "VXNlcm5hbWU6\r\n", "Username:"},
                    DecodeCase{"NothingValid", "=== \r\n", ""}),
    sendora_test::CaseName());

TEST(Base64, RandomBytesComeBack) {
  // A fixed seed gives the same bytes for all 200 sizes on every run; streaming size names the
  // failing length.
  std::mt19937 random(7);
  for (size_t size = 0; size < 200; ++size) {
    std::string bytes(size, '\0');
    for (char& c : bytes)
      c = static_cast<char>(random());
    const std::string encoded = EncodeBase64(bytes);
    // Each started group of 3 bytes gives 4 characters: size 4 gives (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(encoded.size(), (size + 2) / 3 * 4);
    ASSERT_EQ(DecodeBase64(encoded), bytes) << size;
  }
}

// Strict reading takes the one spelling EncodeBase64 gives and nothing
// else: the lenient rules above must not leak into sealed values.
struct StrictCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;
};
class DecodeBase64StrictTest : public testing::TestWithParam<StrictCase> {};
// Every other spelling gives nullopt: a line end, missing or inner padding, a lone character, a
// trailing NUL or a non-base64 byte. UnusedBitsSet differs from Canonical only in bits of the last
// character that fall past the final byte.
TEST_P(DecodeBase64StrictTest, TakesOnlyTheCanonicalSpelling) {
  EXPECT_EQ(DecodeBase64Strict(GetParam().text), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, DecodeBase64StrictTest,
                         testing::Values(StrictCase{"Canonical", "Zm9vYg==", std::string("foob")},
                                         StrictCase{"Empty", "", std::string()},
                                         StrictCase{"UnusedBitsSet", "Zm9vYh==", std::nullopt},
                                         StrictCase{"LineEnd", "Zm9v\nYg==", std::nullopt},
                                         StrictCase{"MissingPadding", "Zm9vYg", std::nullopt},
                                         StrictCase{"PaddingInside", "Zg==Zm9v", std::nullopt},
                                         StrictCase{"LoneTailCharacter", "Zm9vY", std::nullopt},
                                         StrictCase{"TrailingNul", S("Zm9v\0", 5), std::nullopt},
                                         StrictCase{"HighByte", "Zm9\xC3\xA9", std::nullopt}),
                         sendora_test::CaseName());

} // namespace
