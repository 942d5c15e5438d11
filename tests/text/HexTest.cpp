// Hex digits: the header's examples, both cases and both string types.
#include "text/Hex.h"

#include <gtest/gtest.h>

namespace {

// Each byte gives two digits, high half first, so 0xAB gives "ab"; the string_view of length 2
// keeps the leading NUL, where a plain literal would end.
TEST(Hex, WritesTwoDigitsAByteHighHalfFirst) {
  EXPECT_EQ(Text::HexOf("\x01\xAB"), "01ab");
  EXPECT_EQ(Text::HexOf("\x01\xAB", Text::HexCase::Upper), "01AB");
  EXPECT_EQ(Text::HexOf(std::string_view("\0\xFF", 2)), "00ff");
  EXPECT_EQ(Text::HexOf(""), "");
  std::string narrow = "=";
  Text::AppendHex(narrow, 0x3D, Text::HexCase::Upper);
  EXPECT_EQ(narrow, "=3D");
  std::wstring wide = L"id-";
  Text::AppendHex(wide, 0xE9);
  EXPECT_EQ(wide, L"id-e9");
}

TEST(Hex, ReadsOneDigitInEitherCase) {
  // HexValue gives -1 for anything outside 0-9, a-f and A-F, including the ASCII neighbours of
  // those ranges and a fullwidth letter.
  const std::pair<char32_t, int> cases[] = {
      {'0', 0},  {'7', 7},  {'9', 9},  {'a', 10}, {'b', 11}, {'f', 15}, {'A', 10}, {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {U'\uFF21', -1}};
  for (const auto& [c, value] : cases)
    EXPECT_EQ(Text::HexValue(c), value) << static_cast<unsigned>(c);
}

} // namespace
