// The process-wide logging objects: the logger, its layout and its two
// sinks, both disabled until SetupLogging runs.
#pragma once

#include "mlog/format.h"
#include "mlog/module_logger.h"
#include "mlog/sink.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AMX {
namespace Logger {

// Scope names, outermost first. Only the GUI thread enters and leaves
// scopes, so it has no lock.
using LogCallStack = std::vector<std::wstring>;

} // namespace Logger
} // namespace AMX

namespace mlog {

class LoggingSystem {
public:
  // Logger "MLOG_LOGGING_SYSTEM" with the file sink, then the debug sink,
  // both disabled and without a layout.
  LoggingSystem();

  module_logger logger_;
  std::shared_ptr<format> format_;
  std::shared_ptr<file_sink> fileSink_;
  std::shared_ptr<ms_debug_sink> debugSink_;
  std::shared_ptr<AMX::Logger::LogCallStack> callStack_;
  // The scope stack is meant for the GUI thread, but helpers that log their
  // scope may run elsewhere (a worker, a test thread): the lock keeps a
  // stray caller from corrupting it.
  std::mutex callStackMutex_;
};

} // namespace mlog
