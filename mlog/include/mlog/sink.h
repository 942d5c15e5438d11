// Sinks: where finished records go.
//
// sink is a template method: the public operations take the sink's own
// mutex and call the protected hooks, so a sink writer never deals with
// locking. One record (prefix, message, suffix) is written under one hold
// of the mutex, so records of different threads never interleave within a
// sink. All public operations are safe on any thread.
#pragma once

#include "mlog/format.h"
#include "mlog/record_stream.h"

#include <cstdint>
#include <ctime>
#include <fstream>
#include <locale>
#include <memory>
#include <mutex>
#include <string>

namespace mlog {

class sink {
public:
  sink();
  sink(const sink&) = delete;
  sink& operator=(const sink&) = delete;

  // Virtual operations keep a fixed order: destructor, write, set_locale,
  // prepare, enable, output.
  virtual ~sink() = default;

  // Called by the logger: prepares the sink and writes the record when the
  // sink is enabled. The record takes the sink's next sequence number.
  void log(const record_stream& message, format_provider& record);
  // Keeps a copy of the layout; without one the sink writes bare messages.
  void set_format(const format& layout);
  bool enabled() const;

protected:
  // Under the mutex: numbers the record and outputs prefix, message and
  // suffix as three pieces.
  virtual void write(const record_stream& message, format_provider& record);

public:
  virtual void set_locale(const std::locale& locale);

protected:
  // Under the mutex, before each record of an enabled sink.
  virtual void prepare() {}

public:
  virtual void enable(bool on);

protected:
  // One piece of text: the prefix, the message or the suffix of a record.
  virtual void output(const wchar_t* text, std::size_t length) = 0;

  // For derived operations that change state under the same lock.
  std::mutex& mutex() { return mutex_; }
  bool enabled_ = true; // guarded by the mutex

private:
  uint64_t NextSequence();

  mutable std::mutex mutex_;
  std::shared_ptr<const format> layout_;
  record_stream prefix_;
  record_stream suffix_;
  uint32_t sequenceLow_ = 1;
  uint32_t sequenceHigh_ = 0;
};

// Writes to standard error (the debugger output of this platform), embedded
// NUL characters removed, as UTF-8.
class ms_debug_sink : public sink {
protected:
  void output(const wchar_t* text, std::size_t length) override;

private:
  std::wstring work_;
  std::string bytes_;
};

// The log file keeps one name for its lifetime; it is never rotated.
struct const_rotation {
  static bool due(const std::tm& /*openedAt*/) { return false; }
};

// "logs/sms" => "logs/sms.log"; "x.log" => "x.log.log".
struct const_filename {
  static std::string path(const std::string& base, const std::string& extension) {
    return base + extension;
  }
};

// Appends UTF-8 lines (no byte-order mark) to <base name>.log. The file is
// opened on the first record after enabling or renaming and stays open;
// every piece is flushed at once, so a crash loses no written record. A file
// that cannot be opened is ignored: its records are dropped.
class file_sink : public sink {
public:
  using rotation = const_rotation;
  using filename = const_filename;

  // baseName is UTF-8. Closes and reopens the file when the name changes.
  void set_file_name(const std::string& baseName);
  // Switching off closes the file.
  void enable(bool on) override;
  bool is_open() const { return file_.is_open(); }

protected:
  void prepare() override;
  void output(const wchar_t* text, std::size_t length) override;

private:
  void Open();
  void Close();

  std::string baseName_;
  std::string extension_;
  std::ofstream file_;
  std::tm openedAt_{};
  std::string bytes_;
};

} // namespace mlog
