/*
 * Owns one logger feeding a file sink and a debug-output sink, created on first use and never
 * destroyed. The constructor attaches both sinks switched off; SetupLogging later enables them
 * from its arguments and gives both the default layout. EnterScope and LeaveScope change a shared
 * call stack under its mutex and publish it again as the scope tag after every change.
 */
#include "mlog/Log.h"

namespace mlog {

LoggingSystem::LoggingSystem()
    : logger_(L"MLOG_LOGGING_SYSTEM", 0), fileSink_(std::make_shared<file_sink>()),
      debugSink_(std::make_shared<ms_debug_sink>()),
      callStack_(std::make_shared<AMX::Logger::LogCallStack>()) {
  // Both sinks stay silent until SetupLogging decides which of them write.
  fileSink_->enable(false);
  debugSink_->enable(false);
  logger_.add_sink(fileSink_);
  logger_.add_sink(debugSink_);
  logger_.set_locale(std::locale::classic());
}

} // namespace mlog

namespace AMX {
namespace Logger {
namespace {

// Both callers hold the call-stack mutex, so the tag matches the stack; {"Main", "Run"} gives
// "Main => Run", and an empty stack gives the empty text.
void SetScopeTag(mlog::LoggingSystem& system) {
  std::wstring joined;
  for (const auto& name : *system.callStack_) {
    if (!joined.empty())
      joined += L" => ";
    joined += name;
  }
  system.logger_.set_tag(mlog::scope_tag, joined);
}

} // namespace

// Never destroyed: objects destroyed at exit may still log, and every
// record is already flushed, so there is nothing left to close.
mlog::LoggingSystem& GetLoggingSystem() {
  static auto* system = new mlog::LoggingSystem();
  return *system;
}

mlog::module_logger_itf* GetLogger() {
  static mlog::module_logger_itf* logger = &GetLoggingSystem().logger_;
  return logger;
}

void EnterScope(const std::wstring& functionName, mlog::LoggingSystem& system) {
  std::lock_guard<std::mutex> lock(system.callStackMutex_);
  auto& stack = *system.callStack_;
  // A name equal to the innermost entry is not pushed a second time.
  if (stack.empty() || stack.back() != functionName)
    stack.push_back(functionName);
  SetScopeTag(system);
}

void LeaveScope(mlog::LoggingSystem& system) {
  std::lock_guard<std::mutex> lock(system.callStackMutex_);
  auto& stack = *system.callStack_;
  if (!stack.empty())
    stack.pop_back();
  SetScopeTag(system);
}

} // namespace Logger
} // namespace AMX

void SetupLogging(const std::string& fileName, mlog::LoggingSystem& system, bool debugOutput) {
  const bool toFile = !fileName.empty();
  if (toFile)
    system.fileSink_->set_file_name(fileName);
  system.fileSink_->enable(toFile);
  system.debugSink_->enable(debugOutput);
  system.format_ = mlog::DefaultFormat();
  system.fileSink_->set_format(*system.format_);
  system.debugSink_->set_format(*system.format_);
  system.logger_.set_tag(mlog::scope_tag, L"");
  system.logger_.set_level(mlog::lvl_trace);
}
