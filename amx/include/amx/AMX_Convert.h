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

#include <cstdint>
#include <string>

namespace AMX {
namespace Convert {

std::string Wide2UTF8(const std::wstring& text);
std::wstring UTF82Wide(const std::string& text);
std::wstring UTF82Wide(const char* data, size_t size);
std::wstring Narrow2Wide(const std::string& text);
std::string Wide2Narrow(const std::wstring& text);
std::string Wide2FileName(const std::wstring& text);

// Septets of one character in GSM 7-bit (GSM 03.38): 1 for the default
// alphabet, 2 for its extension table (sent behind the escape code), 0 for
// any other character. The escape code U+001B itself and the grave accent
// count 0: alone, the escape code would change the meaning of the septet
// after it.
//   GsmSeptets(U'a') => 1;  GsmSeptets(U'{') => 2;  GsmSeptets(U'\u00E7') => 0
int GsmSeptets(char32_t c);

// True when at least one character lies outside the GSM 7-bit default
// alphabet and its extension table; a character beyond the BMP is outside.
// Logs at TRACE what it found.
//   IsContainAnyNonGSMCharacter(L"Hello {world} \u20AC5") => false
//   IsContainAnyNonGSMCharacter(L"\u00C7a va")  => false (capital C cedilla is GSM)
//   IsContainAnyNonGSMCharacter(L"\u00E7a va")  => true
//   IsContainAnyNonGSMCharacter(L"a\tb") => true;  IsContainAnyNonGSMCharacter(L"") => false
bool IsContainAnyNonGSMCharacter(const std::wstring& text);

// Mail encoders (base64 is Text::EncodeBase64). Byte strings in and out;
// pure, safe on any thread.
//
// An RFC 2047 encoded word in the "Q" form; "!" to "~" stand for themselves
// except "=", "?" and "_"; every other byte is "=" and two upper-case digits:
//   EncodeWord("UTF-8", "a b")        => "=?UTF-8?Q?a=20b?="
//   EncodeWord("UTF-8", "\xD0\x96?_") => "=?UTF-8?Q?=D0=96=3F=5F?="
std::string EncodeWord(const std::string& charset, const std::string& bytes);

// Quoted-printable (RFC 2045) of a text whose line ends are CR LF. Lines
// stay within 76 characters through soft breaks ("=" CR LF); "=" and every
// byte outside "!" to "~" are "=" and two upper-case digits, except a space
// or tab that does not end a line. CR LF pairs are kept as line ends.
//   EncodeQuotedPrintable("a=b")            => "a=3Db"
//   EncodeQuotedPrintable("x \r\n\xC3\xA9") => "x=20\r\n=C3=A9"
//   EncodeQuotedPrintable(100 times "a")    => 75 "a", "=\r\n", 25 "a"
std::string EncodeQuotedPrintable(const std::string& bytes);

// Reads quoted-printable leniently: soft breaks after CR LF or LF, hex digits
// in either case, blanks before a line end dropped; an "=" that starts no
// valid sequence stays as it is.
//   DecodeQuotedPrintable("a=3Db=\r\nc")  => "a=bc"
//   DecodeQuotedPrintable("=c3=a9 \n=\n") => "\xC3\xA9\n"
//   DecodeQuotedPrintable("100%=ZZ")       => "100%=ZZ"
std::string DecodeQuotedPrintable(const std::string& text);

} // namespace Convert
} // namespace AMX
