// Helpers shared by the logging tests: line splitting, open descriptors and
// a sink that keeps every piece it receives. Scratch folders and file
// reading come from TestSupport.h.
#pragma once

#include "mlog/mlog.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mlog_test {

inline std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
       start = end + separator.size())
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// Lines of a log file; every line must end with CRLF, so the text after the
// last one is empty.
inline std::vector<std::string> Lines(const std::string& text) {
  auto lines = Split(text, "\r\n");
  if (!lines.back().empty())
    lines.push_back("<unterminated>");
  lines.pop_back();
  return lines;
}

// How many descriptors of this process refer to path.
inline int OpenDescriptorsTo(const std::string& path) {
  const auto target = std::filesystem::canonical(path);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto link = std::filesystem::read_symlink(entry.path(), error);
    if (!error && link == target)
      ++count;
  }
  return count;
}

// One record the way a log statement writes it.
inline void Write(mlog::module_logger_itf& logger, int32_t level, const std::wstring& message,
                  const wchar_t* function = L"Tests::Write") {
  mlog::record entry(logger, level, "src/tests/Writer.cpp", 42, function);
  entry.stream() << message;
  entry.commit();
}

// Keeps each piece output receives, so tests see how a record was split.
class piece_sink : public mlog::sink {
public:
  std::vector<std::wstring> pieces_;
  std::vector<uint64_t> sequences_;

protected:
  void write(const mlog::record_stream& message, mlog::format_provider& record) override {
    mlog::sink::write(message, record);
    sequences_.push_back(record.sequence());
  }
  void output(const wchar_t* text, std::size_t length) override {
    pieces_.emplace_back(text, length);
  }
};

} // namespace mlog_test
