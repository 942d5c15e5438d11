// Text helpers of the recipients field shared by its keys and its
// resolution.
#pragma once

#include "text/Trim.h"

#include <string>

// A recipient as typed, without the blanks around it (a paste may bring
// any white space).
inline std::wstring Trimmed(const std::wstring& text) {
  return std::wstring(Text::Trim(text, Text::kWideWhiteSpace));
}
