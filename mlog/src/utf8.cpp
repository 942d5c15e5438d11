/*
 * Converts between UTF-8 and wide text one code point at a time. DecodeOne reads one sequence and
 * rejects overlong forms and values above U+10FFFF. Utf8ToWide joins a high surrogate with a
 * following low one, even when each came as its own three-byte sequence, and replaces a lone
 * surrogate. AppendUtf8 encodes each wide character in one to four bytes.
 */
#include "mlog/utf8.h"

namespace mlog {
namespace {

const wchar_t replacementChar = 0xFFFD;

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes one sequence at text[pos]; returns the code point (or U+FFFD) and
// advances pos past what it consumed (at least one byte).
char32_t DecodeOne(const unsigned char* text, std::size_t length, std::size_t& pos) {
  const unsigned char lead = text[pos];
  std::size_t extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The lead byte fixes the number of continuation bytes, its payload bits and the smallest value
  // that length may carry, so an overlong form fails the minimum test.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return replacementChar;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    // A missing or non-continuation byte ends the sequence there: the lead and the good bytes are
    // consumed, and the offending byte starts the next decode.
    if (pos + i >= length || !IsContinuation(text[pos + i])) {
      pos += i;
      return replacementChar;
    }
    value = (value << 6) | (text[pos + i] & 0x3F);
  }
  pos += extra + 1;
  if (value < minimum || value > 0x10FFFF)
    return replacementChar;
  return value;
}

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::wstring Utf8ToWide(const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::wstring result;
  result.reserve(length);
  std::size_t pos = 0;
  while (pos < length) {
    char32_t c = DecodeOne(bytes, length, pos);
    if (IsHighSurrogate(c)) {
      std::size_t next = pos;
      char32_t low = next < length ? DecodeOne(bytes, length, next) : 0;
      if (IsLowSurrogate(low)) {
        // ED A0 BD decodes to D83D and ED B8 80 to DE00, so the result is 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        pos = next;
      } else {
        // next is dropped, so the bytes after the high surrogate are decoded again as their own
        // character.
        c = replacementChar;
      }
    } else if (IsLowSurrogate(c)) {
      c = replacementChar;
    }
    result.push_back(static_cast<wchar_t>(c));
  }
  return result;
}

std::wstring Utf8ToWide(const std::string& text) {
  return Utf8ToWide(text.data(), text.size());
}

void AppendUtf8(const wchar_t* text, std::size_t length, std::string& out) {
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<char32_t>(text[i]);
    // A negative wchar_t also casts to a value above U+10FFFF and is replaced.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      c = replacementChar;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For U+00E9 these give 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(text.data(), text.size(), out);
  return out;
}

} // namespace mlog
