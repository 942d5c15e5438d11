// The account requests to the service, without a window: create the
// account, confirm it with the mailed installation code, verify it, and
// read its status. With SMTP as the transport (the setting useSMTP) the
// library only prepares creation and confirmation, and they are mailed to
// the service's mail intake; verification and the status need HTTP and are
// not available then. Each request switches the library's communications
// to the transport it uses.
//
//   CAccountRequests requests(settings, lastErrorText, mailTransport);
//   PassToGateway(...) for each of FieldsOf(AccountStep::Create), then
//   requests.Send(AccountStep::Create, L"user@example.org");   // or CAMXException
//   requests.ViaMail() ? tell the user : requests.Status(L"3.0.0") => "... / 500 / 480 / --"
//
// GUI thread (the library's state is shared). Blocks on the service or the
// SMTP server; the busy cursor is the caller's.
#pragma once

#include "gateway/AMX_API.h"
#include "records/Settings.h"

#include <functional>
#include <string>
#include <vector>

namespace AMX_Sendora {

// The four account fields as the gateway library takes them.
enum class AccountField { AccountID, Email, MobileNumber, InstallCode };

struct AccountFieldSpec {
  const wchar_t* scope;    // the operation's name on the log scope
  const wchar_t* emptyKey; // text shown when the field is empty
  const wchar_t* label;    // the value's label in the log
  bool masked;             // a credential: the log shows LOG_MASK
};
const AccountFieldSpec& FieldSpec(AccountField field);

// Hands one value (UTF-8) to the library's setter of the field; a mobile
// number is read with the user's country calling code ("61"; "" for none),
// so that a national number is understood.
bool PassToGateway(AccountField field, const std::string& utf8,
                   const std::string& callingCode = std::string());

enum class AccountStep { Create, Confirm, Verify };

// The fields a step passes, in order:
//   Create  => account ID, e-mail
//   Confirm => account ID, e-mail, mobile number, installation code
//   Verify  => the same as Confirm
const std::vector<AccountField>& FieldsOf(AccountStep step);

// The status field's line: period, limit, remaining and the credit, "--"
// when the service has no credit figure.
//   {"2026-01-01 - 2026-12-31", 500, 480, 1000}        => "2026-01-01 - 2026-12-31 / 500 / 480 /
//   1000"
//   {"2026-01-01 - 2026-12-31", 500, 480, noCreditValue} => "... / 500 / 480 / --"
std::wstring AccountStatusLine(const AccountStatusRecord& status);

// Switches the library's communications to the settings' transport: off
// when its requests are mailed (it only prepares them), on otherwise. False
// when the library refused.
bool UseTransportOf(const CSettings& settings);

} // namespace AMX_Sendora

class CAccountRequests {
public:
  // Mails the library's prepared request with the subject ("CA1:") from the
  // sender the service answers; raises CAMXException.
  using MailTransport = std::function<void(const std::wstring& subject, const std::wstring& from)>;

  // settings must outlive the object; they are read at each request.
  // lastErrorText gives the user text of the library's last failure.
  CAccountRequests(const CSettings& settings, std::function<std::wstring()> lastErrorText,
                   MailTransport sendViaSMTP);

  // The log text of a request refused because the requests go by mail.
  static constexpr const wchar_t* kNeedsHttp =
      L"The request needs HTTP; the settings mail the requests";

  // The requests go by mail: verification and the status are not available.
  bool ViaMail() const { return settings_.useSMTP_; }

  // Creation ("CA1:") or confirmation ("CA2:", also for Verify) of the
  // account whose fields the library holds; a mailed request goes from
  // `from`. Raises CAMXException with the library's failure text or the
  // mail's.
  void Send(AMX_Sendora::AccountStep step, const std::wstring& from);

  // Verifies the fields the library holds, over HTTP. Raises CAMXException
  // with the library's failure text; when ViaMail(), before any request,
  // with kNeedsHttp.
  void Verify();

  // The status line (AccountStatusLine) of the stored account: the
  // settings' account ID, e-mail and installation code go to the library
  // first, with the release text as additional data. Raises CAMXException
  // naming the library call that failed ("AMX_VerifyAccount failed"), or
  // kNeedsHttp as Verify.
  std::wstring Status(const std::wstring& release);

private:
  void RequireHttp() const;

  const CSettings& settings_;
  std::function<std::wstring()> lastErrorText_;
  MailTransport sendViaSMTP_;
};
