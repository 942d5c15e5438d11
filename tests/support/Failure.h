// The CAMXException a call raises, for tests that read its text and code:
//
//   EXPECT_EQ(Failure([&] { SendViaSMTP(...); }).text(), L"SMTP error:\n...");
//
// A call that raises nothing fails the test and gives an empty exception
// with code 0.
#pragma once

#include "amx/AMXException.h"

#include <gtest/gtest.h>

#include <functional>

namespace sendora_test {

inline CAMXException Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const CAMXException& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return CAMXException(L"", 0);
}

} // namespace sendora_test
