// The Account page of the options window.
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "mlog/Log.h"
#include "ui/AccountManagementDlg.h"
#include "ui/OptionsDlg.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

using AMX::Convert::Wide2UTF8;

namespace {

void Require(bool ok, const wchar_t* failure) {
  if (!ok)
    AMX_RAISE_LOGGED(failure, -1);
}

} // namespace

void COptionsDialog::FillAccountFields() {
  if (!host_.settings)
    return;
  accountIDText_->SetValue(host_.settings->accountID_);
  emailText_->SetValue(host_.settings->email_);
  mobileText_->SetValue(host_.settings->mobile_);
}

void COptionsDialog::OnAccountManagement() {
  MLOG_SCOPE(L"COptionsDialog::OnAccountManagement");
  CAccountManagementDialog dialog(
      this, text_, bitmap_,
      AccountServices{host_.settings, host_.lastErrorText, host_.sendViaSMTP});
  const int result = ShowRegisteredModal(dialog, host_.setActiveModalWindow);
  LOG_DEBUG(LV(result));
  if (result == wxID_OK) {
    FillAccountFields();
    return;
  }
  // The step buttons handed the dialog's values to the library; without
  // OK the stored ones are to be used again.
  if (host_.settings)
    host_.settings->Apply();
}

void COptionsDialog::OnUpdateAccStatus() {
  MLOG_SCOPE(L"COptionsDialog::OnUpdateAccStatus");
  const CSettings& settings = *host_.settings;
  // Until the data is complete, the user is asked to complete it, as often
  // as the dialog is left without.
  for (;;) {
    accountStatusText_->Clear();
    if (settings.useSMTP_) {
      wxMessageBox(text_(L"IDS_OD_NoAccStatusViaSMTP"), text_(L"IDS_OD_NoAccStatusViaSMTPTitle"),
                   wxOK | wxICON_ERROR, this);
      return;
    }
    if (!settings.accountID_.empty() && !settings.email_.empty() &&
        !settings.installCode_.empty()) {
      try {
        accountStatusText_->SetValue(RequestAccountStatus());
      } catch (const CAMXException& e) {
        const std::wstring errorText = e.text() + L"\r\n" + host_.lastErrorText();
        LOG_ERROR(LV(errorText));
        wxMessageBox(errorText, text_(L"Fail"), wxOK | wxICON_ERROR, this);
      }
      return;
    }
    if (wxMessageBox(text_(L"IDS_OD_NoAccountSettings"), wxString(), wxYES_NO | wxICON_QUESTION,
                     this) == wxNO)
      return;
    OnAccountManagement();
  }
}

std::wstring COptionsDialog::RequestAccountStatus() {
  const CSettings& settings = *host_.settings;
  Require(AMX_SetAccountID(Wide2UTF8(settings.accountID_).c_str()), L"AMX_SetAccountID failed");
  Require(AMX_SetEmailAddress(Wide2UTF8(settings.email_).c_str()), L"AMX_SetEmailAddress failed");
  Require(AMX_SetInstallationCode(Wide2UTF8(settings.installCode_).c_str()),
          L"AMX_SetInstallationCode failed");
  const std::string release = Wide2UTF8(host_.releaseText ? host_.releaseText() : std::wstring());
  Require(AMX_SetAdditionalData(("From:Release=" + release).c_str()),
          L"AMX_SetAdditionalData failed");
  Require(AMX_SetAdditionalData("Sender:Product=Sendora3"), L"AMX_SetAdditionalData failed");
  // A request mailed earlier left communications off.
  Require(AMX_EnableCommunications(true), L"AMX_EnableCommunications failed");
  AccountStatusRecord status{};
  {
    wxBusyCursor busy;
    Require(AMX_VerifyAccount(&status), L"AMX_VerifyAccount failed");
  }
  return AMX_Sendora::AccountStatusLine(status);
}
