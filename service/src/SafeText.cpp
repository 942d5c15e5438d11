#include "gatewayd/SafeText.h"

#include <cstdint>
#include <cstdio>

namespace gatewayd {
namespace {

// What a C0 control or DEL (and, in a word, a blank) becomes; 0: escaped.
struct Style {
  char c0 = 0;
  bool blank = false;
};

bool Reorders(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
         cp == 0x200F || cp == 0x061C || cp == 0x2028 || cp == 0x2029;
}

bool IsC1(char32_t cp) {
  return cp >= 0x80 && cp <= 0x9F;
}

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point; 0 when the bytes there are no UTF-8.
std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  char32_t min = 0;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above would exceed
  // U+10FFFF, so all of these fall into the 0 branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    min = 0x80;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    min = 0x800;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    min = 0x10000;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size())
    return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, which is below the 0x800 minimum, so the overlong form is
  // rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

void AppendAscii(std::string& out, char c, Style style) {
  const auto u = static_cast<unsigned char>(c);
  if (style.blank && c == ' ')
    out += '_';
  else if (u >= 0x20 && u != 0x7F)
    out += c;
  else if (style.c0 != 0)
    out += style.c0;
  else if (c == '\n')
    out += "\\n";
  else if (c == '\r')
    out += "\\r";
  else if (c == '\t')
    out += "\\t";
  else
    AppendEscape(out, "\\x%02X", u);
}

std::string Safe(std::string_view text, Style style) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      AppendAscii(out, text[i++], style);
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = DecodeOne(text, i, cp);
    if (len == 0) {
      // Only one byte is consumed, so a valid sequence starting at the next byte is still decoded.
      AppendEscape(out, "\\x%02X", static_cast<unsigned char>(text[i++]));
      continue;
    }
    if (IsC1(cp) || Reorders(cp))
      AppendEscape(out, "\\u%04X", static_cast<unsigned>(cp));
    else
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

} // namespace

std::string EscapedText(std::string_view text) {
  return Safe(text, {});
}

std::string LogWord(std::string_view text) {
  return text.empty() ? "-" : Safe(text, {'_', true});
}

std::string LogPhrase(std::string_view text, std::size_t maxBytes) {
  // The cut can split a UTF-8 sequence, and its trailing partial bytes then print as \xNN escapes.
  return Safe(text.substr(0, maxBytes), {' ', false});
}

} // namespace gatewayd
