// The service's outgoing mail: the installation code to the account
// holder, and the answers to requests that came in by mail. Either through
// an SMTP server (a login only when one is configured; STARTTLS when a
// server off this host offers it, and no login over a connection that is
// not encrypted) or, without one, as .eml files in a folder that a person
// or a test reads.
//
// SendCode and SendReply throw std::runtime_error when the mail could not
// be handed on. Neither class logs the code. SendCode is called by the
// mail queue's thread (MailQueue.h), which tries a failed mail again;
// SendReply by the mail intake, one mail at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace gatewayd {

struct CodeMail {
  std::string accountId;
  std::string email;
  std::string code;
  int64_t time = 0;
};

// The mail as it goes out, CRLF line ends, headers and body:
//   To: <user@example.org>  Subject: Your Sendora installation code ...
//   Account ID: 4711\r\nInstallation code: K3F9-22QX\r\n
std::string ComposeCodeMail(const CodeMail& mail);
// Its body alone.
std::string CodeText(const CodeMail& mail);

// The reply document of a request that came by mail, back to its sender.
struct ReplyMail {
  std::string to;
  std::string subject;   // "Re: " and the request's subject
  std::string inReplyTo; // the request's Message-ID; "" when it had none
  std::string body;      // the reply document
  std::string accountId; // names the file of the folder mailer
  int64_t time = 0;
};

// The reply as a file holds it, headers and body, CRLF line ends; marked
// "Auto-Submitted: auto-replied" so that no machine answers it again.
std::string ComposeReplyMail(const ReplyMail& mail);

class CCodeMailer {
public:
  virtual ~CCodeMailer() = default;
  virtual void SendCode(const CodeMail& mail) = 0;
  virtual void SendReply(const ReplyMail& mail) = 0;
};

// <dir>/<YYYYMMDDTHHMMSS>-<account>.eml (a reply: ...-<account>-reply.eml),
// the account reduced to [A-Za-z0-9._-]; a number is added when the name
// is taken.
std::unique_ptr<CCodeMailer> MakeMailDirMailer(const std::string& dir);
// The relay's login; both empty: none (a relay on this host that takes
// local mail).
struct SmtpLogin {
  std::string user;
  std::string password;
};

// host:port of an SMTP server.
std::unique_ptr<CCodeMailer> MakeSmtpMailer(const std::string& host, int port,
                                            SmtpLogin login = {});

} // namespace gatewayd
