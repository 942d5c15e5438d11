// Blanks off both ends of a text, the one trim of the program. The blanks
// are a caller's choice; by default space, tab, CR and LF. The result is a
// view into the text it was given. Pure, safe on any thread.
// kWhiteSpace is the wider set of the C locale's white space, for what a
// person typed or pasted (a vertical tab or form feed from another
// program's copy).
//
//   Trim("  a b \r\n")            => "a b"
//   Trim(" \t ")                  => ""
//   Trim(L"\va\f", L" \v\f")      => L"a"
//   Trim("\r\na\t", " \t")        => "\r\na"
//   Trim(L"\va\f", kWideWhiteSpace) => L"a"
#pragma once

#include <string_view>

namespace Text {

inline constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
inline constexpr std::wstring_view kWideWhiteSpace = L" \t\r\n\v\f";

template <class Char>
std::basic_string_view<Char> TrimOf(std::basic_string_view<Char> text,
                                    std::basic_string_view<Char> blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::basic_string_view<Char>::npos)
    return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

inline std::string_view Trim(std::string_view text, std::string_view blanks = " \t\r\n") {
  return TrimOf(text, blanks);
}

inline std::wstring_view Trim(std::wstring_view text, std::wstring_view blanks = L" \t\r\n") {
  return TrimOf(text, blanks);
}

} // namespace Text
