#include "amx/AMXException.h"

#include "mlog/Log.h"

namespace AMX {

void RaiseLogged(const std::wstring& text, int code, const char* file, unsigned line,
                 const char* prettyFunction) {
  mlog::module_logger_itf* logger = Logger::GetLogger();
  if (!logger->level_check() || logger->level() >= mlog::lvl_error) {
    // Named per call, not cached as LOG_ERROR does: every caller is another
    // function, and this path runs once per failure.
    const std::wstring function = mlog::QualifiedName(prettyFunction);
    mlog::record record(*logger, mlog::lvl_error, file, line, function.c_str());
    record.stream() << text;
    record.commit();
  }
  throw CAMXException(text, code);
}

} // namespace AMX
