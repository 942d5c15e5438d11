// The program's one exception type: a text ready to show to the user and a
// code (-1, or the operating system's error number behind the failure).
// The code that raises it has logged the same text at ERROR just before.
#pragma once

#include <string>

class CAMXException {
public:
  explicit CAMXException(std::wstring text, int code = -1) : text_(std::move(text)), code_(code) {}
  virtual ~CAMXException() = default;

  virtual const wchar_t* what() const { return text_.c_str(); }
  const std::wstring& text() const { return text_; }
  int code() const { return code_; }

private:
  std::wstring text_;
  int code_;
};
