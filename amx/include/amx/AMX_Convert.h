// Text conversions between wide strings, UTF-8 and 8-bit strings: the
// program's own names for the text codec (text/Utf8.h) in the rules of the
// program's files and gateway texts.
//
// Wide strings hold whole code points (wchar_t is 32-bit here). Files and
// gateway texts keep the byte form of the UTF-16 world: a character beyond
// the BMP is written as two three-byte sequences, one per surrogate, and
// reading accepts that form as well as standard four-byte UTF-8.
//
//   Wide2UTF8(L"\u20AC")        => "\xE2\x82\xAC"
//   UTF82Wide("\xE2\x82\xAC")   => L"\u20AC"
//   Wide2UTF8(L"\U0001F600")    => "\xED\xA0\xBD\xED\xB8\x80"
//   UTF82Wide("\xF0\x9F\x98\x80") and UTF82Wide("\xED\xA0\xBD\xED\xB8\x80") => L"\U0001F600"
//   UTF82Wide("\x80")           => L"\uFF80" (Text::Utf8Mode::Legacy)
//   Narrow2Wide("abc")          => L"abc";  Wide2Narrow(L"\u0141") => "\x41"
//   Narrow2Wide("\x80")         => L"\uFF80" (sign-extended to 16 bits, as above)
//
// Wide2FileName is Wide2UTF8 with the standard four-byte form beyond the
// BMP, for names the operating system sees (file paths):
//   Wide2FileName(L"\U0001F600") => "\xF0\x9F\x98\x80"
//
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>

namespace AMX {
namespace Convert {

std::string Wide2UTF8(const std::wstring& text);
std::wstring UTF82Wide(const std::string& text);
std::wstring UTF82Wide(const char* data, size_t size);
std::wstring Narrow2Wide(const std::string& text);
std::string Wide2Narrow(const std::wstring& text);
std::string Wide2FileName(const std::wstring& text);

} // namespace Convert
} // namespace AMX
