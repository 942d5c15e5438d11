/*
 * Drives the gateway library's account calls: the field specs and setters, the status line, and
 * the transport switch that each CAccountRequests request applies before calling the library. Send
 * has the library prepare creation or confirmation and, when the settings mail requests, hands the
 * prepared request to the mail transport with its subject. Verify and Status first insist on HTTP
 * and turn communications back on. Status then loads the stored account and the release into the
 * library before asking for the status record.
 */
#include "sending/AccountRequests.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "mlog/Log.h"

#include <boost/format.hpp>

#include <cstring>

using AMX::Convert::Wide2UTF8;

namespace {

// Turns a library call's false result into a logged CAMXException that carries the failure text
// and code -1.
void Require(bool ok, const wchar_t* failure) {
  if (!ok)
    AMX_RAISE_LOGGED(failure, -1);
}

} // namespace

namespace AMX_Sendora {

const AccountFieldSpec& FieldSpec(AccountField field) {
  // Indexed by AccountField's value, so the rows must stay in the enum's order; only the
  // installation code is masked.
  static const AccountFieldSpec specs[] = {
      {L"CAccountManagementDialog::SetAccountID", L"IDS_AMD_AccountEmpty", L"accountID", false},
      {L"CAccountManagementDialog::SetEmail", L"IDS_AMD_EmailEmpty", L"email", false},
      {L"CAccountManagementDialog::SetMobileNumber", L"IDS_AMD_MobileEmpty", L"mobile", false},
      {L"CAccountManagementDialog::SetInstallCode", L"IDS_AMD_InstallCodeEmpty", L"installCode",
       true},
  };
  return specs[static_cast<int>(field)];
}

bool PassToGateway(AccountField field, const std::string& utf8, const std::string& callingCode) {
  switch (field) {
  case AccountField::AccountID: return AMX_SetAccountID(utf8.c_str());
  case AccountField::Email: return AMX_SetEmailAddress(utf8.c_str());
  case AccountField::MobileNumber: return AMX_SetMobileNumber(utf8.c_str(), callingCode.c_str());
  case AccountField::InstallCode: return AMX_SetInstallationCode(utf8.c_str());
  }
  // Reached only for a value outside the four enumerators.
  return false;
}

const std::vector<AccountField>& FieldsOf(AccountStep step) {
  static const std::vector<AccountField> create{AccountField::AccountID, AccountField::Email};
  static const std::vector<AccountField> all{AccountField::AccountID, AccountField::Email,
                                             AccountField::MobileNumber, AccountField::InstallCode};
  // Confirm and Verify share the full list.
  return step == AccountStep::Create ? create : all;
}

std::wstring AccountStatusLine(const AccountStatusRecord& status) {
  // The period may fill the whole array without its NUL.
  const std::string period(status.period, strnlen(status.period, sizeof status.period));
  std::wstring line = (boost::wformat(L"%1% / %2% / %3% / ") % AMX::Convert::UTF82Wide(period) %
                       status.limit % status.remaining)
                          .str();
  return line + (status.credit == noCreditValue ? L"--" : std::to_wstring(status.credit));
}

bool UseTransportOf(const CSettings& settings) {
  return AMX_EnableCommunications(!settings.useSMTP_);
}

} // namespace AMX_Sendora

CAccountRequests::CAccountRequests(const CSettings& settings,
                                   std::function<std::wstring()> lastErrorText,
                                   MailTransport sendViaSMTP)
    : settings_(settings), lastErrorText_(std::move(lastErrorText)),
      sendViaSMTP_(std::move(sendViaSMTP)) {}

void CAccountRequests::Send(AMX_Sendora::AccountStep step, const std::wstring& from) {
  const bool create = step == AMX_Sendora::AccountStep::Create;
  AMX_Sendora::UseTransportOf(settings_);
  if (!(create ? AMX_CreateAccount(0) : AMX_ConfirmAccount()))
    throw CAMXException(lastErrorText_());
  // With communications off, the library only prepared the request, so it reaches the service
  // through the mail: CA1: for creation, CA2: for Confirm and Verify.
  if (ViaMail())
    sendViaSMTP_(create ? L"CA1:" : L"CA2:", from);
}

void CAccountRequests::RequireHttp() const {
  // The mail check comes first, so a mailed setup never has communications switched on here.
  if (ViaMail())
    AMX_RAISE_LOGGED(kNeedsHttp, -1);
  // A request mailed earlier left communications off.
  Require(AMX_Sendora::UseTransportOf(settings_), L"AMX_EnableCommunications failed");
}

void CAccountRequests::Verify() {
  RequireHttp();
  if (!AMX_VerifyAccount(nullptr))
    throw CAMXException(lastErrorText_());
}

std::wstring CAccountRequests::Status(const std::wstring& release) {
  RequireHttp();
  Require(AMX_SetAccountID(Wide2UTF8(settings_.accountID_).c_str()), L"AMX_SetAccountID failed");
  Require(AMX_SetEmailAddress(Wide2UTF8(settings_.email_).c_str()), L"AMX_SetEmailAddress failed");
  Require(AMX_SetInstallationCode(Wide2UTF8(settings_.installCode_).c_str()),
          L"AMX_SetInstallationCode failed");
  // The release and the product name go in as two additional-data entries, before the verification
  // that returns the status.
  Require(AMX_SetAdditionalData(("From:Release=" + Wide2UTF8(release)).c_str()),
          L"AMX_SetAdditionalData failed");
  Require(AMX_SetAdditionalData("Sender:Product=Sendora3"), L"AMX_SetAdditionalData failed");
  // Zero-initialised, so a period the library leaves unset reads as an empty string in
  // AccountStatusLine.
  AccountStatusRecord status{};
  // Verify passes nullptr; here the record receives the figures that AccountStatusLine formats.
  Require(AMX_VerifyAccount(&status), L"AMX_VerifyAccount failed");
  return AMX_Sendora::AccountStatusLine(status);
}
