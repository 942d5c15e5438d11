#include "text/Utf8.h"

#include <cstdint>

namespace Text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

using Byte = unsigned char;

bool IsContinuation(Byte byte) {
  return (byte & 0xC0) == 0x80;
}
bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}
bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}
char32_t JoinSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Length, payload bits of the lead byte and smallest value of a standard
// sequence; length 0 for a byte that starts none.
struct Lead {
  std::size_t length = 0;
  char32_t value = 0;
  char32_t lowest = 0;
};

Lead StandardLead(Byte lead) {
  if ((lead & 0xE0) == 0xC0)
    return {2, lead & 0x1Fu, 0x80};
  if ((lead & 0xF0) == 0xE0)
    return {3, lead & 0x0Fu, 0x800};
  if ((lead & 0xF8) == 0xF0)
    return {4, lead & 0x07u, 0x10000};
  return {};
}

// --- Strict: one well-formed character, or U+FFFD for one byte -------------

const Byte* DecodeStrict(const Byte* p, const Byte* end, char32_t& cp) {
  Lead lead = StandardLead(*p);
  bool ok = lead.length != 0 && lead.length <= static_cast<std::size_t>(end - p);
  for (std::size_t k = 1; ok && k < lead.length; ++k) {
    ok = IsContinuation(p[k]);
    lead.value = lead.value << 6 | (p[k] & 0x3Fu);
  }
  ok = ok && lead.value >= lead.lowest && lead.value <= kMaxCodePoint && !IsSurrogate(lead.value);
  cp = ok ? lead.value : kReplacement;
  return p + (ok ? lead.length : 1);
}

// --- Lenient: one sequence, a malformed one as a whole becomes U+FFFD -------

// A sequence broken by a byte that does not continue it ends before that
// byte; surrogates are handed on for the caller to pair.
const Byte* DecodeLenientSequence(const Byte* p, const Byte* end, char32_t& cp) {
  Lead lead = StandardLead(*p);
  if (lead.length == 0) {
    cp = kReplacement;
    return p + 1;
  }
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (p + k >= end || !IsContinuation(p[k])) {
      cp = kReplacement;
      return p + k;
    }
    lead.value = lead.value << 6 | (p[k] & 0x3Fu);
  }
  cp = lead.value < lead.lowest || lead.value > kMaxCodePoint ? kReplacement : lead.value;
  return p + lead.length;
}

const Byte* DecodeLenient(const Byte* p, const Byte* end, char32_t& cp) {
  p = DecodeLenientSequence(p, end, cp);
  if (IsLowSurrogate(cp)) {
    cp = kReplacement;
  } else if (IsHighSurrogate(cp)) {
    char32_t low = 0;
    const Byte* next = p < end ? DecodeLenientSequence(p, end, low) : p;
    const bool paired = IsLowSurrogate(low);
    cp = paired ? JoinSurrogates(cp, low) : kReplacement;
    p = paired ? next : p;
  }
  return p;
}

// --- Legacy: the lead byte alone decides ------------------------------------

// A stray byte keeps its value in the low byte with the high byte set, as the
// 16-bit program did; we stop at 16 bits so the result stays inside the BMP.
char32_t SignExtend16(Byte byte) {
  return byte < 0x80 ? byte : 0xFF00u | byte;
}

std::size_t LegacyLength(Byte lead) {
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

char32_t DecodeThree(const Byte* p) {
  return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
}

char32_t DecodeFour(const Byte* p) {
  const char32_t cp =
      (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  return cp > kMaxCodePoint ? kReplacement : cp;
}

// All n bytes of the sequence are present.
char32_t DecodeLegacySequence(const Byte* p, std::size_t n) {
  switch (n) {
  case 1: return SignExtend16(p[0]);
  case 2: return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  case 4: return DecodeFour(p);
  default: // 3, and the old 5 and 6 byte forms, which keep only their last three bytes
    return DecodeThree(p + n - 3);
  }
}

// After a high surrogate: joins the low surrogate that follows as its own
// three-byte sequence, and moves p past it.
char32_t JoinLowSurrogate(char32_t high, const Byte*& p, const Byte* end) {
  if (end - p < 3 || LegacyLength(*p) != 3)
    return high;
  const char32_t low = DecodeThree(p);
  if (!IsLowSurrogate(low))
    return high;
  p += 3;
  return JoinSurrogates(high, low);
}

const Byte* DecodeLegacy(const Byte* p, const Byte* end, char32_t& cp) {
  const std::size_t n = LegacyLength(*p);
  if (n > static_cast<std::size_t>(end - p)) {
    cp = kReplacement;
    return end;
  }
  cp = DecodeLegacySequence(p, n);
  p += n;
  if (n == 3 && IsHighSurrogate(cp))
    cp = JoinLowSurrogate(cp, p, end);
  return p;
}

// Every step consumes at least one byte and gives one character, so the
// output never outgrows the input: one allocation, sized up front.
template <class String> String Decode(std::string_view bytes, Utf8Mode mode) {
  String out(bytes.size(), 0);
  auto* w = out.data();
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (static_cast<Byte>(*p) < 0x80) {
      *w++ = static_cast<Byte>(*p++);
      continue;
    }
    char32_t cp;
    p = DecodeUtf8Char(p, end, cp, mode);
    *w++ = static_cast<typename String::value_type>(cp);
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

// --- Writing ------------------------------------------------------------------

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

void AppendCodePoint(std::string& out, uint32_t cp, Utf8Form form) {
  if (cp > kMaxCodePoint || (form == Utf8Form::WellFormed && IsSurrogate(cp)))
    cp = kReplacement;
  if (cp < 0x10000)
    AppendUnit(out, cp);
  else if (form == Utf8Form::SurrogatePairs)
    AppendSurrogates(out, cp);
  else
    AppendFourBytes(out, cp);
}

template <class Char>
void Encode(std::string& out, const Char* text, std::size_t size, Utf8Form form) {
  out.reserve(out.size() + size);
  for (const Char* end = text + size; text != end; ++text)
    AppendCodePoint(out, static_cast<uint32_t>(*text), form);
}

} // namespace

const char* DecodeUtf8Char(const char* at, const char* endAt, char32_t& cp, Utf8Mode mode) {
  const auto* p = reinterpret_cast<const Byte*>(at);
  const auto* end = reinterpret_cast<const Byte*>(endAt);
  if (*p < 0x80) {
    cp = *p;
    return at + 1;
  }
  switch (mode) {
  case Utf8Mode::Strict: p = DecodeStrict(p, end, cp); break;
  case Utf8Mode::Lenient: p = DecodeLenient(p, end, cp); break;
  case Utf8Mode::Legacy: p = DecodeLegacy(p, end, cp); break;
  }
  return reinterpret_cast<const char*>(p);
}

std::wstring Utf8ToWide(std::string_view bytes, Utf8Mode mode) {
  return Decode<std::wstring>(bytes, mode);
}

std::u32string Utf8ToUtf32(std::string_view bytes, Utf8Mode mode) {
  return Decode<std::u32string>(bytes, mode);
}

void AppendUtf8(std::string& out, const wchar_t* text, std::size_t size, Utf8Form form) {
  Encode(out, text, size, form);
}

void AppendUtf8(std::string& out, const char32_t* text, std::size_t size, Utf8Form form) {
  Encode(out, text, size, form);
}

std::string ToUtf8(std::wstring_view text, Utf8Form form) {
  std::string out;
  Encode(out, text.data(), text.size(), form);
  return out;
}

std::string ToUtf8(std::u32string_view text, Utf8Form form) {
  std::string out;
  Encode(out, text.data(), text.size(), form);
  return out;
}

std::size_t Utf8Boundary(std::string_view bytes, std::size_t limit) {
  if (limit >= bytes.size())
    return bytes.size();
  while (limit > 0 && IsContinuation(static_cast<Byte>(bytes[limit])))
    --limit;
  return limit;
}

} // namespace Text
