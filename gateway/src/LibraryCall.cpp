/*
 * Keeps the library's shared state in function-local statics: the record, its mutex, the
 * connection cache and each thread's last error. A Call locks the mutex for its whole lifetime and
 * reports its name to the call observer. It records the outcome in the calling thread's last error
 * and writes its log records only after unlocking. The AMX_Internal functions read, reset or watch
 * the same state.
 */
#include "LibraryCall.h"

#include "PhoneNumbers.h"
#include "amx/AMX_Convert.h"
#include "mlog/mlog.h"

#include <atomic>
#include <cstring>

using AMX::Convert::UTF82Wide;

namespace AMX_Gateway {

namespace {

// Apart from the record: a reset of the library keeps it.
std::atomic<AMX_Internal::CallObserver>& Observer() {
  static std::atomic<AMX_Internal::CallObserver> observer{nullptr};
  return observer;
}

} // namespace

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

LibraryState& State() {
  static LibraryState state;
  return state;
}

LastError& ThisThreadsError() {
  thread_local LastError error;
  return error;
}

Transport& TheTransport() {
  static Transport transport;
  return transport;
}

// The observer runs while the lock is held, so it must not call back into the library on this
// thread.
Call::Call(const char* name) : lock_(StateMutex()), state_(State()), name_(name) {
  if (const AMX_Internal::CallObserver observer = Observer().load())
    observer(name);
}

Call::~Call() {
  // Read before unlocking: once the lock is gone, another thread may change or reset the record.
  mlog::module_logger_itf* logger = state_.logger;
  lock_.unlock();
  if (!logger)
    return;
  // Operation names are ASCII.
  const std::wstring function(name_, name_ + std::strlen(name_));
  for (const std::string& note : notes_)
    MLOG_WRITE_TO(logger, mlog::lvl_debug, function.c_str(), UTF82Wide(note));
  // A failure outranks the success note: after Fail and Succeed both, only the failure is logged.
  if (!failure_.empty())
    MLOG_WRITE_TO(logger, mlog::lvl_error, function.c_str(), UTF82Wide(failure_));
  else if (!note_.empty())
    MLOG_WRITE_TO(logger, mlog::lvl_debug, function.c_str(), note_);
}

bool Call::Fail(AMX_ErrorCode code, const std::string& text) {
  ThisThreadsError() = {code, text};
  failure_ = text;
  return false;
}

bool Call::Succeed(std::wstring note) {
  ThisThreadsError() = {};
  if (state_.logger)
    note_ = std::move(note);
  return true;
}

void Call::Note(std::string text) {
  if (state_.logger)
    notes_.push_back(std::move(text));
}

} // namespace AMX_Gateway

namespace AMX_Internal {

using AMX_Gateway::State;
using AMX_Gateway::StateMutex;

ConfigSnapshot GetConfigSnapshot() {
  std::lock_guard<std::mutex> lock(StateMutex());
  // Copies the record, then adds the calling thread's last error, which the record does not hold.
  ConfigSnapshot snapshot = State();
  snapshot.lastErrorCode = AMX_Gateway::ThisThreadsError().code;
  snapshot.lastErrorText = AMX_Gateway::ThisThreadsError().text;
  return snapshot;
}

// Needs no lock: the error belongs to the calling thread alone.
void SetLastError(int code, const std::string& text) {
  AMX_Gateway::ThisThreadsError() = {code, text};
}

void ResetConfig() {
  std::lock_guard<std::mutex> lock(StateMutex());
  // Other threads keep their last errors, and the call observer stays set.
  State() = LibraryState();
  AMX_Gateway::ThisThreadsError() = {};
  AMX_Gateway::TheTransport().Reset();
  AMX_Gateway::ForgetNumbers();
}

void SetCallObserver(CallObserver observer) {
  AMX_Gateway::Observer().store(observer);
}

} // namespace AMX_Internal
