/*
 * Encodes header text as MIME encoded words in the Q form, and encodes and decodes
 * quoted-printable bodies, working on raw bytes with CR LF line ends.
 */
#include "amx/MailEncoding.h"

#include "text/Hex.h"

namespace AMX {
namespace Convert {

namespace {

// In the Q form "=", "?" and "_" have meanings of their own, and a space is escaped rather than
// written as "_".
bool IsLiteralInWord(unsigned char c) {
  return c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_';
}

} // namespace

// Does no splitting; the caller keeps words short. For example, charset UTF-8 and "a b" give
// "=?UTF-8?Q?a=20b?=".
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
  // Trailing blanks are dropped, since encoders never leave them.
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
    // A malformed escape such as "=G1" is kept as written.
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
    // At column 74, a three-byte escape would pass 75, so a soft break comes first.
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
