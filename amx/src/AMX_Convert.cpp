#include "amx/AMX_Convert.h"

#include "mlog/Log.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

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

void Encode(std::string& out, const wchar_t* text, size_t size, bool fourByteForm) {
  out.reserve(out.size() + size);
  for (const wchar_t* end = text + size; text != end; ++text) {
    uint32_t cp = static_cast<uint32_t>(*text);
    if (cp > kMaxCodePoint)
      cp = kReplacement;
    if (cp < 0x10000)
      AppendUnit(out, cp);
    else if (fourByteForm)
      AppendFourBytes(out, cp);
    else
      AppendSurrogates(out, cp);
  }
}

std::string Encode(const std::wstring& text, bool fourByteForm) {
  std::string out;
  Encode(out, text.data(), text.size(), fourByteForm);
  return out;
}

} // namespace

std::string Wide2UTF8(const std::wstring& text) {
  return Encode(text, false);
}

void AppendUTF8(std::string& out, const wchar_t* text, size_t size) {
  Encode(out, text, size, false);
}

std::string Wide2FileName(const std::wstring& text) {
  return Encode(text, true);
}

std::wstring UTF82Wide(const std::string& text) {
  return UTF82Wide(text.data(), text.size());
}

const char* DecodeUTF8Char(const char* at, const char* endAt, uint32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  const auto* end = reinterpret_cast<const unsigned char*>(endAt);
  if (*p < 0x80) {
    cp = *p;
    return at + 1;
  }
  const size_t n = SequenceLength(*p);
  if (n > static_cast<size_t>(end - p)) {
    cp = kReplacement;
    return endAt;
  }
  cp = DecodeSequence(p, n);
  p += n;
  if (n == 3 && IsHighSurrogate(cp))
    cp = JoinLowSurrogate(cp, p, end);
  return reinterpret_cast<const char*>(p);
}

// Every step consumes at least one byte and writes one character, so the
// output never outgrows the input: one allocation, sized up front.
std::wstring UTF82Wide(const char* data, size_t size) {
  std::wstring out(size, L'\0');
  wchar_t* w = out.data();
  const char* p = data;
  const char* end = data + size;
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      *w++ = static_cast<unsigned char>(*p++);
      continue;
    }
    uint32_t cp;
    p = DecodeUTF8Char(p, end, cp);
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

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

bool IsLiteralInWord(unsigned char c) {
  return c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_';
}

// Writes the first n of the group's three bytes (n = 1, 2 or 3).
void AppendGroup(std::string& out, uint32_t group, int n) {
  out += static_cast<char>(group >> 16 & 0xFF);
  if (n > 1)
    out += static_cast<char>(group >> 8 & 0xFF);
  if (n > 2)
    out += static_cast<char>(group & 0xFF);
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

std::string EncodeWord(const std::string& charset, const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "=?" + charset + "?Q?";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsLiteralInWord(c)) {
      out += ch;
      continue;
    }
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out + "?=";
}

std::string EncodeBase64(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k)
      out += k <= n ? kBase64Alphabet[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

std::string DecodeBase64(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;
  for (const char ch : text) {
    if (ch == '\0' && count == 0)
      break;
    const int value = Base64Value(static_cast<unsigned char>(ch));
    if (value < 0)
      continue;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      AppendGroup(out, group, 3);
      group = 0;
      count = 0;
    }
  }
  if (count >= 2)
    AppendGroup(out, group << (6 * (4 - count)), count - 1);
  return out;
}

namespace {

const char kUpperHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char c) {
  out += '=';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0x0F];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool IsCrLfAt(const std::string& bytes, size_t i) {
  return i + 1 < bytes.size() && bytes[i] == '\r' && bytes[i + 1] == '\n';
}

// One line of quoted-printable without its line end; true when it ends in a
// soft break.
bool DecodeQuotedLine(const std::string& text, size_t from, size_t to, std::string& out) {
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t'))
    --to;
  for (size_t k = from; k < to; ++k) {
    if (text[k] != '=') {
      out += text[k];
      continue;
    }
    if (k + 1 == to)
      return true;
    const int high = k + 2 < to ? HexValue(text[k + 1]) : -1;
    const int low = k + 2 < to ? HexValue(text[k + 2]) : -1;
    if (high < 0 || low < 0) {
      out += '=';
      continue;
    }
    out += static_cast<char>(high << 4 | low);
    k += 2;
  }
  return false;
}

} // namespace

std::string EncodeQuotedPrintable(const std::string& bytes) {
  // One column stays free for the "=" of a soft break.
  const size_t room = 75;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (IsCrLfAt(bytes, i)) {
      out += "\r\n";
      ++i;
      column = 0;
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    const bool endsLine = i + 1 == bytes.size() || IsCrLfAt(bytes, i + 1);
    // A blank at the end of a line may be dropped on the way.
    const bool literal =
        (c >= '!' && c <= '~' && c != '=') || ((c == ' ' || c == '\t') && !endsLine);
    const size_t width = literal ? 1 : 3;
    if (column + width > room) {
      out += "=\r\n";
      column = 0;
    }
    if (literal)
      out += bytes[i];
    else
      AppendEscaped(out, c);
    column += width;
  }
  return out;
}

std::string DecodeQuotedPrintable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t from = 0; from < text.size();) {
    const size_t newline = text.find('\n', from);
    const size_t next = newline == std::string::npos ? text.size() : newline + 1;
    size_t to = newline == std::string::npos ? text.size() : newline;
    if (to > from && text[to - 1] == '\r')
      --to;
    if (!DecodeQuotedLine(text, from, to, out))
      out.append(text, to, next - to);
    from = next;
  }
  return out;
}

} // namespace Convert
} // namespace AMX
