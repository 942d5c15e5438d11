// A log sink that keeps what it is given, so a test can read what a logger
// wrote: hand it to the program's logger or to one the test makes.
//
//   auto sink = std::make_shared<sendora_test::CollectingSink>();
//   logger.add_sink(sink);   // sink->text: every formatted record so far
//
// The sink base class takes the lock; text is for reading once the logging
// is done.
#pragma once

#include "mlog/sink.h"

#include <cstddef>
#include <string>

namespace sendora_test {

class CollectingSink : public mlog::sink {
public:
  std::wstring text;

protected:
  void output(const wchar_t* data, std::size_t length) override { text.append(data, length); }
};

} // namespace sendora_test
