// The SMTP client and the mail it sends.
//
// Connection: one dialogue with one server, used as
//   Connection c;  c.Connect(password, Security::Tls, host, user, port);
//   c.SendMessage(message);          // the destructor says QUIT
// Security: Plain (0), Tls from the first byte (1), or StartTls (2): the
// plain connection is upgraded after EHLO and EHLO is sent again; a server
// that does not offer STARTTLS fails before any credential is sent
// (kErrNoStartTls). Plain still upgrades when a server off this machine
// offers STARTTLS, and never sends a login in clear to a server off this
// machine (127.0.0.0/8, by the address connected to): the mail then goes
// without login, and a refusal of it fails with kErrLoginWithheld.
// AUTH LOGIN is used when the server offers it on a continuation line of its
// EHLO reply and a user name or password is set, else AUTH PLAIN, else
// none. Each wait for reply data is
// bounded by the time limit (60 s unless set). Credentials never reach the
// log: their lines are logged as a mask.
// Every failure raises CAMXException; dialogue failures read
//   "Incorrect response code to command RCPT: Response<550 no such user> "
// with code -1. The destructor never throws.
//
// Message: the address records, the header block and the body bytes.
//   ParseAddress(L"\"Ann\" <ann@x.org>") => {"Ann", "ann@x.org"}
//   ParseAddress(L"Ann (ann@x.org)")     => {"Ann", "ann@x.org"}
//   ParseAddress(L"ann@x.org")           => {"", "ann@x.org"}
//   FormatAddress({"Ann", "ann@x.org"})  => "\"Ann\" <ann@x.org>"
//   FormatAddress(Cyrillic name)         => "=?UTF-8?Q?=D0=90...?= <a@x.org>"
//   AddRecipients(L"\"Doe, J\" <j@x>; k@y") => 2 mailboxes
//
// One object belongs to one thread; nothing is shared between objects
// except OpenSSL's one-time initialisation.
#pragma once

#include "amx/AMX_Socket.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace AMX {
namespace Net {
namespace SMTP {

enum class Security : int32_t { Plain = 0, Tls = 1, StartTls = 2 };

// Codes of the failures that the program puts in its own words; the text
// raised with them is English, with the server's reply.
const int kErrNoStartTls = -2001;    // STARTTLS required, not offered
const int kErrLoginWithheld = -2002; // a mail refused after the login was withheld

// The settings' smtpSecure value; anything unknown is Plain.
Security SecurityFromSetting(int32_t value);

struct Address {
  Address() = default;
  // needsEncoding_ from the GSM test of displayName (or a line break in it),
  // displayName_ in UTF-8, address as given.
  Address(const std::wstring& displayName, const std::string& address);

  bool needsEncoding_ = false;
  std::string displayName_;
  std::string address_;
};

Address ParseAddress(const std::wstring& text);
std::string FormatAddress(const Address& address);

class BodyPart {
public:
  virtual ~BodyPart() = default;

  std::string contentType_ = "text/plain";
  std::string charset_ = "UTF-8";
  std::wstring text_; // line ends CR LF
};

// How the body travels. 7bit: ASCII in lines of at most 998 bytes, good
// for any server. 8bit: the same line limit, sent with BODY=8BITMIME to a
// server that offers 8BITMIME. Quoted-printable: anything else.
enum class TransferEncoding { SevenBit, EightBit, QuotedPrintable };

// The Content-Transfer-Encoding value: "7bit", "8bit", "quoted-printable".
const char* TransferEncodingName(TransferEncoding encoding);

// The encoding for body bytes with CR LF line ends:
//   ("Hi\r\n", any)             => SevenBit
//   ("\xC3\xA9", true)           => EightBit
//   ("\xC3\xA9", false)          => QuotedPrintable
//   (a line of 999 bytes, true) => QuotedPrintable
TransferEncoding ChooseTransferEncoding(const std::string& bytes, bool eightBitMime);

// "<" unique part "@" the sender's domain ">"; the host name (or
// "localhost") stands in when the address has no usable domain.
//   MakeMessageId("ann@x.org") => "<20261215T094512.5f1c0e9a7b3d2c48@x.org>"
std::string MakeMessageId(const std::string& senderAddress);

class Message {
public:
  // Line ends of any kind become CR LF.
  //   SetText(L"a\rb\nc\r\nd") => root_.text_ == L"a\r\nb\r\nc\r\nd"
  void SetText(const std::wstring& text);
  // Replaces to_ with the mailboxes of a list split at "," and ";" outside
  // double quotes; entries without an address are dropped. Returns to_.size().
  int AddRecipients(const std::wstring& list);

  // From, To, Subject, X-Mailer (when set), MIME-Version, Content-Type,
  // Content-Transfer-Encoding, Date, Message-ID; each line ends in CR LF.
  // Raises CAMXException when the local time is unavailable.
  std::string GetHeader(TransferEncoding encoding) const;
  // The body bytes in the charset, CR LF line ends, before any transfer
  // encoding: what ChooseTransferEncoding looks at.
  std::string GetBodyBytes() const;
  // The body in the transfer encoding, dot-stuffed, ready for DATA.
  //   text ".\r\n.x", SevenBit => "..\r\n..x"
  std::string GetBody(TransferEncoding encoding) const;

  std::vector<Address> to_;
  Address from_;
  std::wstring subject_;
  std::string mailer_;
  BodyPart root_;
  // The body carries a credential (a gateway request holds the installation
  // code): the session logs a mask in its place.
  bool secretBody_ = false;
  // Further header lines after Message-ID, in their order (such as
  // In-Reply-To of an answer); ASCII, line breaks in them are dropped.
  std::vector<std::pair<std::string, std::string>> extraHeaders_;
};

// "Subject: " with the subject, plain in chunks of 78 bytes, or as encoded
// words of at most 71 - 9 - charset length bytes when it holds a non-GSM
// character (or a line break); chunks are folded with "\r\n ". No CR LF at
// the end.
//   FormSubjectLine(L"12345", "UTF-8")   => "Subject: 12345"
//   FormSubjectLine(L"\u041F", "UTF-8")  => "Subject: =?UTF-8?Q?=D0=9F?="
std::string FormSubjectLine(const std::wstring& subject, const std::string& charset);

// The Date line of the local time now, with the local zone.
std::string FormDateHeader();
// The same for a broken-down local time (its tm_gmtoff is the zone).
// Raises CAMXException "timeinfo == NULL" for null and
// "timeinfo->tm_wday >= 0" / "timeinfo->tm_wday <= 6" for a bad weekday.
//   Sun 4 Jan 2009 08:05:09, tm_gmtoff -1800 => "Date: Sun, 4 Jan 2009 08:05:09 -0030\r\n"
std::string FormDateHeader(const std::tm* timeinfo);

// Reply reading. A reply is complete when it ends in CR LF and its last
// line has a space after the 3-character code; code is then that number.
//   ParseReply("250 OK\r\n", code)               => true, code 250
//   ParseReply("250-a\r\n250 b\r\n", code)       => true, code 250
//   ParseReply("250-a\r\n", code)                => false
//   ParseReply("250 OK", code)                   => false (no line end yet)
//   ParseReply("250\r\n", code)                  => false (no space)
// Raises CAMXException when a complete reply's code is not a number.
bool ParseReply(const std::string& text, int& code);

// The upper-cased method list of an "250-AUTH " line of an EHLO reply, or
// empty when there is none (an AUTH line that ends the reply does not count).
//   AuthMethodsOffered("250-x\r\n250-AUTH plain LOGIN\r\n250 OK\r\n") => "PLAIN LOGIN"
//   AuthMethodsOffered("250-x\r\n250 AUTH LOGIN\r\n")                => ""
std::string AuthMethodsOffered(const std::string& ehloReply);

enum class AuthMethod { None = 0, Login = 1, Plain = 2 };
//   "PLAIN LOGIN" => Login;  "CRAM-MD5 PLAIN" => Plain;  "CRAM-MD5" => None
AuthMethod ChooseAuthenticationMethod(const std::string& methods);

// Whether an EHLO reply lists an extension (a keyword line, perhaps with
// parameters), without regard to case.
//   IsExtensionOffered("250-x\r\n250-8BITMIME\r\n250 OK\r\n", "8BITMIME") => true
//   IsExtensionOffered("250-x\r\n250 SIZE 1000\r\n", "SIZE")            => true
//   IsExtensionOffered("250-x\r\n250-STARTTLSX\r\n250 OK\r\n", "STARTTLS") => false
bool IsExtensionOffered(const std::string& ehloReply, const std::string& keyword);

class Connection {
public:
  static const int kDefaultTimeoutMs = 60000;

  Connection();
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Dial, greeting, EHLO (STARTTLS and EHLO again), authentication. Strings
  // are UTF-8. On failure the connection is closed (with QUIT once the
  // server has greeted) and the error raised.
  void Connect(const std::string& password, Security security, const std::string& host,
               const std::string& user, int port);
  // MAIL FROM, RCPT TO for each To address, DATA, header, body, end. The
  // body goes as 8bit (with BODY=8BITMIME) only where the server offered it.
  void SendMessage(const Message& message);

  // The limit for each wait (connect, reply data, room to send), in ms.
  void SetTimeout(int ms) { timeoutMs_ = ms; }
  int LastCode() const { return lastCode_; }
  // The server's last EHLO reply offered 8BITMIME.
  bool EightBitMimeOffered() const { return eightBitMime_; }
  const std::string& LastResponse() const { return lastResponse_; }
  // What is sent can be read by nobody else: TLS, or a server on this
  // machine.
  bool IsPrivate() const { return useTls_ || loopback_; }

private:
  void CreateSocket();
  void Dial(const std::string& host, int port);
  void ConnectESMTP(const std::string& password, const std::string& user);
  void Ehlo();
  void StartTls();
  void AuthLogin(const std::string& password, const std::string& user);
  void AuthPlain(const std::string& user, const std::string& password);
  void SendRCPTForRecipient(const std::string& address);
  // Fail, or kErrLoginWithheld when the refusal may be for want of it.
  [[noreturn]] void FailDelivery(const char* what) const;
  void Disconnect();
  void CloseTransport();

  // secret: the line carries credentials and is logged as a mask.
  void Send(const std::string& data, bool secret = false);
  bool IsReadable(int waitMs);
  ReadResult Receive(char* buffer, size_t size);
  bool ReadResponse(std::string& text);
  bool ExpectCode(int code);
  // Raises "<what>Response<trimmed last reply> " with code.
  [[noreturn]] void Fail(const char* what, int code = -1) const;
  // The challenge of a 334 reply, decoded.
  std::string Challenge() const;

  SSL_CTX* context_ = nullptr;
  SSLSocket tls_;
  bool useTls_ = false;
  Socket plain_;
  bool connected_ = false;
  std::string lastResponse_;
  std::string heloName_;
  int timeoutMs_ = kDefaultTimeoutMs;
  int lastCode_ = 0;
  std::string host_;
  bool eightBitMime_ = false;
  bool loopback_ = false;
  bool loginWithheld_ = false;
};

} // namespace SMTP
} // namespace Net
} // namespace AMX
