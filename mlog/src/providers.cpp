/*
 * Implements the stock providers a record reads from: level names, tag maps shared under a
 * reader-writer lock, and the in-place record attributes. An inplace_format_provider is built
 * together with the record and takes the time and the calling thread at that moment, not when a
 * sink writes. Null file, function and logger-name texts are replaced with empty ones, so the
 * printers never meet a null pointer.
 */
#include "mlog/format_provider.h"
#include "mlog/level.h"
#include "mlog/tags.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace mlog {

const wchar_t* default_level_name_provider::name(int32_t level) const {
  static const wchar_t* const names[] = {L"NONE", L"CRITICAL", L"ERROR", L"WARN",
                                         L"INFO", L"DEBUG",    L"TRACE"};
  // Levels outside the table get "UNKNOWN"; the rest index it directly, so the table's order
  // follows the level numbers from lvl_none to lvl_trace.
  if (level < lvl_none || level > lvl_trace)
    return L"UNKNOWN";
  return names[level];
}

namespace {

// Returns a copy, so the caller keeps its text after the reader lock is released.
template <class Map, class Key> std::wstring Find(const Map& tags, const Key& key) {
  auto found = tags.find(key);
  return found == tags.end() ? std::wstring() : found->second;
}

time_stamp Now() {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  time_stamp stamp;
  // Whole milliseconds since the epoch are split in two: 1234567 ms gives 1234 seconds and 567
  // milliseconds.
  stamp.seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
  stamp.milliseconds = static_cast<unsigned>(sinceEpoch.count() % 1000);
  // localtime_r fills the caller's struct, so threads stamping records at the same time share no
  // result.
  localtime_r(&stamp.seconds, &stamp.local);
  return stamp;
}

} // namespace

std::wstring default_tag_provider::tag(int number) const {
  std::shared_lock<std::shared_mutex> lock(lock_);
  return Find(numbered_, number);
}

std::wstring default_tag_provider::tag(const std::wstring& name) const {
  std::shared_lock<std::shared_mutex> lock(lock_);
  return Find(named_, name);
}

void default_tag_provider::set_tag(int number, const std::wstring& text) {
  std::unique_lock<std::shared_mutex> lock(lock_);
  numbered_[number] = text;
}

void default_tag_provider::set_tag(const std::wstring& name, const std::wstring& text) {
  std::unique_lock<std::shared_mutex> lock(lock_);
  named_[name] = text;
}

// Returns the text after the last '/' or '\\': "src\\net/a.cpp" gives "a.cpp", a path without a
// separator comes back whole, and one ending in a separator gives the empty text.
const char* FileNameOnly(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\')
      name = p + 1;
  }
  return name;
}

inplace_format_provider::inplace_format_provider(unsigned line, const char* file,
                                                 const wchar_t* function, int32_t level,
                                                 const wchar_t* loggerName, int32_t loggerId,
                                                 const tag_provider* tags,
                                                 const level_name_provider* levelNames)
    : line_(line), file_(file ? file : ""), function_(function ? function : L""), level_(level),
      loggerName_(loggerName ? loggerName : L""), loggerId_(loggerId), tags_(tags),
      levelNames_(levelNames), time_(Now()), thread_(std::this_thread::get_id()) {}

const char* inplace_format_provider::file(bool nameOnly) const {
  return nameOnly ? FileNameOnly(file_) : file_;
}

const wchar_t* inplace_format_provider::level_name() const {
  return levelNames_ ? levelNames_->name(level_) : L"";
}

std::wstring inplace_format_provider::tag(int number) const {
  return tags_ ? tags_->tag(number) : std::wstring();
}

std::wstring inplace_format_provider::tag(const std::wstring& name) const {
  return tags_ ? tags_->tag(name) : std::wstring();
}

unsigned long inplace_format_provider::process_id() const {
  return static_cast<unsigned long>(::getpid());
}

} // namespace mlog
