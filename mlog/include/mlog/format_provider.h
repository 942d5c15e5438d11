// The attributes of one record, as a layout reads them.
//
// inplace_format_provider captures them when a record starts, on the thread
// that logs; it is used by that thread only.
#pragma once

#include "mlog/level.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

namespace mlog {

class tag_provider;

struct time_stamp {
  std::time_t seconds = 0;
  unsigned milliseconds = 0;
  std::tm local{}; // broken-down local time of seconds
};

class format_provider {
public:
  virtual ~format_provider() = default;
  virtual unsigned line() const = 0;
  // nameOnly: the part after the last '/' or '\\' ("src/a/b.cpp" => "b.cpp").
  virtual const char* file(bool nameOnly) const = 0;
  virtual const wchar_t* function() const = 0;
  virtual int32_t level() const = 0;
  // Empty when the record has no level name provider.
  virtual const wchar_t* level_name() const = 0;
  virtual const time_stamp& time() const = 0;
  virtual std::wstring tag(int number) const = 0;
  virtual std::wstring tag(const std::wstring& name) const = 0;
  // A default-constructed id means the record belongs to no known thread.
  virtual std::thread::id thread_id() const = 0;
  virtual unsigned long process_id() const = 0;
  virtual const wchar_t* logger_name() const = 0;
  virtual int32_t logger_id() const = 0;
  virtual uint64_t sequence() const = 0;
  virtual void set_sequence(uint64_t number) = 0;
};

// Points "after the last separator" of path: "C:\\x\\y.cpp" => "y.cpp".
const char* FileNameOnly(const char* path);

class inplace_format_provider : public format_provider {
public:
  // Texts are not copied: they must outlive the record (in log statements
  // they are literals and function-local statics). Takes the local time now.
  inplace_format_provider(unsigned line, const char* file, const wchar_t* function, int32_t level,
                          const wchar_t* loggerName, int32_t loggerId, const tag_provider* tags,
                          const level_name_provider* levelNames);

  unsigned line() const override { return line_; }
  const char* file(bool nameOnly) const override;
  const wchar_t* function() const override { return function_; }
  int32_t level() const override { return level_; }
  const wchar_t* level_name() const override;
  const time_stamp& time() const override { return time_; }
  std::wstring tag(int number) const override;
  std::wstring tag(const std::wstring& name) const override;
  std::thread::id thread_id() const override { return thread_; }
  unsigned long process_id() const override;
  const wchar_t* logger_name() const override { return loggerName_; }
  int32_t logger_id() const override { return loggerId_; }
  uint64_t sequence() const override { return sequence_; }
  void set_sequence(uint64_t number) override { sequence_ = number; }

private:
  unsigned line_;
  const char* file_;
  const wchar_t* function_;
  int32_t level_;
  const wchar_t* loggerName_;
  int32_t loggerId_;
  const tag_provider* tags_;
  const level_name_provider* levelNames_;
  time_stamp time_;
  std::thread::id thread_;
  uint64_t sequence_ = 0;
};

} // namespace mlog
