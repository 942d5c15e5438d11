/*
 * Delivers installation-code mails and reply mails, either as .eml files in a folder or through
 * the program's SMTP client, both behind CCodeMailer. The folder mailer writes the RFC 5322 text
 * that ComposeCodeMail and ComposeReplyMail build. The SMTP mailer fills an SMTP::Message from the
 * same fields and leaves the encoding to the library. ReplyHeaders feeds both paths, so a reply
 * carries the same In-Reply-To, References and Auto-Submitted headers either way.
 * MakeMailDirMailer and MakeSmtpMailer are the only way to reach the two classes from outside this
 * file.
 */
#include "gatewayd/CodeMailer.h"

#include "gatewayd/TimeText.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_SMTP.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace gatewayd {
namespace {

const char* const kSender = "sendora-gatewayd@localhost";
const wchar_t* const kSubject = L"Your Sendora installation code";

// Keeps letters, digits, '.', '-' and '_' and turns every other byte into '_', so an account ID
// can never put a path separator into a file name: "ann smith/x" => "ann_smith_x". An empty ID
// stays empty.
std::string FileSafe(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

std::string Rfc5322Date(int64_t t) {
  // The list starts on Thursday because day 0 of the Unix epoch was a Thursday.
  static const char* const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string s = FormatDateTime(t); // YYYY-MM-DD HH:MM:SS
  // This is floor division, so a time before the epoch falls on the day before: t = -1 gives (-1 -
  // 86400 + 1) / 86400 = -1, and ((-1 % 7) + 7) % 7 = 6, which is "Wed".
  const int64_t day = (t >= 0 ? t : t - kSecondsPerDay + 1) / kSecondsPerDay;
  // Day, month name, year and time are cut out of FormatDateTime's "YYYY-MM-DD HH:MM:SS", and the
  // zone is always given as +0000.
  return std::string(days[((day % 7) + 7) % 7]) + ", " + s.substr(8, 2) + " " +
         months[std::stoi(s.substr(5, 2)) - 1] + " " + s.substr(0, 4) + " " + s.substr(11) +
         " +0000";
}

namespace SMTP = AMX::Net::SMTP;

// A reply names its request, and says it was made by a machine (so that no
// auto-responder answers it, RFC 3834).
std::vector<std::pair<std::string, std::string>> ReplyHeaders(const ReplyMail& mail) {
  std::vector<std::pair<std::string, std::string>> headers;
  // The identifier comes from a stranger's mail: no line break of its own.
  std::string id = mail.inReplyTo;
  id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return c == '\r' || c == '\n'; }),
           id.end());
  if (!id.empty()) {
    headers.emplace_back("In-Reply-To", id);
    headers.emplace_back("References", id);
  }
  headers.emplace_back("Auto-Submitted", "auto-replied");
  return headers;
}

class CMailDirMailer : public CCodeMailer {
public:
  explicit CMailDirMailer(std::string dir) : dir_(std::move(dir)) {}

  void SendCode(const CodeMail& mail) override {
    Write(mail.time, FileSafe(mail.accountId), ComposeCodeMail(mail));
  }

  void SendReply(const ReplyMail& mail) override {
    Write(mail.time, FileSafe(mail.accountId) + "-reply", ComposeReplyMail(mail));
  }

private:
  void Write(int64_t time, const std::string& name, const std::string& content) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_);
    std::string stamp = FormatDateTime(time);
    stamp.erase(
        std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':'; }),
        stamp.end());
    // Once the dashes and colons are gone the stamp reads "YYYYMMDD HHMMSS", and index 8 is the
    // blank, so the file name begins "YYYYMMDDTHHMMSS-".
    stamp[8] = 'T';
    const std::string base = stamp + "-" + name;
    fs::path path = fs::path(dir_) / (base + ".eml");
    // A name already taken gets "-2", "-3" and so on before ".eml", so two mails for one account
    // in the same second are both kept.
    for (int n = 2; fs::exists(path); ++n)
      path = fs::path(dir_) / (base + "-" + std::to_string(n) + ".eml");
    // Written under a temporary name first, so a reader polling the folder
    // never sees half a mail.
    const fs::path temp = path.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary);
      out << content;
      if (!out.flush())
        throw std::runtime_error("cannot write mail file " + temp.string());
    }
    // The rename replaces in one step; a failure here or in create_directories comes out as
    // std::filesystem::filesystem_error.
    fs::rename(temp, path);
  }

  std::string dir_;
};

// Through the program's own SMTP client, which logs in only with a login
// given, and only over TLS or to this host.
class CSmtpMailer : public CCodeMailer {
public:
  CSmtpMailer(std::string host, int port, SmtpLogin login)
      : host_(std::move(host)), port_(port), login_(std::move(login)) {}

  void SendCode(const CodeMail& mail) override {
    SMTP::Message message = NewMessage(mail.email, kSubject);
    message.SetText(AMX::Convert::UTF82Wide(CodeText(mail)));
    message.secretBody_ = true;
    Deliver(message);
  }

  void SendReply(const ReplyMail& mail) override {
    SMTP::Message message = NewMessage(mail.to, AMX::Convert::UTF82Wide(mail.subject));
    message.SetText(AMX::Convert::UTF82Wide(mail.body));
    // Reply bodies are declared US-ASCII, as in the folder form of the reply.
    message.root_.charset_ = "US-ASCII";
    message.extraHeaders_ = ReplyHeaders(mail);
    Deliver(message);
  }

private:
  static SMTP::Message NewMessage(const std::string& to, const std::wstring& subject) {
    SMTP::Message message;
    message.from_ = SMTP::Address(L"Sendora gateway", kSender);
    message.to_.push_back(SMTP::Address(L"", to));
    message.subject_ = subject;
    return message;
  }

  // Each mail opens a connection of its own. A CAMXException from the library becomes a
  // std::runtime_error with its text in UTF-8, so callers only need to catch standard exceptions.
  void Deliver(const SMTP::Message& message) {
    try {
      SMTP::Connection connection;
      connection.SetTimeout(10000);
      connection.Connect(login_.password, SMTP::Security::Plain, host_, login_.user, port_);
      connection.SendMessage(message);
    } catch (const CAMXException& e) {
      throw std::runtime_error(AMX::Convert::Wide2UTF8(e.text()));
    }
  }

  std::string host_;
  int port_;
  SmtpLogin login_;
};

} // namespace

// Lines end in CRLF, and this same text is the body of both the folder form and the SMTP form of
// the code mail.
std::string CodeText(const CodeMail& mail) {
  return "Account ID: " + mail.accountId + "\r\n" + "Installation code: " + mail.code +
         "\r\n\r\nEnter this code in Sendora and confirm your account.\r\n";
}

std::string ComposeCodeMail(const CodeMail& mail) {
  std::string m;
  m += std::string("From: Sendora gateway <") + kSender + ">\r\n";
  m += "To: <" + mail.email + ">\r\n";
  m += "Subject: " + AMX::Convert::Wide2UTF8(kSubject) + "\r\n";
  m += "Date: " + Rfc5322Date(mail.time) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: 8bit\r\n";
  m += "\r\n";
  m += CodeText(mail);
  return m;
}

// Subject and body go in as given, and the body gets a final CRLF of its own.
std::string ComposeReplyMail(const ReplyMail& mail) {
  std::string m;
  m += std::string("From: Sendora gateway <") + kSender + ">\r\n";
  m += "To: <" + mail.to + ">\r\n";
  m += "Subject: " + mail.subject + "\r\n";
  m += "Date: " + Rfc5322Date(mail.time) + "\r\n";
  for (const auto& [name, value] : ReplyHeaders(mail))
    m += name + ": " + value + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=US-ASCII\r\n";
  m += "\r\n";
  m += mail.body + "\r\n";
  return m;
}

std::unique_ptr<CCodeMailer> MakeMailDirMailer(const std::string& dir) {
  return std::make_unique<CMailDirMailer>(dir);
}

std::unique_ptr<CCodeMailer> MakeSmtpMailer(const std::string& host, int port, SmtpLogin login) {
  return std::make_unique<CSmtpMailer>(host, port, std::move(login));
}

} // namespace gatewayd
