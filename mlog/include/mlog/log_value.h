// How a value goes into a log record. LV and LVN pass every value through
// LogValue: a narrow std::string is UTF-8 text and is shown as the text it
// holds (Text::Utf8Mode::Lenient, a malformed sequence as U+FFFD); any other
// value goes to the record stream as it is.
//
//   LV(contactName) with contactName "J\xC3\xBCrgen" => L"contactName<Jürgen> "
//
// The operator that prints Utf8Text lives beside it in namespace mlog, so
// argument-dependent lookup finds it from every namespace, even where a
// local operator<< hides the global ones.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace mlog {

struct Utf8Text {
  std::string_view bytes;
};

std::wostream& operator<<(std::wostream& stream, Utf8Text text);

template <class T> const T& LogValue(const T& value) {
  return value;
}

inline Utf8Text LogValue(const std::string& value) {
  return {value};
}

} // namespace mlog
