// The mail a Connection sends: addresses, header lines and the body in
// its transfer encoding (see AMX_SMTP.h).
#include "amx/AMX_SMTP.h"

#include "SmtpShared.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/MailEncoding.h"
#include "rules/GsmAlphabet.h"
#include "text/Letters.h"
#include "text/Trim.h"
#include "text/Utf8.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>

using AMX::Convert::EncodeWord;
using AMX::Convert::IsContainAnyNonGSMCharacter;
using AMX::Convert::Wide2Narrow;

namespace AMX {
namespace Net {
namespace SMTP {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Mail readers expect standard UTF-8; the program's UTF-16 byte form (a
// surrogate pair as two three-byte sequences) would reach them as garbage.
std::string MailUTF8(const std::wstring& text) {
  return AMX::Convert::Wide2FileName(text);
}

// A line break in a header text would start a header line of its own (or
// end the DATA block), so such a text travels as an encoded word. So does
// any other non-ASCII text: headers are 7-bit, and narrowing a GSM text
// such as "€ 5" would send the byte 0xAC, which readers show as "¬ 5".
bool NeedsEncoding(const std::wstring& text) {
  auto nonAscii = [](wchar_t c) { return static_cast<uint32_t>(c) >= 0x80; };
  return IsContainAnyNonGSMCharacter(text) || text.find_first_of(L"\r\n") != std::wstring::npos ||
         std::any_of(text.begin(), text.end(), nonAscii);
}

// Every line end (CR LF, CR, LF) becomes CR LF.
template <class String> String ToCRLF(const String& text) {
  using Char = typename String::value_type;
  String out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    if (c != Char('\r') && c != Char('\n')) {
      out += c;
      continue;
    }
    if (c == Char('\r') && i + 1 < text.size() && text[i + 1] == Char('\n'))
      ++i;
    out += Char('\r');
    out += Char('\n');
  }
  return out;
}

std::string StripQuotes(const std::string& text) {
  if (text.size() > 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// The brackets of an address: the first open and close, with at least one
// character between them.
bool FindBrackets(const std::wstring& text, wchar_t open, wchar_t close, size_t& from, size_t& to) {
  from = text.find(open);
  to = text.find(close);
  return from != std::wstring::npos && to != std::wstring::npos && to > from + 1;
}

// An encoded word must hold whole characters: a cut never falls inside a
// UTF-8 sequence, and takes at least one byte.
size_t CharacterCut(const std::string& bytes, size_t from, size_t size) {
  const std::string_view rest = std::string_view(bytes).substr(from);
  return from + std::max<size_t>(1, Text::Utf8Boundary(rest, size));
}

// A line break inside a header value would start a header of its own.
std::string WithoutLineBreaks(std::string text) {
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
      text.end());
  return text;
}

// Letters, digits, hyphens and inner dots: what a Message-ID may carry
// after its "@" without quoting.
bool IsHostName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string::npos)
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
}

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// --- Addresses -------------------------------------------------------------

Address::Address(const std::wstring& displayName, const std::string& address)
    : needsEncoding_(NeedsEncoding(displayName)), displayName_(MailUTF8(displayName)),
      address_(address) {}

Address ParseAddress(const std::wstring& text) {
  size_t from = 0;
  size_t to = 0;
  if (!FindBrackets(text, L'<', L'>', from, to) && !FindBrackets(text, L'(', L')', from, to))
    return Address(L"", Wide2Narrow(text));
  Address result(text.substr(0, from), Wide2Narrow(text.substr(from + 1, to - from - 1)));
  result.displayName_ = StripQuotes(Trim(result.displayName_));
  result.address_ = StripQuotes(Trim(result.address_));
  return result;
}

std::string FormatAddress(const Address& address) {
  if (address.displayName_.empty())
    return address.address_;
  if (address.needsEncoding_)
    return EncodeWord("UTF-8", address.displayName_) + " <" + address.address_ + ">";
  return "\"" + address.displayName_ + "\" <" + address.address_ + ">";
}

// --- Message ---------------------------------------------------------------

void Message::SetText(const std::wstring& text) {
  root_.text_ = ToCRLF(text);
  root_.contentType_ = "text/plain";
}

int Message::AddRecipients(const std::wstring& list) {
  to_.clear();
  size_t cut = 0;
  bool quoted = false;
  for (size_t i = 0; i <= list.size(); ++i) {
    const wchar_t c = i < list.size() ? list[i] : L',';
    if (c == L'"') {
      quoted = !quoted;
      continue;
    }
    if (quoted || (c != L',' && c != L';'))
      continue;
    const std::wstring item(
        Text::Trim(std::wstring_view(list).substr(cut, i - cut), Text::kWideWhiteSpace));
    Address address = ParseAddress(item);
    if (!address.address_.empty())
      to_.push_back(std::move(address));
    cut = i + 1;
  }
  return static_cast<int>(to_.size());
}

std::string Message::GetHeader(TransferEncoding encoding) const {
  std::string header = "From: " + FormatAddress(from_) + "\r\n";
  header += "To: ";
  for (size_t i = 0; i < to_.size(); ++i)
    header += (i ? ",\r\n " : "") + FormatAddress(to_[i]);
  header += "\r\n";
  header += FormSubjectLine(subject_, root_.charset_) + "\r\n";
  if (!mailer_.empty())
    header += "X-Mailer: " + mailer_ + "\r\n";
  header += "MIME-Version: 1.0\r\n";
  header += "Content-Type: " + root_.contentType_ + "; charset=" + root_.charset_ + "\r\n";
  header += std::string("Content-Transfer-Encoding: ") + TransferEncodingName(encoding) + "\r\n";
  header += FormDateHeader();
  header += "Message-ID: " + MakeMessageId(from_.address_) + "\r\n";
  for (const auto& [name, value] : extraHeaders_)
    header += WithoutLineBreaks(name) + ": " + WithoutLineBreaks(value) + "\r\n";
  return header;
}

// Line ends are made on the bytes: narrowing can turn a character such as
// U+010D into a CR of its own, and only CR LF "." CR LF may end the DATA.
std::string Message::GetBodyBytes() const {
  return ToCRLF(Text::StartsWithIgnoringCase(root_.charset_, "UTF-8") ? MailUTF8(root_.text_)
                                                                      : Wide2Narrow(root_.text_));
}

std::string Message::GetBody(TransferEncoding encoding) const {
  std::string body = GetBodyBytes();
  if (encoding == TransferEncoding::QuotedPrintable)
    body = AMX::Convert::EncodeQuotedPrintable(body);
  ReplaceAll(body, "\r\n.", "\r\n..");
  if (!body.empty() && body.front() == '.')
    body.insert(0, 1, '.');
  return body;
}

const char* TransferEncodingName(TransferEncoding encoding) {
  switch (encoding) {
  case TransferEncoding::SevenBit: return "7bit";
  case TransferEncoding::EightBit: return "8bit";
  case TransferEncoding::QuotedPrintable: break;
  }
  return "quoted-printable";
}

TransferEncoding ChooseTransferEncoding(const std::string& bytes, bool eightBitMime) {
  // Mail lines may hold 998 bytes before their CR LF, whatever the encoding.
  const size_t maxLine = 998;
  bool ascii = true;
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      column = 0;
      ++i;
      continue;
    }
    // A NUL or a stray CR or LF fits no line-based encoding.
    if (c == 0 || c == '\r' || c == '\n' || ++column > maxLine)
      return TransferEncoding::QuotedPrintable;
    ascii = ascii && c < 0x80;
  }
  if (ascii)
    return TransferEncoding::SevenBit;
  return eightBitMime ? TransferEncoding::EightBit : TransferEncoding::QuotedPrintable;
}

std::string MakeMessageId(const std::string& senderAddress) {
  const size_t at = senderAddress.rfind('@');
  std::string domain = at == std::string::npos ? std::string() : senderAddress.substr(at + 1);
  if (!IsHostName(domain))
    domain = HeloName();
  if (!IsHostName(domain))
    domain = "localhost";
  std::random_device device;
  const uint64_t unique = static_cast<uint64_t>(device()) << 32 | device();
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  return (boost::format("<%s.%016x@%s>") % stamp % unique % domain).str();
}

std::string FormSubjectLine(const std::wstring& subject, const std::string& charset) {
  const bool encode = NeedsEncoding(subject);
  const std::string bytes = encode ? MailUTF8(subject) : Wide2Narrow(subject);
  const long room = 71 - 9 - static_cast<long>(charset.size());
  // A UTF-8 character takes up to four bytes; a chunk holds at least one.
  const size_t size = encode ? static_cast<size_t>(std::max(room, 4L)) : 78;
  std::string line = "Subject: ";
  for (size_t from = 0; from < bytes.size();) {
    const size_t cut =
        encode ? CharacterCut(bytes, from, size) : std::min(bytes.size(), from + size);
    const std::string chunk = bytes.substr(from, cut - from);
    line += (from ? "\r\n " : "") + (encode ? EncodeWord(charset, chunk) : chunk);
    from = cut;
  }
  return line;
}

std::string FormDateHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  return FormDateHeader(::localtime_r(&now, &local));
}

std::string FormDateHeader(const std::tm* timeinfo) {
  if (!timeinfo)
    AMX_RAISE_LOGGED(L"timeinfo == NULL", -1);
  if (timeinfo->tm_wday < 0)
    AMX_RAISE_LOGGED(L"timeinfo->tm_wday >= 0", -1);
  if (timeinfo->tm_wday > 6)
    AMX_RAISE_LOGGED(L"timeinfo->tm_wday <= 6", -1);
  if (timeinfo->tm_mon < 0)
    AMX_RAISE_LOGGED(L"timeinfo->tm_mon >= 0", -1);
  if (timeinfo->tm_mon > 11)
    AMX_RAISE_LOGGED(L"timeinfo->tm_mon <= 11", -1);
  const long offset = timeinfo->tm_gmtoff / 60;
  const long magnitude = std::labs(offset);
  return (boost::format("Date: %s, %d %s %04d %02d:%02d:%02d %c%02d%02d\r\n") %
          kWeekdays[timeinfo->tm_wday] % timeinfo->tm_mday % kMonths[timeinfo->tm_mon] %
          (timeinfo->tm_year + 1900) % timeinfo->tm_hour % timeinfo->tm_min % timeinfo->tm_sec %
          (offset >= 0 ? '+' : '-') % (magnitude / 60) % (magnitude % 60))
      .str();
}

} // namespace SMTP
} // namespace Net
} // namespace AMX
