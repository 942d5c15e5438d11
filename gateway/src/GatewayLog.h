// The library logs through the logger the program handed over with
// AMX_SetLogger, never through the program's process-wide logger: a
// library loaded by another program logs where that program wants it.
// No logger set: nothing is logged and no text is built.
#pragma once

#include "mlog/mlog.h"

#include <string>

#define GW_LOG(logger, lvl, expr)                                                                  \
  do {                                                                                             \
    ::mlog::module_logger_itf* gwLogger_ = (logger);                                               \
    if (gwLogger_ && (!gwLogger_->level_check() || gwLogger_->level() >= (lvl))) {                 \
      static const std::wstring gwFunction_ = ::mlog::QualifiedName(__PRETTY_FUNCTION__);          \
      ::mlog::record gwRecord_(*gwLogger_, (lvl), __FILE__, __LINE__, gwFunction_.c_str());        \
      gwRecord_.stream() << expr;                                                                  \
      gwRecord_.commit();                                                                          \
    }                                                                                              \
  } while (0)

#define GW_LV(x) L"" #x L"<" << (x) << L"> "
#define GW_MASK L"********"
