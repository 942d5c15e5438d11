// UTF-8 <=> wide text for the logging library, which depends on nothing
// else of the program. Pure functions, safe on any thread.
//
//   Utf8ToWide("Gr\xC3\xBC\xC3\x9F" "e")        => L"Grüße"
//   Utf8ToWide("\xF0\x9F\x98\x80")             => L"\U0001F600"
//   Utf8ToWide("\xED\xA0\xBD\xED\xB8\x80")     => L"\U0001F600" (one character
//                                                  written as two surrogates)
//   Utf8ToWide("a\xFF" "b")                    => L"a\uFFFDb"
//   WideToUtf8(L"\u20AC")                      => "\xE2\x82\xAC"
//   WideToUtf8(L"\xD800")                      => "\xEF\xBF\xBD" (a lone
//                                                  surrogate cannot be written)
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace mlog {

// Every malformed byte becomes U+FFFD; nothing is dropped silently.
std::wstring Utf8ToWide(const char* text, std::size_t length);
std::wstring Utf8ToWide(const std::string& text);

// Appends the UTF-8 form of text to out; characters that have none
// (surrogates, values above U+10FFFF) become U+FFFD.
void AppendUtf8(const wchar_t* text, std::size_t length, std::string& out);
std::string WideToUtf8(const std::wstring& text);

} // namespace mlog

namespace std {
// Lets LV(someStdString) print UTF-8 text in a log record. It lives in std
// so that argument-dependent lookup finds it from every namespace, even
// where a local operator<< hides the global ones.
inline std::wostream& operator<<(std::wostream& stream, const std::string& utf8) {
  return stream << mlog::Utf8ToWide(utf8);
}
} // namespace std
