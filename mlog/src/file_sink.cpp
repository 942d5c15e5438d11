#include "mlog/sink.h"
#include "text/Utf8.h"

#include <fcntl.h>
#include <unistd.h>

namespace mlog {
namespace {
const char logExtension[] = ".log";
}

void file_sink::set_file_name(const std::string& baseName) {
  std::lock_guard<std::mutex> lock(mutex());
  const bool nameChanged = baseName != baseName_;
  const bool extensionChanged = extension_ != logExtension;
  if (!nameChanged && !extensionChanged)
    return;
  baseName_ = baseName;
  extension_ = logExtension;
  Close();
  Open();
}

void file_sink::enable(bool on) {
  std::lock_guard<std::mutex> lock(mutex());
  enabled_ = on;
  if (!on)
    Close();
}

void file_sink::prepare() {
  if (file_.is_open() && rotation::due(openedAt_))
    Close();
  if (!file_.is_open())
    Open();
}

void file_sink::output(const wchar_t* text, std::size_t length) {
  if (!file_.is_open())
    return;
  bytes_.clear();
  Text::AppendUtf8(bytes_, text, length, Text::Utf8Form::WellFormed);
  file_.clear(); // a failed write (disk full) must not silence later records
  file_.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  file_.flush();
}

// Appends to an existing file, creates a missing one. On Linux the UTF-8
// name is the file system's own form.
void file_sink::Open() {
  if (baseName_.empty())
    return;
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &openedAt_);
  file_.clear();
  const std::string path = filename::path(baseName_, extension_);
  // Records hold numbers, addresses and message texts: a new log is the
  // user's alone. An existing file keeps the mode it has.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  file_.open(path, std::ios::out | std::ios::app | std::ios::binary);
}

void file_sink::Close() {
  if (file_.is_open())
    file_.close();
  file_.clear();
}

} // namespace mlog
