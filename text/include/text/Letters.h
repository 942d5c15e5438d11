// The letters A to Z without regard to case, the one case rule of the
// program: protocol words (mail header names, server replies, vCard names,
// e-mail addresses, codes) and the names a person types are compared this
// way. Every other character, accented letters included, stays as it is,
// whatever the user's locale. Pure, safe on any thread.
//
//   LowerAZ('Q') => 'q';  LowerAZ(L'\u00C9') => L'\u00C9';  UpperAZ('q') => 'Q'
//   LowerAZ("Content-Type") => "content-type";  UpperAZ(L"abc-1") => L"ABC-1"
//   EqualIgnoringCase("UTF-8", "utf-8")              => true
//   StartsWithIgnoringCase("Username:", "USERNAME")   => true
//   StartsWithIgnoringCase("User", "username")        => false
//   EndsWithIgnoringCase(L"book.VCF", L".vcf")        => true
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace Text {

template <class Char> constexpr Char LowerAZ(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <class Char> constexpr Char UpperAZ(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

template <class Char> std::basic_string<Char> LowerAZ(std::basic_string<Char> text) {
  for (Char& c : text)
    c = LowerAZ(c);
  return text;
}

template <class Char> std::basic_string<Char> UpperAZ(std::basic_string<Char> text) {
  for (Char& c : text)
    c = UpperAZ(c);
  return text;
}

inline std::string LowerAZ(const char* text) {
  return LowerAZ(std::string(text));
}

inline std::wstring LowerAZ(const wchar_t* text) {
  return LowerAZ(std::wstring(text));
}

template <class Char>
bool EqualIgnoringCaseOf(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
           return LowerAZ(x) == LowerAZ(y);
         });
}

inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return EqualIgnoringCaseOf(a, b);
}

inline bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return EqualIgnoringCaseOf(a, b);
}

inline bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

inline bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

inline bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         EqualIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

inline bool EndsWithIgnoringCase(std::wstring_view text, std::wstring_view tail) {
  return text.size() >= tail.size() &&
         EqualIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

} // namespace Text
