#include "amx/AMX_SMTP.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/MailEncoding.h"
#include "mlog/Log.h"
#include "rules/GsmAlphabet.h"
#include "text/Base64.h"
#include "text/Trim.h"
#include "text/Utf8.h"

#include <unistd.h>

#include <openssl/ssl.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <random>

using AMX::Convert::EncodeWord;
using AMX::Convert::IsContainAnyNonGSMCharacter;
using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2Narrow;
using Text::DecodeBase64;
using Text::EncodeBase64;

namespace AMX {
namespace Net {
namespace SMTP {

namespace {

const char kWhiteSpace[] = " \t\r\n\v\f";
const size_t kReadSize = 4095;
// No server's reply comes near this; a longer one is a server that never
// ends its reply, and must not grow without limit.
const size_t kMaxReply = 64 * 1024;

std::string Trim(const std::string& text) {
  return std::string(Text::Trim(text, kWhiteSpace));
}

std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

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

// A command line may carry no line break and no NUL of its own.
void CheckAddress(const std::string& address) {
  if (address.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
    return;
  const std::wstring text = L"Invalid character in address: address<" + UTF82Wide(address) + L"> ";
  AMX_RAISE_LOGGED(text, -1);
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

std::string HeloName() {
  const std::string configured = "auto";
  if (Upper(configured) != "AUTO")
    return configured;
  char name[1024] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    return configured;
  return name;
}

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Puts a new client context in place of the old one, which is freed.
void RenewContext(SSL_CTX*& context) {
  SSL_CTX* fresh = CreateClientContext();
  if (!fresh)
    ThrowDetail(-1, TlsErrorText());
  if (context)
    ::SSL_CTX_free(context);
  context = fresh;
}

} // namespace

Security SecurityFromSetting(int32_t value) {
  switch (value) {
  case 1: return Security::Tls;
  case 2: return Security::StartTls;
  default: return Security::Plain;
  }
}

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
        Text::Trim(std::wstring_view(list).substr(cut, i - cut), L" \t\r\n\v\f"));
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
  return ToCRLF(StartsWithNoCase(root_.charset_, "UTF-8") ? MailUTF8(root_.text_)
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

// --- Replies ---------------------------------------------------------------

bool ParseReply(const std::string& text, int& code) {
  const size_t length = text.size();
  if (length <= 5 || text.compare(length - 2, 2, "\r\n") != 0)
    return false;
  size_t start = 0;
  for (size_t i = length - 3; i >= 1; --i) {
    if (text[i] == '\r' && text[i + 1] == '\n') {
      start = i + 2;
      break;
    }
  }
  if (start + 3 >= length || text[start + 3] != ' ')
    return false;
  const std::string digits = text.substr(start, 3);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const std::wstring message =
        L"The reply code is not a number: Response<" + UTF82Wide(Trim(text)) + L"> ";
    AMX_RAISE_LOGGED(message, -1);
  }
  code = std::stoi(digits);
  return true;
}

std::string AuthMethodsOffered(const std::string& ehloReply) {
  const std::string reply = Trim(ehloReply) + "\r\n";
  const std::string keyword = "250-AUTH ";
  const size_t at = reply.find(keyword);
  if (at == std::string::npos)
    return {};
  const size_t from = at + keyword.size();
  return Upper(reply.substr(from, reply.find("\r\n", from) - from));
}

AuthMethod ChooseAuthenticationMethod(const std::string& methods) {
  AuthMethod retVal = AuthMethod::None;
  if (methods.find("LOGIN") != std::string::npos)
    retVal = AuthMethod::Login;
  else if (methods.find("PLAIN") != std::string::npos)
    retVal = AuthMethod::Plain;
  LOG_DEBUG(LVN(L"sAuthMethods", UTF82Wide(methods)) << LVN(L"retVal", static_cast<int>(retVal)));
  return retVal;
}

bool IsExtensionOffered(const std::string& ehloReply, const std::string& keyword) {
  const std::string reply = "\r\n" + Upper(Trim(ehloReply)) + "\r\n";
  const std::string word = Upper(keyword);
  for (const char* separator : {"-", " "}) {
    for (const char* after : {"\r\n", " "}) {
      if (reply.find("\r\n250" + std::string(separator) + word + after) != std::string::npos)
        return true;
    }
  }
  return false;
}

// --- Connection ------------------------------------------------------------

Connection::Connection() : heloName_(HeloName()) {
  InitTlsLibrary();
}

Connection::~Connection() {
  if (connected_) {
    try {
      Disconnect();
    } catch (...) {
      // The goodbye is a courtesy; its failure changes nothing for the caller.
    }
  }
  CloseTransport();
  if (context_)
    ::SSL_CTX_free(context_);
}

void Connection::Connect(const std::string& password, Security security, const std::string& host,
                         const std::string& user, int port) {
  LOG_DEBUG(LVN(L"host", UTF82Wide(host))
            << LV(port) << LVN(L"security", static_cast<int>(security))
            << LVN(L"user", UTF82Wide(user)) << LVN(L"password", LOG_MASK));
  useTls_ = security == Security::Tls;
  host_ = host;
  try {
    CreateSocket();
    Dial(host, port);
  } catch (const CAMXException&) {
    Disconnect();
    throw;
  }
  connected_ = true;
  try {
    if (!ExpectCode(220))
      Fail("Incorrect response code: ");
    Ehlo();
    if (security == Security::StartTls) {
      StartTls();
      Ehlo();
    }
    ConnectESMTP(password, user);
  } catch (const CAMXException&) {
    Disconnect();
    throw;
  }
}

void Connection::CreateSocket() {
  if (!useTls_) {
    plain_.Create();
    return;
  }
  RenewContext(context_);
  if (!tls_.AttachTls(context_))
    ThrowDetail(-1, TlsErrorText());
}

void Connection::Dial(const std::string& host, int port) {
  if (!useTls_) {
    plain_.Connect(host, port, timeoutMs_);
    return;
  }
  tls_.GetSocket().Connect(host, port, timeoutMs_);
  tls_.Handshake(host, timeoutMs_);
}

void Connection::Ehlo() {
  Send("EHLO " + heloName_ + "\r\n");
  if (!ExpectCode(250))
    Fail("Incorrect response to EHLO command: ");
  eightBitMime_ = IsExtensionOffered(lastResponse_, "8BITMIME");
}

// Only what the upgraded channel says counts: the EHLO before it is sent
// again, and a server that does not offer the upgrade gets no credentials.
void Connection::StartTls() {
  if (!IsExtensionOffered(lastResponse_, "STARTTLS"))
    Fail("The server does not offer STARTTLS: ");
  Send("STARTTLS\r\n");
  if (!ExpectCode(220))
    Fail("Incorrect response code to command STARTTLS: ");
  try {
    RenewContext(context_);
    if (!tls_.AttachTls(context_, std::move(plain_)))
      ThrowDetail(-1, TlsErrorText());
    useTls_ = true;
    tls_.Handshake(host_, timeoutMs_);
  } catch (const CAMXException&) {
    // A half-made TLS channel carries no QUIT.
    connected_ = false;
    CloseTransport();
    throw;
  }
}

void Connection::ConnectESMTP(const std::string& password, const std::string& user) {
  switch (ChooseAuthenticationMethod(AuthMethodsOffered(lastResponse_))) {
  case AuthMethod::Login: AuthLogin(password, user); break;
  case AuthMethod::Plain: AuthPlain(user, password); break;
  case AuthMethod::None: break;
  }
}

void Connection::AuthLogin(const std::string& password, const std::string& user) {
  Send("AUTH LOGIN\r\n");
  if (!ExpectCode(334))
    Fail("Incorrect response code to command AUTH LOGIN: ");
  if (!StartsWithNoCase(Challenge(), "username:"))
    Fail("'Username' command expected: ");
  Send(EncodeBase64(user) + "\r\n", true);
  if (!ExpectCode(334))
    Fail("Incorrect response code (incorrect username?): ");
  if (!StartsWithNoCase(Challenge(), "password:"))
    Fail("'Password' command expected: ");
  Send(EncodeBase64(password) + "\r\n", true);
  if (!ExpectCode(235))
    Fail("Authentication failed: ");
}

void Connection::AuthPlain(const std::string& user, const std::string& password) {
  Send("AUTH PLAIN\r\n");
  if (!ExpectCode(334))
    Fail("Incorrect response code to command 'AUTH PLAIN': ");
  Send(EncodeBase64(std::string(1, '\0') + user + std::string(1, '\0') + password) + "\r\n", true);
  if (!ExpectCode(235))
    Fail("Authentication failed: ");
}

void Connection::SendMessage(const Message& message) {
  // Composed first: a failure here must not leave the server inside DATA.
  const TransferEncoding encoding = ChooseTransferEncoding(message.GetBodyBytes(), eightBitMime_);
  const std::string header = message.GetHeader(encoding);
  const std::string body = message.GetBody(encoding);
  CheckAddress(message.from_.address_);
  const char* bodyParameter = encoding == TransferEncoding::EightBit ? " BODY=8BITMIME" : "";
  Send("MAIL FROM:<" + message.from_.address_ + ">" + bodyParameter + "\r\n");
  if (!ExpectCode(250))
    Fail("Incorrect response code to command MAIL: ");
  for (const Address& recipient : message.to_)
    SendRCPTForRecipient(recipient.address_);
  Send("DATA\r\n");
  if (!ExpectCode(354))
    Fail("Incorrect response code to command DATA: ");
  Send(header + "\r\n");
  Send(body, message.secretBody_);
  Send("\r\n.\r\n");
  if (!ExpectCode(250))
    Fail("Incorrect response code to command 'End of message': ");
}

void Connection::SendRCPTForRecipient(const std::string& address) {
  CheckAddress(address);
  Send("RCPT TO:<" + address + ">\r\n");
  std::string reply;
  if (!ReadResponse(reply) || (lastCode_ != 250 && lastCode_ != 251))
    Fail("Incorrect response code to command RCPT: ");
}

void Connection::Disconnect() {
  bool refused = false;
  std::string kept;
  if (connected_) {
    connected_ = false;
    try {
      Send("QUIT\r\n");
      refused = !ExpectCode(221);
      kept = Trim(lastResponse_);
    } catch (const CAMXException&) {
      CloseTransport();
      throw;
    }
  }
  CloseTransport();
  if (refused)
    ThrowDetail(-1, kept);
}

void Connection::CloseTransport() {
  tls_.ReleaseTls();
  tls_.GetSocket().Close();
  plain_.Close();
}

void Connection::Send(const std::string& data, bool secret) {
  LOG_TRACE(L"buff<" << (secret ? std::wstring(LOG_MASK) : UTF82Wide(Trim(data))) << L"> ");
  if (useTls_)
    tls_.Send(data, timeoutMs_);
  else
    plain_.Send(data, timeoutMs_);
}

bool Connection::IsReadable(int waitMs) {
  if (waitMs <= 0)
    return false;
  return useTls_ ? tls_.WaitReadable(waitMs) : plain_.WaitReadable(waitMs);
}

ReadResult Connection::Receive(char* buffer, size_t size) {
  return useTls_ ? tls_.Receive(buffer, size) : plain_.Receive(buffer, size);
}

bool Connection::ReadResponse(std::string& text) {
  char buffer[kReadSize + 1];
  // One time limit for the whole reply: a server that trickles a line now
  // and then must not keep the caller waiting for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!IsReadable(static_cast<int>(left.count()))) {
      lastResponse_ = text;
      LOG_TRACE(L"response<" << UTF82Wide(text) << L"> ");
      return false;
    }
    const ReadResult got = Receive(buffer, kReadSize);
    if (got.closed) {
      const std::wstring message = L"Disconnect: response<" + UTF82Wide(text) + L"> ";
      AMX_RAISE_LOGGED(message, -1);
    }
    text.append(buffer, got.size);
    if (text.size() > kMaxReply) {
      const std::wstring message = L"The server's reply is too long: response<" +
                                   UTF82Wide(Trim(text.substr(0, 200))) + L"...> ";
      AMX_RAISE_LOGGED(message, -1);
    }
    int code = 0;
    if (got.size && ParseReply(text, code)) {
      lastCode_ = code;
      lastResponse_ = text;
      LOG_TRACE(L"response<" << UTF82Wide(Trim(text)) << L"> ");
      return true;
    }
  }
}

bool Connection::ExpectCode(int code) {
  std::string text;
  return ReadResponse(text) && lastCode_ == code;
}

void Connection::Fail(const char* what) const {
  const std::wstring message =
      UTF82Wide(what) + L"Response<" + UTF82Wide(Trim(lastResponse_)) + L"> ";
  AMX_RAISE_LOGGED(message, -1);
}

std::string Connection::Challenge() const {
  return DecodeBase64(lastResponse_.size() > 4 ? lastResponse_.substr(4) : std::string());
}

} // namespace SMTP
} // namespace Net
} // namespace AMX
