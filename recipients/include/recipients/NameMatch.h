// Names are compared as the rest of the program compares them: A-Z without
// regard to case, every other character as it is.
#pragma once

#include <string>

inline std::wstring LowerAZ(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}
