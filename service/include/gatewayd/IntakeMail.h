// Reading one mail of the mail intake: the headers a request needs and the
// body decoded from its transfer encoding. Mail servers store mails with
// LF (a Maildir) or CR LF line ends; both are read.
//
//   "Subject: FSM:\nFrom: Ann <ann@x.org>\n\n{...}"  => {subject "FSM:", from "ann@x.org", body
//   "{...}"} Content-Transfer-Encoding: quoted-printable       => body decoded "no blank line after
//   the headers"                 => refused: "no header end" Content-Type: multipart/mixed =>
//   refused: "not a plain text body"
//
// A refusal's reason never quotes the body: it goes to the log, and a body
// may hold an installation code.
//
//   OpFromSubject("FSM:") => Send;  "CA1:" => CreateAccount;  "CA2:" => ConfirmAccount
//   OpFromSubject("Re: FSM:") => nothing
//
// Plain functions without state; safe on any thread.
#pragma once

#include "gatewayd/Request.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gatewayd {

struct IntakeMail {
  std::string subject;   // unfolded, blanks around it removed
  std::string from;      // the address of From, "" when there is none
  std::string messageId; // as written, "" when there is none
  // Auto-Submitted other than "no": made by a machine (a bounce, an
  // auto-reply), never answered.
  bool autoSubmitted = false;
  std::string body;
  // The values of every Authentication-Results field (RFC 8601), unfolded.
  std::vector<std::string> authenticationResults{};
};

// What the receiving mail server recorded of the sender: nothing, SPF or
// DKIM passed for the From address's domain (or a parent domain of it), or
// neither did. With authservId, only the fields of that server count (the
// server must remove fields of that name that come from outside).
//
//   "mx.example.org; spf=pass smtp.mailfrom=ann@x.org" for ann@x.org   => Passed
//   "mx.example.org; dkim=pass header.d=x.org" for ann@mail.x.org      => Passed
//   "mx.example.org; spf=fail smtp.mailfrom=ann@x.org"                  => Failed
//   "mx.example.org; dkim=pass header.d=evil.org" for ann@x.org         => Failed
enum class MailAuth { NotRecorded, Passed, Failed };
MailAuth CheckAuthentication(const IntakeMail& mail, const std::string& authservId);

// A mail larger than this is not read at all.
constexpr std::size_t kMaxIntakeMailBytes = 16 * 1024 * 1024;

// The mail, or the reason it cannot be read.
std::variant<IntakeMail, std::string> ReadIntakeMail(std::string_view raw);

std::optional<Op> OpFromSubject(std::string_view subject);

} // namespace gatewayd
