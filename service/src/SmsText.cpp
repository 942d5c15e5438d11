/*
 * Works out how a UTF-8 text would be sent as SMS. The text is decoded to code points, then tried
 * against the GSM 7-bit default alphabet, where extension characters take two septets. If any
 * character falls outside that alphabet, the whole text is counted as UCS-2 in UTF-16 units. A
 * text within the single-part limit (160 septets or 70 units) is one part. A longer one is split
 * greedily into parts of 153 or 67 without splitting a character.
 */
#include "gatewayd/SmsText.h"

#include <vector>

namespace gatewayd {
namespace {

// The multi-part limits are smaller than the single-part ones, which leaves room for the header
// that joins the parts.
constexpr std::size_t kGsmSinglePart = 160;
constexpr std::size_t kGsmMultiPart = 153;
constexpr std::size_t kUcs2SinglePart = 70;
constexpr std::size_t kUcs2MultiPart = 67;

// Non-ASCII characters of the default alphabet.
constexpr char32_t kGsmLatinGreek[] = {
    0x00A1, 0x00A3, 0x00A4, 0x00A5, 0x00A7, 0x00BF, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C9, 0x00D1, 0x00D6, 0x00D8, 0x00DC, 0x00DF, 0x00E0, 0x00E4, 0x00E5, 0x00E6,
    0x00E8, 0x00E9, 0x00EC, 0x00F1, 0x00F2, 0x00F6, 0x00F8, 0x00F9, 0x00FC, 0x0393,
    0x0394, 0x0398, 0x039B, 0x039E, 0x03A0, 0x03A3, 0x03A6, 0x03A8, 0x03A9};

bool IsGsmExtension(char32_t c) {
  switch (c) {
  case U'^':
  case U'{':
  case U'}':
  case U'\\':
  case U'[':
  case U'~':
  case U']':
  case U'|':
  case 0x20AC:
  case 0x000C: return true;
  default: return false;
  }
}

// The escape code 0x1B is left out on purpose: a lone one in a text would
// change the meaning of the septet after it.
bool IsGsmDefault(char32_t c) {
  if (c == U'\n' || c == U'\r')
    return true;
  // The backtick is the one printable ASCII character outside the default alphabet.
  if (c >= 0x20 && c <= 0x7E)
    return c != U'`';
  for (char32_t g : kGsmLatinGreek)
    if (g == c)
      return true;
  return false;
}

// Greedy split: a character that does not fit into the current part starts
// the next one whole.
std::size_t CountParts(const std::vector<int>& widths, std::size_t total, std::size_t single,
                       std::size_t multi) {
  if (total == 0)
    return 0;
  // For example, 160 septets give 1 part, while 161 go through the split below.
  if (total <= single)
    return 1;
  std::size_t parts = 1, used = 0;
  for (int w : widths) {
    // A two-septet character never straddles parts. For example, with 152 septets used, a '€'
    // starts the next part, so extension characters can add a part earlier than total divided by
    // 153 suggests.
    if (used + w > multi) {
      ++parts;
      used = 0;
    }
    used += w;
  }
  return parts;
}

int Utf8Length(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

} // namespace

int GsmSeptets(char32_t c) {
  if (IsGsmExtension(c))
    return 2;
  return IsGsmDefault(c) ? 1 : 0;
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const int len = Utf8Length(lead);
    // When len is 0, c is computed but ok is false below, so the byte becomes U+FFFD.
    char32_t c = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      c = (c << 6) | (b & 0x3F);
    }
    // Overlong three/four-byte forms, surrogates and values past U+10FFFF.
    ok = ok && !(len == 3 && c < 0x800) && !(len == 4 && (c < 0x10000 || c > 0x10FFFF)) &&
         !(c >= 0xD800 && c <= 0xDFFF);
    out.push_back(ok ? c : 0xFFFD);
    // A malformed sequence consumes only its lead byte and yields one U+FFFD.
    i += ok ? len : 1;
  }
  return out;
}

SmsTextInfo CountSmsText(std::string_view utf8) {
  const std::u32string chars = DecodeUtf8(utf8);
  std::vector<int> widths;
  widths.reserve(chars.size());
  std::size_t septets = 0;
  bool gsm = true;
  for (char32_t c : chars) {
    const int w = GsmSeptets(c);
    // One character outside both GSM tables makes the whole text UCS-2.
    if (w == 0) {
      gsm = false;
      break;
    }
    widths.push_back(w);
    septets += w;
  }
  if (gsm)
    return {SmsCoding::Gsm7, septets, CountParts(widths, septets, kGsmSinglePart, kGsmMultiPart)};

  widths.clear();
  std::size_t units = 0;
  for (char32_t c : chars) {
    // A code point above U+FFFF needs a surrogate pair, so an emoji counts as 2 units.
    const int w = c > 0xFFFF ? 2 : 1;
    widths.push_back(w);
    units += w;
  }
  return {SmsCoding::Ucs2, units, CountParts(widths, units, kUcs2SinglePart, kUcs2MultiPart)};
}

} // namespace gatewayd
