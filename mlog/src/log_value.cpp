/*
 * Writes Utf8Text bytes into a wide stream as decoded wide text.
 */
#include "mlog/log_value.h"

#include "text/Utf8.h"

namespace mlog {

std::wostream& operator<<(std::wostream& stream, Utf8Text text) {
  return stream << Text::Utf8ToWide(text.bytes, Text::Utf8Mode::Lenient);
}

} // namespace mlog
