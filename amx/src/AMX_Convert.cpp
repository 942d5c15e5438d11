#include "amx/AMX_Convert.h"

#include <cstdint>

namespace AMX {
namespace Convert {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool IsHighSurrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A stray byte keeps its value in the low byte with the high byte set, as the
// 16-bit program did; we stop at 16 bits so the result stays inside the BMP.
wchar_t SignExtend16(unsigned char byte) {
  return static_cast<wchar_t>(byte < 0x80 ? byte : 0xFF00u | byte);
}

size_t SequenceLength(unsigned char lead) {
  if ((lead & 0xFC) == 0xFC)
    return 6;
  if ((lead & 0xF8) == 0xF8)
    return 5;
  if ((lead & 0xF0) == 0xF0)
    return 4;
  if ((lead & 0xE0) == 0xE0)
    return 3;
  if ((lead & 0xC0) == 0xC0)
    return 2;
  return 1;
}

uint32_t DecodeThree(const unsigned char* p) {
  return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
}

uint32_t DecodeFour(const unsigned char* p) {
  const uint32_t cp =
      (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  return cp > kMaxCodePoint ? kReplacement : cp;
}

// All n bytes of the sequence are present.
uint32_t DecodeSequence(const unsigned char* p, size_t n) {
  switch (n) {
  case 1: return static_cast<uint32_t>(SignExtend16(p[0]));
  case 2: return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  case 4: return DecodeFour(p);
  default: // 3, and the old 5 and 6 byte forms, which keep only their last three bytes
    return DecodeThree(p + n - 3);
  }
}

// After a high surrogate: joins the low surrogate that follows as its own
// three-byte sequence, and moves p past it.
uint32_t JoinLowSurrogate(uint32_t high, const unsigned char*& p, const unsigned char* end) {
  if (end - p < 3 || SequenceLength(*p) != 3)
    return high;
  const uint32_t low = DecodeThree(p);
  if (!IsLowSurrogate(low))
    return high;
  p += 3;
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

void AppendUnit(std::string& out, uint32_t unit) {
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | unit >> 6);
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | unit >> 12);
    out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

void AppendFourBytes(std::string& out, uint32_t cp) {
  out += static_cast<char>(0xF0 | cp >> 18);
  out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

void AppendSurrogates(std::string& out, uint32_t cp) {
  cp -= 0x10000;
  AppendUnit(out, 0xD800 + (cp >> 10));
  AppendUnit(out, 0xDC00 + (cp & 0x3FF));
}

std::string Encode(const std::wstring& text, bool fourByteForm) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    uint32_t cp = static_cast<uint32_t>(c);
    if (cp > kMaxCodePoint)
      cp = kReplacement;
    if (cp < 0x10000)
      AppendUnit(out, cp);
    else if (fourByteForm)
      AppendFourBytes(out, cp);
    else
      AppendSurrogates(out, cp);
  }
  return out;
}

} // namespace

std::string Wide2UTF8(const std::wstring& text) {
  return Encode(text, false);
}

std::string Wide2FileName(const std::wstring& text) {
  return Encode(text, true);
}

std::wstring UTF82Wide(const std::string& text) {
  return UTF82Wide(text.data(), text.size());
}

// Every step consumes at least one byte and writes one character, so the
// output never outgrows the input: one allocation, sized up front.
std::wstring UTF82Wide(const char* data, size_t size) {
  std::wstring out(size, L'\0');
  wchar_t* w = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* end = p + size;
  while (p < end) {
    if (*p < 0x80) {
      *w++ = *p++;
      continue;
    }
    const size_t n = SequenceLength(*p);
    if (n > static_cast<size_t>(end - p)) {
      *w++ = static_cast<wchar_t>(kReplacement);
      break;
    }
    uint32_t cp = DecodeSequence(p, n);
    p += n;
    if (n == 3 && IsHighSurrogate(cp))
      cp = JoinLowSurrogate(cp, p, end);
    *w++ = static_cast<wchar_t>(cp);
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return out;
}

std::wstring Narrow2Wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char c : text)
    out += SignExtend16(static_cast<unsigned char>(c));
  return out;
}

std::string Wide2Narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text)
    out += static_cast<char>(static_cast<uint32_t>(c) & 0xFF);
  return out;
}

} // namespace Convert
} // namespace AMX
