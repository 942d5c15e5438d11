#include "amx/AMX_Convert.h"

#include <gtest/gtest.h>

#include <string>

using AMX::Convert::Narrow2Wide;
using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2FileName;
using AMX::Convert::Wide2Narrow;
using AMX::Convert::Wide2UTF8;

namespace {

const wchar_t kEmoji = 0x1F600;
const wchar_t kHighSurrogate = 0xD83D;

// The tables of the codec are in tests/text; here, that the program's own
// names read and write the form of its files.
TEST(ConvertForms, FilesAndGatewayTextsKeepTheirByteForm) {
  EXPECT_EQ(UTF82Wide("\x80\xED\xA0\xBD\xED\xB8\x80\xED\xA0\xBD"),
            (std::wstring{0xFF80, kEmoji, kHighSurrogate}));
  EXPECT_EQ(UTF82Wide(std::string("\xC3\x41")), UTF82Wide("\xC3\x41x", 2));
  EXPECT_EQ(Wide2UTF8({kEmoji, kHighSurrogate}), "\xED\xA0\xBD\xED\xB8\x80\xED\xA0\xBD");
  EXPECT_EQ(Wide2FileName({kEmoji, kHighSurrogate}), "\xF0\x9F\x98\x80\xED\xA0\xBD");
}

TEST(Narrow2Wide, SignExtendsTo16Bits) {
  EXPECT_EQ(Narrow2Wide("abc"), L"abc");
  EXPECT_EQ(Narrow2Wide("\x80\xFF"), (std::wstring{0xFF80, 0xFFFF}));
}

TEST(Wide2Narrow, KeepsLowByte) {
  EXPECT_EQ(Wide2Narrow({0x141}), "\x41");
  EXPECT_EQ(Wide2Narrow({L'a', kEmoji, 0xFF80}), std::string("a\0\x80", 3));
  EXPECT_EQ(Wide2Narrow(Narrow2Wide("\x01\x7F\x80\xFF")), "\x01\x7F\x80\xFF");
}

} // namespace
