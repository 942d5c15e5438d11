// The names of the gateway library's operations called while a journal
// lives, oldest first: how tests see in which order the program configured
// the library. One journal at a time; for tests that link the gateway
// library. Safe to read while other threads call the library.
//
//   GatewayCallJournal journal;
//   AMX_SetLanguage(1); AMX_GetLastErrorCode(); AMX_SetTimeouts(5000, 0);
//   journal.calls() => {"AMX_SetLanguage", "AMX_SetTimeouts"}
#pragma once

#include "gateway/AMX_Internal.h"

#include <mutex>
#include <string>
#include <vector>

namespace sendora_test {

class GatewayCallJournal {
public:
  GatewayCallJournal() {
    std::lock_guard<std::mutex> lock(Mutex());
    Names().clear();
    AMX_Internal::SetCallObserver(&Record);
  }
  ~GatewayCallJournal() { AMX_Internal::SetCallObserver(nullptr); }
  GatewayCallJournal(const GatewayCallJournal&) = delete;
  GatewayCallJournal& operator=(const GatewayCallJournal&) = delete;

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Names();
  }

private:
  static void Record(const char* operation) {
    std::lock_guard<std::mutex> lock(Mutex());
    Names().emplace_back(operation);
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Names() {
    static std::vector<std::string> names;
    return names;
  }
};

} // namespace sendora_test
