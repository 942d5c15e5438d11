/*
 * Builds and sends the program's mail through the SMTP wrapper: a copy of an SMS to each contact
 * with an address, and the gateway's prepared request to a mail gateway. Both start from NewMail
 * and open their connection through Open, which logs the settings with the password masked.
 * SendCopies reuses one connection from recipient to recipient and drops it after any failure.
 * Once the server cannot be reached at all, it records that same error for every later copy
 * without trying them. The request path trims and checks the gateway data, masks the installation
 * code in the log, refuses to send that code over a connection that is not private, and rewrites
 * failures through InOwnWords.
 */
#include "mail/Mail.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "mlog/Log.h"
#include "records/Settings.h"
#include "text/Trim.h"

#include <memory>
#include <regex>

using AMX::Convert::Narrow2Wide;
using AMX::Convert::Wide2UTF8;
namespace SMTP = AMX::Net::SMTP;

namespace AMX_Sendora {

namespace {

const char kMailer[] = "Sendora3";

// A connection with the user's SMTP settings; it says QUIT when destroyed.
std::unique_ptr<SMTP::Connection> Open(const CSettings& settings) {
  auto connection = std::make_unique<SMTP::Connection>();
  LOG_DEBUG(L"Connecting to SMTP server: "
            << LVN(L"APP_SET.smtpAddress_", settings.smtpAddress_)
            << LVN(L"APP_SET.smtpUser_", settings.smtpUser_)
            << LVN(L"APP_SET.smtpPassword_", LOG_MASK)
            << LVN(L"APP_SET.smtpPort_", settings.smtpPort_)
            << LVN(L"APP_SET.smtpSecure_", static_cast<int>(settings.smtpSecure_)));
  connection->Connect(Wide2UTF8(settings.smtpPassword_),
                      SMTP::SecurityFromSetting(settings.smtpSecure_),
                      Wide2UTF8(settings.smtpAddress_), Wide2UTF8(settings.smtpUser_),
                      static_cast<int>(settings.smtpPort_));
  return connection;
}

// The installation code never crosses a network in clear.
void DeliverRequest(const CSettings& settings, const SMTP::Message& mail, bool holdsCode) {
  const std::unique_ptr<SMTP::Connection> connection = Open(settings);
  // The check runs after connecting because privacy depends on the security the connection
  // actually got; on refusal nothing of the mail is sent, and the unique_ptr still closes the
  // connection.
  if (holdsCode && !connection->IsPrivate())
    AMX_RAISE_LOGGED(L"The request holds the installation code and was not sent over the "
                     L"unencrypted connection",
                     kErrCodeWithheld);
  connection->SendMessage(mail);
}

// Only these four codes have session texts that need the program's words; nullptr leaves the text
// as it is.
const wchar_t* OwnWordsKey(int code) {
  switch (code) {
  case AMX::Net::kErrNoTls: return L"IDS_ERR_SMTPNoTls";
  case SMTP::kErrNoStartTls: return L"IDS_ERR_SMTPNoStartTls";
  case SMTP::kErrLoginWithheld: return L"IDS_ERR_SMTPLoginNotSent";
  case kErrCodeWithheld: return L"IDS_ERR_SMTPCodeNotSent";
  default: return nullptr;
  }
}

std::wstring CopyEntry(const CContact& contact) {
  return L"\"" + contact.GetShortName() + L"\" <" + contact.email_ + L">";
}

} // namespace

std::wstring InOwnWords(const CAMXException& e, const Text::Lookup& text) {
  const wchar_t* key = OwnWordsKey(e.code());
  // With a lookup, SMTP::kErrNoStartTls gives text(L"IDS_ERR_SMTPNoStartTls") + L"\n" + e.text();
  // with an empty lookup or an unmapped code, the result is e.text() alone.
  return key && text ? text(key) + L"\n" + e.text() : e.text();
}

std::wstring MakeCCList(const CContactsList& recipients) {
  std::wstring list;
  for (const CContact& contact : recipients.data_) {
    if (contact.email_.empty())
      continue;
    if (!list.empty())
      list += L"; ";
    list += CopyEntry(contact);
  }
  return list;
}

SMTP::Message NewMail(const CSettings& settings, const std::wstring& subject) {
  SMTP::Message mail;
  mail.mailer_ = kMailer;
  mail.from_ = SMTP::Address(settings.name4email_, Wide2UTF8(settings.email_));
  mail.subject_ = subject;
  return mail;
}

std::vector<CopyFailure> SendCopies(const CSettings& settings, const std::wstring& smsText,
                                    const CContactsList& recipients, const std::wstring& subject,
                                    const Text::Lookup& text) {
  MLOG_SCOPE(L"AMX_Sendora::SendEmails");
  const std::wstring ccList = MakeCCList(recipients);
  LOG_DEBUG(L"Sending emails to recipients: " << LV(subject) << LV(smsText) << LV(ccList));
  std::vector<CopyFailure> failed;
  // An empty list means no recipient has an address, so no connection is ever opened.
  if (ccList.empty()) {
    LOG_DEBUG(L"Recipients list is empty");
    return failed;
  }
  SMTP::Message mail = NewMail(settings, subject);
  mail.SetText(smsText);
  std::unique_ptr<SMTP::Connection> connection;
  std::wstring unreachable; // why the server could not be reached: no further tries
  for (const CContact& contact : recipients.data_) {
    if (contact.email_.empty())
      continue;
    const std::wstring entry = CopyEntry(contact);
    // Preset to the earlier reason, so every copy after an unreachable server fails with that
    // reason without a new attempt.
    std::wstring error = unreachable;
    if (unreachable.empty()) {
      try {
        if (!connection)
          connection = Open(settings);
        // to_ is replaced for each copy, so it holds only this recipient; a ParseAddress failure
        // is caught here too and also resets the connection.
        mail.to_.assign(1, SMTP::ParseAddress(entry));
        connection->SendMessage(mail);
        continue;
      } catch (const CAMXException& e) {
        error = InOwnWords(e, text);
        // A null connection here means Open itself threw, so the server was never reached.
        if (!connection)
          unreachable = error;
        // The session may be inside a refused transaction: the next copy
        // starts on a fresh connection.
        connection.reset();
      }
    }
    LOG_ERROR(L"Copy not sent: " << LVN(L"to", entry) << LV(error));
    failed.push_back({entry, L"SMTP error:\n" + error});
  }
  return failed;
}

namespace {

// "installCode": "<code>" in a request document; group 1 up to the code,
// group 2 the code.
const std::wregex& InstallCodeField() {
  // Group 2 accepts escaped characters, so a code containing \" is matched whole rather than cut
  // at the escaped quote.
  static const std::wregex field(LR"re(("installCode"\s*:\s*")((?:\\.|[^"\\])*)")re");
  return field;
}

} // namespace

std::wstring MaskInstallCode(const std::wstring& request) {
  // Replaces every match, keeping group 1 and restoring the closing quote that the pattern
  // consumed.
  return std::regex_replace(request, InstallCodeField(), L"$1" LOG_MASK L"\"");
}

bool HoldsInstallCode(const std::wstring& request) {
  std::wsmatch found;
  // Only the first match counts, and an empty group 2, as in "installCode":"", gives false.
  return std::regex_search(request, found, InstallCodeField()) && found[2].length() > 0;
}

void SendViaSMTP(const CSettings& settings, const std::wstring& gatewayMailAddress,
                 const char* gatewayData, const std::wstring& subject,
                 const std::wstring& emptyText, const Text::Lookup& text) {
  MLOG_SCOPE(L"AMX_Sendora::SendViaSMTP");
  LOG_DEBUG(LV(subject) << LV(gatewayMailAddress));
  if (!gatewayData)
    AMX_RAISE_LOGGED(L"pBuffer is NULL", AMX_ERR_Internal);
  // Trimming first makes data of only white space count as empty, and the same trimmed text is
  // both checked for the code and sent.
  const std::wstring body(Text::Trim(Narrow2Wide(gatewayData), Text::kWideWhiteSpace));
  if (body.empty())
    AMX_RAISE_LOGGED(emptyText, -1);
  LOG_DEBUG(L"body<" << MaskInstallCode(body) << L"> ");
  SMTP::Message mail = NewMail(settings, subject);
  mail.SetText(body);
  mail.secretBody_ = true;
  mail.root_.charset_ = "ASCII";
  mail.to_.push_back(SMTP::ParseAddress(gatewayMailAddress));
  try {
    DeliverRequest(settings, mail, HoldsInstallCode(body));
  } catch (const CAMXException& e) {
    // Keeps the original code, so callers can still tell kErrCodeWithheld and the session's codes
    // apart.
    throw CAMXException(InOwnWords(e, text), e.code());
  }
}

void SendViaSMTP(const CSettings& settings, const std::wstring& gatewayMailAddress,
                 const std::wstring& subject, const std::wstring& emptyText,
                 const Text::Lookup& text) {
  const char* buffer = nullptr;
  // If AMX_GetData leaves buffer null, the overload raises "pBuffer is NULL".
  AMX_GetData(&buffer);
  SendViaSMTP(settings, gatewayMailAddress, buffer, subject, emptyText, text);
}

} // namespace AMX_Sendora
