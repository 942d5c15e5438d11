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

namespace gatewayd {

struct IntakeMail {
  std::string subject;   // unfolded, blanks around it removed
  std::string from;      // the address of From, "" when there is none
  std::string messageId; // as written, "" when there is none
  // Auto-Submitted other than "no": made by a machine (a bounce, an
  // auto-reply), never answered.
  bool autoSubmitted = false;
  std::string body;
};

// A mail larger than this is not read at all.
constexpr std::size_t kMaxIntakeMailBytes = 16 * 1024 * 1024;

// The mail, or the reason it cannot be read.
std::variant<IntakeMail, std::string> ReadIntakeMail(std::string_view raw);

std::optional<Op> OpFromSubject(std::string_view subject);

} // namespace gatewayd
