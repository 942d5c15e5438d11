// Mailing the installation code to the account holder: either through a
// plain SMTP server (no authentication: meant for a relay on the same host)
// or, without one, as .eml files in a folder that a person or a test reads.
//
// SendCode throws std::runtime_error when the mail could not be handed on;
// the caller then keeps the account as it was. Neither class logs the code.
// Called under the service's mutex, one mail at a time.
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

class CCodeMailer {
public:
  virtual ~CCodeMailer() = default;
  virtual void SendCode(const CodeMail& mail) = 0;
};

// <dir>/<YYYYMMDDTHHMMSS>-<account>.eml, the account reduced to
// [A-Za-z0-9._-]; a number is added when the name is taken.
std::unique_ptr<CCodeMailer> MakeMailDirMailer(const std::string& dir);
// host:port of a plain SMTP server.
std::unique_ptr<CCodeMailer> MakeSmtpMailer(const std::string& host, int port);

} // namespace gatewayd
