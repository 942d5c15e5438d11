#include "mlog/module_logger.h"

#include <mutex>
#include <stdexcept>

namespace mlog {

module_logger::module_logger(std::wstring name, int32_t id)
    : locale_(std::locale::classic()), name_(std::move(name)), id_(id) {}

void module_logger::write(const record_stream& stream, format_provider& attributes) {
  for (const auto& target : sinks_)
    target->log(stream, attributes);
}

std::shared_ptr<record_stream> module_logger::thread_stream() {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::shared_lock<std::shared_mutex> lock(threadsLock_);
    auto found = threads_.find(self);
    if (found != threads_.end())
      return found->second;
  }
  auto stream = std::make_shared<record_stream>();
  std::unique_lock<std::shared_mutex> lock(threadsLock_);
  stream->imbue(locale_);
  return threads_.emplace(self, std::move(stream)).first->second;
}

// Sinks and locale are read without a lock while records are written, so
// they may only change while no thread can write yet. The exclusive lock
// orders the change before any thread's first record stream.
void module_logger::CheckSetupAllowed() const {
  if (!threads_.empty())
    throw std::logic_error(
        "setup functions must be called before a thread has made an attempt to write a log "
        "message");
}

void module_logger::add_sink(std::shared_ptr<sink> target) {
  std::unique_lock<std::shared_mutex> lock(threadsLock_);
  CheckSetupAllowed();
  sinks_.push_back(std::move(target));
}

void module_logger::set_locale(const std::locale& locale) {
  std::unique_lock<std::shared_mutex> lock(threadsLock_);
  CheckSetupAllowed();
  locale_ = locale;
  for (const auto& target : sinks_)
    target->set_locale(locale);
}

record::record(module_logger_itf& logger, int32_t level, const char* file, unsigned line,
               const wchar_t* function)
    : logger_(logger), stream_(logger.thread_stream()),
      attributes_(line, file, function, level, logger.name(), logger.id(), &logger.tags(),
                  &logger.level_names()) {
  stream_->reset();
}

void record::commit() noexcept {
  try {
    logger_.write(*stream_, attributes_);
  } catch (...) {
    // Logging never disturbs the program it watches.
  }
}

} // namespace mlog
