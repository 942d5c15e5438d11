// A resource text with its values filled in, the one way the program fills
// its translated patterns. A translation with too few or too many
// placeholders still says something rather than throw. Pure, safe on any
// thread.
//
//   Formatted(L"%1% of %2%", 3, 5)   => L"3 of 5"
//   Formatted(L"no value", 7)        => L"no value"
#pragma once

#include <boost/format.hpp>

#include <string>

namespace Text {

template <class... Values>
std::wstring Formatted(const std::wstring& pattern, const Values&... values) {
  boost::wformat format(pattern);
  format.exceptions(boost::io::no_error_bits);
  (format % ... % values);
  return format.str();
}

} // namespace Text
