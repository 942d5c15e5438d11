#include "rules/SmsText.h"

#include "rules/GsmAlphabet.h"
#include "text/Utf8.h"

#include <algorithm>

namespace AMX_Gateway {

namespace {

using AMX::Convert::GsmSeptets;

const int gsmSinglePart = 160;
const int gsmPerPart = 153;
const int ucs2SinglePart = 70;
const int ucs2PerPart = 67;

int Ucs2Units(char32_t c) {
  return c > 0xFFFF ? 2 : 1;
}

// Parts when no part may end inside a character that costs two units:
// such a character starts the next part instead.
template <class Text> int PartsOf(const Text& text, int (*cost)(char32_t), int perPart) {
  int parts = 1;
  int used = 0;
  for (const auto c : text) {
    const int units = cost(static_cast<char32_t>(c));
    if (used + units > perPart) {
      ++parts;
      used = 0;
    }
    used += units;
  }
  return parts;
}

// Code points of either string type (wchar_t is 32-bit here), counted
// where they are.
template <class Text> SmsCount Count(const Text& text) {
  SmsCount count;
  count.characters = static_cast<int>(text.size());
  for (const auto c : text)
    count.utf16 += Ucs2Units(static_cast<char32_t>(c));
  if (text.empty())
    return count;
  for (const auto c : text) {
    const int septets = GsmSeptets(static_cast<char32_t>(c));
    if (septets == 0) {
      count.gsm = false;
      break;
    }
    count.units += septets;
  }
  if (count.gsm) {
    count.parts = count.units <= gsmSinglePart ? 1 : PartsOf(text, &GsmSeptets, gsmPerPart);
    return count;
  }
  count.units = count.utf16;
  count.parts = count.units <= ucs2SinglePart ? 1 : PartsOf(text, &Ucs2Units, ucs2PerPart);
  return count;
}

} // namespace

SmsCount CountSmsText(const std::u32string& text) {
  return Count(text);
}

SmsCount CountSmsText(const std::wstring& text) {
  return Count(text);
}

SmsCount CountSmsTextUtf8(const std::string& text) {
  return CountSmsText(Text::Utf8ToUtf32(text, Text::Utf8Mode::Legacy));
}

// The parts of a prefix never decrease as it grows (a non-GSM character
// only makes every later prefix dearer), so the longest fitting prefix can
// be searched for.
std::u32string CutSmsText(const std::u32string& text, int maxParts) {
  if (CountSmsText(text).parts <= maxParts)
    return text;
  size_t fits = 0;
  size_t tooMany = text.size();
  while (tooMany - fits > 1) {
    const size_t middle = fits + (tooMany - fits) / 2;
    if (CountSmsText(text.substr(0, middle)).parts <= maxParts)
      fits = middle;
    else
      tooMany = middle;
  }
  return text.substr(0, fits);
}

std::string CutSmsTextUtf8(const std::string& text, int maxParts) {
  const std::u32string cut = CutSmsText(Text::Utf8ToUtf32(text, Text::Utf8Mode::Legacy), maxParts);
  return Text::ToUtf8(cut, Text::Utf8Form::FourByte);
}

} // namespace AMX_Gateway
