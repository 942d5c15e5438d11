#include "mlog/record_stream.h"

namespace mlog {

// Classic by default: a user locale would group digits ("1,234") in
// sequence numbers and values.
record_stream::record_stream() : std::wostream(nullptr) {
  rdbuf(&buffer_);
  imbue(std::locale::classic());
}

void record_stream::reset() {
  clear();
  seekp(0);
  fill(L'0');
  width(0);
  flags(std::ios_base::fixed | std::ios_base::dec | std::ios_base::boolalpha);
  precision(2);
}

} // namespace mlog
