// Log levels, from most to least severe, and their printed names.
#pragma once

#include <cstdint>

namespace mlog {

constexpr int32_t lvl_none = 0;
constexpr int32_t lvl_critical = 1;
constexpr int32_t lvl_error = 2;
constexpr int32_t lvl_warn = 3;
constexpr int32_t lvl_info = 4;
constexpr int32_t lvl_debug = 5;
constexpr int32_t lvl_trace = 6;

// Names a level for the layout. Implementations must be safe on any thread.
class level_name_provider {
public:
  virtual ~level_name_provider() = default;
  virtual const wchar_t* name(int32_t level) const = 0;
};

//   0 => L"NONE", 4 => L"INFO", 6 => L"TRACE", 7 => L"UNKNOWN", -1 => L"UNKNOWN"
class default_level_name_provider : public level_name_provider {
public:
  const wchar_t* name(int32_t level) const override;
};

} // namespace mlog
