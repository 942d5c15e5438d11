/*
 * Decides whether a recipient's text looks like a phone number by cleaning it to "+" and digits,
 * then checking length and "+" placement.
 */
#include "rules/MobileNumber.h"

#include "mlog/Log.h"

#include <algorithm>
#include <iterator>

namespace AMX_Sendora {

namespace {

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

std::wstring CleanNumber(const std::wstring& text) {
  std::wstring clean;
  std::copy_if(text.begin(), text.end(), std::back_inserter(clean),
               [](wchar_t c) { return c == L'+' || IsDigit(c); });
  // Applied after filtering, so a spaced "00 49 ..." also becomes "+49...".
  if (clean.compare(0, 2, L"00") == 0)
    clean.replace(0, 2, L"+");
  return clean;
}

} // namespace

bool IsLookLikeMobileNumber(const std::wstring& text) {
  const std::wstring clearNumber = CleanNumber(text);
  LOG_DEBUG(LVN(L"str", text) << LV(clearNumber));
  if (clearNumber.empty()) {
    LOG_DEBUG(L"Is empty");
    return false;
  }
  const size_t plus = clearNumber[0] == L'+' ? 1 : 0;
  // The leading "+" is added to the bound, so seven digits are needed either way; all_of rejects
  // any later "+".
  if (clearNumber.size() >= 7 + plus)
    return std::all_of(clearNumber.begin() + plus, clearNumber.end(), IsDigit);
  LOG_DEBUG(L"Too short");
  return false;
}

} // namespace AMX_Sendora
