// The library's state and the frame of every operation. The configuration
// lives in one process-wide record behind one mutex. Every operation takes
// the lock for its whole body (a Call) and logs only after releasing it, so
// a logger that calls back into the library cannot deadlock it. A network
// operation keeps the lock while it waits for the service, which serialises
// requests; the time limits bound that wait.
#pragma once

#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"

#include "Transport.h"

#include <mutex>
#include <string>
#include <vector>

namespace AMX_Gateway {

using AMX_Internal::LibraryState;

// The lock and the record; hold the lock while touching the record.
std::mutex& StateMutex();
LibraryState& State();

// The last error of the calling thread: a state refresh on a worker thread
// must not replace the error that a send on the GUI thread is about to read.
struct LastError {
  int code = AMX_ERR_None;
  std::string text;
};
LastError& ThisThreadsError();

// The one connection cache of the library, used under the lock.
Transport& TheTransport();

// One library call: holds the lock, tells the call observer and keeps the
// last error, and logs after the lock is gone. The library logs through
// the logger the program handed over with AMX_SetLogger, never through the
// program's process-wide logger: a library loaded by another program logs
// where that program wants it. No logger set: nothing is logged and no text
// is built. Each record names the AMX_* operation, not this class.
class Call {
public:
  explicit Call(const char* name); // name: a literal
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  LibraryState& state() { return state_; }

  // Sets the last error; always false, for "return call.Fail(...)".
  bool Fail(AMX_ErrorCode code, const std::string& text);
  // Clears the last error; always true. The note is logged at DEBUG.
  bool Succeed(std::wstring note = L"Called");
  // Logged at DEBUG when the call ends; never give it a secret.
  void Note(std::string text);

private:
  std::unique_lock<std::mutex> lock_;
  LibraryState& state_;
  const char* name_;
  std::vector<std::string> notes_;
  std::string failure_;
  std::wstring note_;
};

} // namespace AMX_Gateway
