// The SMTP session of a Connection: dialling, the dialogue and reading the
// server's replies. The mail it sends is composed in SmtpMessage.cpp.
#include "amx/AMX_SMTP.h"

#include "SmtpShared.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/MailEncoding.h"
#include "mlog/Log.h"
#include "rules/GsmAlphabet.h"
#include "text/Base64.h"
#include "text/Letters.h"

#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <regex>

using AMX::Convert::UTF82Wide;
using Text::DecodeBase64;
using Text::EncodeBase64;

namespace AMX {
namespace Net {
namespace SMTP {

namespace {

// Receive is asked for at most this many bytes at a time; the buffer in ReadResponse is one byte
// larger.
const size_t kReadSize = 4095;
// No server's reply comes near this; a longer one is a server that never
// ends its reply, and must not grow without limit.
const size_t kMaxReply = 64 * 1024;

// A command line may carry no line break and no NUL of its own.
void CheckAddress(const std::string& address) {
  // The explicit length 3 puts the NUL into the set; built from the bare literal, the string would
  // stop at the NUL and let it through.
  if (address.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
    return;
  const std::wstring text = L"Invalid character in address: address<" + UTF82Wide(address) + L"> ";
  AMX_RAISE_LOGGED(text, -1);
}

// Puts a new client context in place of the old one, which is freed.
void RenewContext(SSL_CTX*& context) {
  // The new context is made before the old one is freed, so when OpenSSL refuses, the old context
  // stays in place and still valid.
  SSL_CTX* fresh = CreateClientContext();
  if (!fresh)
    ThrowDetail(-1, TlsErrorText());
  if (context)
    ::SSL_CTX_free(context);
  context = fresh;
}

// A refusal whose enhanced status code names another cause than security
// or policy (x.7.x): a mailbox (x.1.x), the system (x.3.x) and so on.
bool NamesOtherCause(const std::string& reply) {
  // Three digits, a space or dash, a class of 2, 4 or 5, and the subject captured: "550 5.1.1 User
  // unknown" gives "1" and true; "530 5.7.0 Authentication required" gives "7" and false, as does
  // a reply with no enhanced code.
  static const std::regex enhanced(R"(^\d{3}[ -][245]\.(\d{1,3})\.\d{1,3}\b)");
  std::smatch found;
  return std::regex_search(reply, found, enhanced) && found[1] != "7";
}

} // namespace

std::string HeloName() {
  const std::string configured = "auto";
  if (Text::UpperAZ(configured) != "AUTO")
    return configured;
  // The buffer starts zeroed and gethostname may fill all but its last byte, so the name stays
  // NUL-terminated even when cut short; on failure the word "auto" itself is returned.
  char name[1024] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    return configured;
  return name;
}

Security SecurityFromSetting(int32_t value) {
  // Any other value, zero and negatives included, means a plain connection.
  switch (value) {
  case 1: return Security::Tls;
  case 2: return Security::StartTls;
  default: return Security::Plain;
  }
}

// --- Replies ---------------------------------------------------------------

bool ParseReply(const std::string& text, int& code) {
  const size_t length = text.size();
  // A reply needs more than five bytes and must end with CR LF; anything shorter or unfinished
  // returns false so the caller keeps reading.
  if (length <= 5 || text.compare(length - 2, 2, "\r\n") != 0)
    return false;
  size_t start = 0;
  // Scans back from before the final CR LF to the start of the last line; with one line, start
  // stays 0. "250-a\r\n250 ok\r\n" finds the CR at 5, so start is 7.
  for (size_t i = length - 3; i >= 1; --i) {
    if (text[i] == '\r' && text[i + 1] == '\n') {
      start = i + 2;
      break;
    }
  }
  // A last line with "-" after its code ("250-...") means more lines follow, so the reply is not
  // yet complete.
  if (start + 3 >= length || text[start + 3] != ' ')
    return false;
  const std::string digits = text.substr(start, 3);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const std::wstring message =
        L"The reply code is not a number: Response<" + UTF82Wide(Trim(text)) + L"> ";
    AMX_RAISE_LOGGED(message, -1);
  }
  // Cannot throw: all three characters were checked to be digits.
  code = std::stoi(digits);
  return true;
}

std::string AuthMethodsOffered(const std::string& ehloReply) {
  // The appended CR LF gives the last line an end to stop at. "250-AUTH login plain\r\n250 OK"
  // yields "LOGIN PLAIN".
  const std::string reply = Trim(ehloReply) + "\r\n";
  const std::string keyword = "250-AUTH ";
  const size_t at = reply.find(keyword);
  if (at == std::string::npos)
    return {};
  const size_t from = at + keyword.size();
  return Text::UpperAZ(reply.substr(from, reply.find("\r\n", from) - from));
}

AuthMethod ChooseAuthenticationMethod(const std::string& methods) {
  AuthMethod retVal = AuthMethod::None;
  // LOGIN wins whenever it appears, even when PLAIN is listed too.
  if (methods.find("LOGIN") != std::string::npos)
    retVal = AuthMethod::Login;
  else if (methods.find("PLAIN") != std::string::npos)
    retVal = AuthMethod::Plain;
  LOG_DEBUG(LVN(L"sAuthMethods", UTF82Wide(methods)) << LVN(L"retVal", static_cast<int>(retVal)));
  return retVal;
}

bool IsExtensionOffered(const std::string& ehloReply, const std::string& keyword) {
  // The CR LF on both sides lets the first and last lines match like the others; the four forms
  // accept "250-" or "250 " before the word and a line end or a space (parameters) after it, so
  // "250 8BITMIME" at the very end still matches.
  const std::string reply = "\r\n" + Text::UpperAZ(Trim(ehloReply)) + "\r\n";
  const std::string word = Text::UpperAZ(keyword);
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
  // Runs whether or not the session was connected, so sockets left by a failed dial are closed
  // too; the context is freed only after the TLS object that uses it.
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
  // Reset for each connection, as FailDelivery reads it for this session's refusals.
  loginWithheld_ = false;
  try {
    CreateSocket();
    Dial(host, port);
  } catch (const CAMXException&) {
    // connected_ is still false here, so Disconnect sends no QUIT and only closes the transport.
    Disconnect();
    throw;
  }
  // Set before the greeting is read, so any later failure goes through Disconnect with a QUIT.
  connected_ = true;
  // Before any upgrade the plain socket is the one in use unless implicit TLS was asked for.
  loopback_ = (useTls_ ? tls_.GetSocket() : plain_).PeerIsLoopback();
  try {
    if (!ExpectCode(220))
      Fail("Incorrect response code: ");
    Ehlo();
    // Off this machine a plain connection takes the upgrade when offered;
    // on it there is no network to protect, and a local relay's
    // certificate rarely names it.
    const bool upgrade =
        security == Security::StartTls || (security == Security::Plain && !loopback_ &&
                                           IsExtensionOffered(lastResponse_, "STARTTLS"));
    if (upgrade) {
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
  // Connect and handshake each get the full timeout, so together they may take up to twice as
  // long.
  tls_.GetSocket().Connect(host, port, timeoutMs_);
  tls_.Handshake(host, timeoutMs_);
}

void Connection::Ehlo() {
  Send("EHLO " + heloName_ + "\r\n");
  if (!ExpectCode(250))
    Fail("Incorrect response to EHLO command: ");
  // Read anew after every EHLO, so after STARTTLS only the upgraded server's answer decides
  // 8BITMIME.
  eightBitMime_ = IsExtensionOffered(lastResponse_, "8BITMIME");
}

// Only what the upgraded channel says counts: the EHLO before it is sent
// again, and a server that does not offer the upgrade gets no credentials.
void Connection::StartTls() {
  if (!IsExtensionOffered(lastResponse_, "STARTTLS"))
    Fail("The server does not offer STARTTLS: ", kErrNoStartTls);
  Send("STARTTLS\r\n");
  if (!ExpectCode(220))
    Fail("Incorrect response code to command STARTTLS: ");
  try {
    RenewContext(context_);
    // plain_ is moved into the TLS object; useTls_ must be set next so Send and Receive use the
    // TLS channel from then on.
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
  // None when there is no "250-AUTH" line or it names neither LOGIN nor PLAIN.
  const AuthMethod method = ChooseAuthenticationMethod(AuthMethodsOffered(lastResponse_));
  // Empty credentials can only be refused; a relay may take the mail without.
  if (method == AuthMethod::None || (user.empty() && password.empty()))
    return;
  if (!IsPrivate()) {
    LOG_WARN(L"Login not sent: the connection to the SMTP server is not encrypted");
    // Remembered so that a later refusal of MAIL, RCPT or DATA can be reported by FailDelivery as
    // kErrLoginWithheld.
    loginWithheld_ = true;
    return;
  }
  if (method == AuthMethod::Login)
    AuthLogin(password, user);
  else
    AuthPlain(user, password);
}

void Connection::AuthLogin(const std::string& password, const std::string& user) {
  Send("AUTH LOGIN\r\n");
  if (!ExpectCode(334))
    Fail("Incorrect response code to command AUTH LOGIN: ");
  if (!Text::StartsWithIgnoringCase(Challenge(), "username:"))
    Fail("'Username' command expected: ");
  // Passed as secret, so the trace logs the mask instead of the encoded name; the same holds for
  // the password below.
  Send(EncodeBase64(user) + "\r\n", true);
  if (!ExpectCode(334))
    Fail("Incorrect response code (incorrect username?): ");
  if (!Text::StartsWithIgnoringCase(Challenge(), "password:"))
    Fail("'Password' command expected: ");
  Send(EncodeBase64(password) + "\r\n", true);
  if (!ExpectCode(235))
    Fail("Authentication failed: ");
}

void Connection::AuthPlain(const std::string& user, const std::string& password) {
  Send("AUTH PLAIN\r\n");
  if (!ExpectCode(334))
    Fail("Incorrect response code to command 'AUTH PLAIN': ");
  // The PLAIN message is an empty authorisation identity, NUL, user, NUL, password, all base64 in
  // one line after the 334.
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
  // The BODY parameter is announced only when the eight-bit encoding was chosen.
  const char* bodyParameter = encoding == TransferEncoding::EightBit ? " BODY=8BITMIME" : "";
  Send("MAIL FROM:<" + message.from_.address_ + ">" + bodyParameter + "\r\n");
  if (!ExpectCode(250))
    FailDelivery("Incorrect response code to command MAIL: ");
  for (const Address& recipient : message.to_)
    SendRCPTForRecipient(recipient.address_);
  Send("DATA\r\n");
  if (!ExpectCode(354))
    FailDelivery("Incorrect response code to command DATA: ");
  Send(header + "\r\n");
  Send(body, message.secretBody_);
  // The leading CR LF puts the terminating dot on a line of its own even when the body does not
  // end with a line end.
  Send("\r\n.\r\n");
  if (!ExpectCode(250))
    FailDelivery("Incorrect response code to command 'End of message': ");
}

void Connection::SendRCPTForRecipient(const std::string& address) {
  CheckAddress(address);
  Send("RCPT TO:<" + address + ">\r\n");
  std::string reply;
  // 251 (user not local, will forward) is an acceptance too.
  if (!ReadResponse(reply) || (lastCode_ != 250 && lastCode_ != 251))
    FailDelivery("Incorrect response code to command RCPT: ");
}

void Connection::Disconnect() {
  bool refused = false;
  std::string kept;
  if (connected_) {
    // Cleared before the QUIT, so a failing send is not retried by the destructor or a second
    // call, which then only closes.
    connected_ = false;
    try {
      Send("QUIT\r\n");
      refused = !ExpectCode(221);
      // The reply is kept before the transport closes, so a refused QUIT still closes first and
      // then raises with the server's text.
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
  // The TLS goodbye goes out over the socket before that socket is closed; the plain socket is
  // closed too, whichever was in use.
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
  // A deadline already passed counts as a timeout without asking the socket.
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
      // The part that did arrive becomes lastResponse_, so Fail's message shows it; lastCode_
      // keeps its previous value.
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
    // Checked before parsing, so a reply whose final line never comes fails once it passes 64 KiB.
    if (text.size() > kMaxReply) {
      const std::wstring message = L"The server's reply is too long: response<" +
                                   UTF82Wide(Trim(text.substr(0, 200))) + L"...> ";
      AMX_RAISE_LOGGED(message, -1);
    }
    int code = 0;
    // A read that gave no bytes (the TLS layer needed more input) is not parsed; the loop waits
    // again under the same deadline.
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

void Connection::Fail(const char* what, int code) const {
  const std::wstring message =
      UTF82Wide(what) + L"Response<" + UTF82Wide(Trim(lastResponse_)) + L"> ";
  AMX_RAISE_LOGGED(message, code);
}

void Connection::FailDelivery(const char* what) const {
  // A 4xx or 5xx while the login was withheld is blamed on the missing login unless its enhanced
  // code names another cause; "550 5.1.1 User unknown" falls through to the ordinary message. Fail
  // always throws, so the second call runs only otherwise.
  if (loginWithheld_ && lastCode_ >= 400 && !NamesOtherCause(lastResponse_))
    Fail("The server refused the mail without a login, and the login was not sent over the "
         "unencrypted connection: ",
         kErrLoginWithheld);
  Fail(what);
}

std::string Connection::Challenge() const {
  // The first four characters, the code and its separator ("334 "), are dropped before the
  // challenge is decoded.
  return DecodeBase64(lastResponse_.size() > 4 ? lastResponse_.substr(4) : std::string());
}

} // namespace SMTP
} // namespace Net
} // namespace AMX
