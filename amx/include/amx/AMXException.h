// The program's one exception type: a text ready to show to the user and a
// code (-1, or the operating system's error number behind the failure).
// The code that raises it has logged the same text at ERROR just before:
// AMX_RAISE_LOGGED does both in one step.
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

namespace AMX {

// Logs text at ERROR through the program's logger, then throws
// CAMXException(text, code). The record names the caller's file, line and
// function, which AMX_RAISE_LOGGED fills in; call it through the macro.
[[noreturn]] void RaiseLogged(const std::wstring& text, int code, const char* file, unsigned line,
                              const char* prettyFunction);

} // namespace AMX

//   AMX_RAISE_LOGGED(L"Can't read " + name, -1);
//     => ERROR record "Can't read ..." from the calling function, then
//        CAMXException(L"Can't read ...", -1)
#define AMX_RAISE_LOGGED(text, code)                                                               \
  ::AMX::RaiseLogged((text), (code), __FILE__, __LINE__, __PRETTY_FUNCTION__)
