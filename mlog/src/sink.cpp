/*
 * Implements the locked template of sink and the debug sink. log takes the mutex, drops the record
 * when the sink is disabled, then runs prepare and write. write turns the layout into prefix and
 * suffix text placed around the message.
 */
#include "mlog/sink.h"
#include "text/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace mlog {

sink::sink() {
  prefix_.reset();
  suffix_.reset();
}

void sink::log(const record_stream& message, format_provider& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_)
    return;
  prepare();
  write(message, record);
}

void sink::set_format(const format& layout) {
  // The copy is made before locking, so records wait only for the pointer swap.
  auto copy = std::make_shared<const format>(layout);
  std::lock_guard<std::mutex> lock(mutex_);
  layout_ = std::move(copy);
}

bool sink::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

// Each sink counts on its own from 1 and carries into the high half: low 0xFFFFFFFF returns
// 0xFFFFFFFF, then low wraps to 0 and high becomes 1, so the next number is 0x100000000.
uint64_t sink::NextSequence() {
  const uint64_t number = (static_cast<uint64_t>(sequenceHigh_) << 32) | sequenceLow_;
  if (sequenceLow_ == std::numeric_limits<uint32_t>::max())
    ++sequenceHigh_;
  ++sequenceLow_;
  return number;
}

void sink::write(const record_stream& message, format_provider& record) {
  record.set_sequence(NextSequence());
  // Without a layout only the message text is output.
  if (layout_) {
    prefix_.reset();
    layout_->print_prefix(record, prefix_);
    output(prefix_.data(), prefix_.length());
  }
  output(message.data(), message.length());
  if (layout_) {
    suffix_.reset();
    layout_->print_suffix(record, suffix_);
    output(suffix_.data(), suffix_.length());
  }
}

void sink::set_locale(const std::locale& locale) {
  std::lock_guard<std::mutex> lock(mutex_);
  prefix_.imbue(locale);
  suffix_.imbue(locale);
}

void sink::enable(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = on;
}

void ms_debug_sink::output(const wchar_t* text, std::size_t length) {
  work_.assign(text, length);
  work_.erase(std::remove(work_.begin(), work_.end(), L'\0'), work_.end());
  bytes_.clear();
  Text::AppendUtf8(bytes_, work_.data(), work_.size(), Text::Utf8Form::WellFormed);
  std::fwrite(bytes_.data(), 1, bytes_.size(), stderr);
}

} // namespace mlog
