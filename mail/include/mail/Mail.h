// The two mail features: e-mail copies of an SMS, and the gateway's
// prepared requests mailed to the SMS-by-mail gateway.
//
// Both mail over one SMTP connection with the user's SMTP settings
// (smtpSecure 0 plain, 1 TLS from the first byte, 2 STARTTLS), From the
// settings' name4email and email, X-Mailer "Sendora3". They block until the
// server has answered or the connection's time limit has passed. The SMTP
// password never reaches the log.
//
//   for (auto& f : SendCopies(settings, L"Hi", recipientsThatGotIt, L"SMS from Ann")) ...
//   SendViaSMTP(settings, gatewayMailAddress, L"FSM:", emptyText);  // AMX_GetData
//
// A gateway request that holds an installation code goes only over a
// private connection (TLS, or a server on this machine), else fails with
// kErrCodeWithheld before anything of it is sent. Failures the session
// leaves to the program's words (TLS or STARTTLS missing, a login
// withheld, the code withheld) read as the resource text of the given lookup, a line
// break and the session's English text.
//
// GUI thread (they put their names on the log scope).
#pragma once

#include "amx/AMXException.h"
#include "amx/AMX_SMTP.h"
#include "records/AddressBook.h"
#include "text/Lookup.h"

#include <string>
#include <vector>

class CSettings;

namespace AMX_Sendora {

const int kErrCodeWithheld = -2003; // a gateway request over a connection others can read

// The program's words for a failure of the mail code: the text of the
// failure's resource key, "\n" and its own text; other failures, or no
// lookup, as they are.
//   code kErrLoginWithheld => text(L"IDS_ERR_SMTPLoginNotSent") + L"\n" + e.text()
std::wstring InOwnWords(const CAMXException& e, const Text::Lookup& text);

// The copy list of the recipients that have an e-mail address:
// "\"" + short name + "\" <" + address + ">" joined by "; ".
//   Ann <ann@x.org>, Bob (no address), 0412 <c@y> => "\"Ann\" <ann@x.org>; \"0412\" <c@y>"
std::wstring MakeCCList(const CContactsList& recipients);

// A copy that did not go: the recipient as in the copy list, and
// "SMTP error:\n" + the connection's text.
struct CopyFailure {
  std::wstring recipient;
  std::wstring error;
};

// A mail of its own to each recipient with an address, so that no one sees
// another's address. A refused address fails for itself; a server that
// cannot be reached fails every copy still to go. Never raises.
std::vector<CopyFailure> SendCopies(const CSettings& settings, const std::wstring& smsText,
                                    const CContactsList& recipients, const std::wstring& subject,
                                    const Text::Lookup& text = {});

// A gateway request document as it may be logged: the installation code's
// value replaced by the mask.
//   {"installCode":"K3F9-22QX","op":"send"} => {"installCode":"********","op":"send"}
std::wstring MaskInstallCode(const std::wstring& request);

// The document carries an installation code that is not empty.
//   {"installCode":"K3F9-22QX"} => true;  {"installCode":""} => false
bool HoldsInstallCode(const std::wstring& request);

// Mails the gateway's prepared output (gatewayData, as AMX_GetData gives it)
// to gatewayMailAddress with the charset "ASCII". Raises "pBuffer is NULL"
// (code 2) for null data, emptyText (the resource "IDS_ERR_SMTPBufferIsEmpty",
// code -1) when it is only white space, and the connection's errors as they
// are.
void SendViaSMTP(const CSettings& settings, const std::wstring& gatewayMailAddress,
                 const char* gatewayData, const std::wstring& subject,
                 const std::wstring& emptyText, const Text::Lookup& text = {});

// The same with the output taken from the gateway library (AMX_GetData).
void SendViaSMTP(const CSettings& settings, const std::wstring& gatewayMailAddress,
                 const std::wstring& subject, const std::wstring& emptyText,
                 const Text::Lookup& text = {});

// The mail both features start from: From, X-Mailer and subject set.
AMX::Net::SMTP::Message NewMail(const CSettings& settings, const std::wstring& subject);

} // namespace AMX_Sendora
