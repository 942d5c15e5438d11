#include "rules/GsmAlphabet.h"

#include "mlog/Log.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace AMX {
namespace Convert {

namespace {

// The default alphabet beyond printable ASCII, ascending.
constexpr uint32_t kGsmDefaultExtra[] = {
    0x000A, 0x000D, 0x00A1, 0x00A3, 0x00A4, 0x00A5, 0x00A7, 0x00BF, 0x00C4, 0x00C5, 0x00C6,
    0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00D8, 0x00DC, 0x00DF, 0x00E0, 0x00E4, 0x00E5, 0x00E6,
    0x00E8, 0x00E9, 0x00EC, 0x00F1, 0x00F2, 0x00F6, 0x00F8, 0x00F9, 0x00FC, 0x0393, 0x0394,
    0x0398, 0x039B, 0x039E, 0x03A0, 0x03A3, 0x03A6, 0x03A8, 0x03A9};

// The extension table: two septets each.
constexpr uint32_t kGsmExtension[] = {0x000C, '[', '\\', ']', '^', '{', '|', '}', '~', 0x20AC};

// The program's GSM test takes the escape code as a character of the
// alphabet (a text with one needs no Unicode name in a mail header); the
// SMS counter does not.
bool IsGsmCharacter(wchar_t c) {
  return GsmSeptets(static_cast<char32_t>(c)) > 0 || c == 0x1B;
}

} // namespace

int GsmSeptets(char32_t c) {
  const auto unit = static_cast<uint32_t>(c);
  if (std::find(std::begin(kGsmExtension), std::end(kGsmExtension), unit) !=
      std::end(kGsmExtension))
    return 2;
  if (unit >= 0x20 && unit <= 0x7E)
    return unit == 0x60 ? 0 : 1;
  return std::binary_search(std::begin(kGsmDefaultExtra), std::end(kGsmDefaultExtra), unit) ? 1 : 0;
}

bool IsContainAnyNonGSMCharacter(const std::wstring& text) {
  const auto found = std::find_if_not(text.begin(), text.end(), IsGsmCharacter);
  const bool retVal = found != text.end();
  const size_t pos =
      retVal ? static_cast<size_t>(found - text.begin()) : std::numeric_limits<size_t>::max();
  LOG_TRACE(LVN(L"str", text) << LV(retVal) << LV(pos));
  return retVal;
}

} // namespace Convert
} // namespace AMX
