// The program's log statements.
//
// Every source file logs through the one process-wide module logger
// ("MLOG_LOGGING_SYSTEM"). A statement tests the level first and builds no
// text when the record is filtered out:
//
//   MLOG_SCOPE(L"SendoraApp::OnInit");          // scope stack, left on any exit
//   LOG_DEBUG(L"Called");
//   LOG_ERROR(L"Can't open file " << LV(fileName));  // fileName<...>
//
// LV(x) writes a labelled value as its name, "<", the value and "> "; a
// std::string value is UTF-8 text (mlog/log_value.h).
// Credentials are never logged; LOG_MASK stands in for them.
// Safe on any thread; the scope stack is for the GUI thread only.
#pragma once

#include "mlog/mlog.h"

#include <string>

namespace AMX {
namespace Logger {

// Created on first use, destroyed at process exit.
mlog::LoggingSystem& GetLoggingSystem();
mlog::module_logger_itf* GetLogger();

void EnterScope(const std::wstring& functionName, mlog::LoggingSystem& system);
void LeaveScope(mlog::LoggingSystem& system);

class ScopeGuard {
public:
  explicit ScopeGuard(const wchar_t* name) { EnterScope(name, GetLoggingSystem()); }
  ~ScopeGuard() { LeaveScope(GetLoggingSystem()); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
};

} // namespace Logger
} // namespace AMX

// Switches the sinks on or off, installs the default layout and raises the
// threshold to TRACE. fileName is UTF-8; empty disables the file sink.
void SetupLogging(const std::string& fileName, mlog::LoggingSystem& system, bool debugOutput);

#define LOG_MASK L"********"

#define LV(x) L"" #x L"<" << ::mlog::LogValue(x) << L"> "
#define LVN(name, x) name << L"<" << ::mlog::LogValue(x) << L"> "

#define MLOG_CAT2(a, b) a##b
#define MLOG_CAT(a, b) MLOG_CAT2(a, b)
#define MLOG_SCOPE(name) ::AMX::Logger::ScopeGuard MLOG_CAT(mlogScope_, __LINE__)(name)

#define MLOG_WRITE(lvl, expr)                                                                      \
  MLOG_WRITE_TO(::AMX::Logger::GetLogger(), lvl, MLOG_FUNCTION_NAME(), expr)

#define LOG_CRITICAL(expr) MLOG_WRITE(::mlog::lvl_critical, expr)
#define LOG_ERROR(expr) MLOG_WRITE(::mlog::lvl_error, expr)
#define LOG_WARN(expr) MLOG_WRITE(::mlog::lvl_warn, expr)
#define LOG_INFO(expr) MLOG_WRITE(::mlog::lvl_info, expr)
#define LOG_DEBUG(expr) MLOG_WRITE(::mlog::lvl_debug, expr)
#define LOG_TRACE(expr) MLOG_WRITE(::mlog::lvl_trace, expr)
