#include "amx/AMX_Convert.h"

#include "mlog/Log.h"
#include "text/Hex.h"
#include "text/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace AMX {
namespace Convert {

namespace {

using Text::Utf8Form;
using Text::Utf8Mode;

// A byte keeps its value in the low byte with the high byte set, as the
// 16-bit program did (and as Utf8Mode::Legacy reads a stray byte).
wchar_t SignExtend16(unsigned char byte) {
  return static_cast<wchar_t>(byte < 0x80 ? byte : 0xFF00u | byte);
}

} // namespace

std::string Wide2UTF8(const std::wstring& text) {
  return Text::ToUtf8(text, Utf8Form::SurrogatePairs);
}

std::string Wide2FileName(const std::wstring& text) {
  return Text::ToUtf8(text, Utf8Form::FourByte);
}

std::wstring UTF82Wide(const std::string& text) {
  return Text::Utf8ToWide(text, Utf8Mode::Legacy);
}

std::wstring UTF82Wide(const char* data, size_t size) {
  return Text::Utf8ToWide(std::string_view(data, size), Utf8Mode::Legacy);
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

bool IsLiteralInWord(unsigned char c) {
  return c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_';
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
  std::string out = "=?" + charset + "?Q?";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsLiteralInWord(c)) {
      out += ch;
      continue;
    }
    out += '=';
    Text::AppendHex(out, c, Text::HexCase::Upper);
  }
  return out + "?=";
}

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  out += '=';
  Text::AppendHex(out, c, Text::HexCase::Upper);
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
    const int high = k + 2 < to ? Text::HexValue(text[k + 1]) : -1;
    const int low = k + 2 < to ? Text::HexValue(text[k + 2]) : -1;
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
