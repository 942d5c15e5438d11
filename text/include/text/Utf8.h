// UTF-8 <=> code points, the one codec of the program.
//
// Wide strings hold whole code points (wchar_t is 32-bit here), as do
// u32strings. Reading knows three rules, one for each kind of text:
//
// Utf8Mode::Strict — foreign files (vCards): only well-formed UTF-8 as the
// standard defines it; every byte that does not start a well-formed
// character becomes U+FFFD, so foreign bytes can neither crash nor smuggle
// in surrogates.
//   "\xF0\x9F\x98\x80"           => U+1F600
//   "\xED\xA0\xBD\xED\xB8\x80"   => six U+FFFD (surrogates are not UTF-8)
//   "\xE2\x82z"                  => U+FFFD U+FFFD "z"
//   "\xC0\xAF"                   => U+FFFD U+FFFD (overlong)
//
// Utf8Mode::Lenient — texts of other programs that we show (log records):
// well-formed UTF-8 and the program's own pair of three-byte surrogates;
// each malformed sequence becomes one U+FFFD, nothing is dropped silently.
//   "\xED\xA0\xBD\xED\xB8\x80"   => U+1F600
//   "a\xED\xA0\xBD" "b"          => "a" U+FFFD "b" (a lone surrogate)
//   "\xE2\x82z"                  => U+FFFD "z";  "\xC0\xAF" => U+FFFD
//
// Utf8Mode::Legacy — the program's own files and texts, read as they have
// always been read: the lead byte alone sets the length (continuation bytes
// are taken on trust), a stray byte is sign-extended to 16 bits, a lone
// surrogate is kept, the old five and six byte forms keep the formula of
// their last three bytes.
//   "\xED\xA0\xBD\xED\xB8\x80"   => U+1F600;   "\xED\xA0\xBD" => U+D83D
//   "\x80"                       => U+FF80;    "\xC3\x41" => U+00C1
//   "\xE2\x82"                   => U+FFFD (cut short by the end: one U+FFFD,
//                                   nothing is read past the end)
//   "\xF7\xBF\xBF\xBF"           => U+FFFD (beyond U+10FFFF)
//
// Writing knows three byte forms:
// Utf8Form::WellFormed — standard UTF-8 and nothing else: a lone surrogate
//   or a value beyond U+10FFFF becomes U+FFFD (log files).
// Utf8Form::FourByte — four bytes beyond the BMP, a lone surrogate written
//   as its three bytes (file names, gateway documents, mail).
// Utf8Form::SurrogatePairs — the program's files and gateway texts: beyond
//   the BMP two three-byte sequences, one per UTF-16 surrogate.
//   U+20AC    => "\xE2\x82\xAC" in every form
//   U+1F600   => "\xF0\x9F\x98\x80" (WellFormed, FourByte),
//                "\xED\xA0\xBD\xED\xB8\x80" (SurrogatePairs)
//   U+D800    => "\xEF\xBF\xBD" (WellFormed), "\xED\xA0\x80" (the others)
//   U+110000  => "\xEF\xBF\xBD" in every form
//
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Text {

enum class Utf8Mode { Strict, Lenient, Legacy };
enum class Utf8Form { WellFormed, FourByte, SurrogatePairs };

// One character at p (p < end) by the rules of mode, for readers that walk
// a text themselves: stores it in cp and returns the position after it
// (always past p). In Lenient and Legacy a surrogate pair written as two
// sequences is one character.
//   Legacy: "\xE2\x82\xAC!" => cp U+20AC, p + 3;  "\xE2\x82" => cp U+FFFD, end
const char* DecodeUtf8Char(const char* p, const char* end, char32_t& cp, Utf8Mode mode);

std::wstring Utf8ToWide(std::string_view bytes, Utf8Mode mode);
std::u32string Utf8ToUtf32(std::string_view bytes, Utf8Mode mode);

// Appends size characters at text to out, for writers that build one large
// text piece by piece.
//   out "a", text L"\u20AC" => out "a\xE2\x82\xAC"
void AppendUtf8(std::string& out, const wchar_t* text, std::size_t size, Utf8Form form);
void AppendUtf8(std::string& out, const char32_t* text, std::size_t size, Utf8Form form);
std::string ToUtf8(std::wstring_view text, Utf8Form form);
std::string ToUtf8(std::u32string_view text, Utf8Form form);

// The end of the longest start of bytes that is at most limit bytes long
// and does not end inside a character: a cut never leaves a lead byte
// without its continuation bytes.
//   Utf8Boundary("a\xE2\x82\xAC", 3) => 1;  Utf8Boundary("abc", 9) => 3
std::size_t Utf8Boundary(std::string_view bytes, std::size_t limit);

//   CutUtf8("a\xE2\x82\xAC" "b", 3) => "a";  CutUtf8("ab", 5) => "ab"
inline std::string_view CutUtf8(std::string_view bytes, std::size_t maxBytes) {
  return bytes.substr(0, Utf8Boundary(bytes, maxBytes));
}

} // namespace Text
