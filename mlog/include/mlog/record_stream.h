// The wide text stream a record is written into. Each thread owns one and
// rewinds it for every record, so its buffer is allocated once; the text of
// a record runs from the start to the current position, whatever an earlier,
// longer record left behind it.
#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>

namespace mlog {

class record_stream : public std::wostream {
public:
  record_stream();
  record_stream(const record_stream&) = delete;
  record_stream& operator=(const record_stream&) = delete;

  // Position 0, no error state, fill '0', fixed, decimal, precision 2,
  // booleans as true/false.
  void reset();
  const wchar_t* data() const { return buffer_.begin(); }
  std::size_t length() const { return buffer_.size(); }
  std::wstring text() const { return std::wstring(data(), length()); }

private:
  class buffer : public std::wstringbuf {
  public:
    const wchar_t* begin() const { return pbase(); }
    std::size_t size() const { return static_cast<std::size_t>(pptr() - pbase()); }
  };
  buffer buffer_;
};

} // namespace mlog
