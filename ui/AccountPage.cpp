// The Account page of the options window.
#include "amx/AMXException.h"
#include "mlog/Log.h"
#include "ui/AccountManagementDlg.h"
#include "ui/OptionsDlg.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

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
  CAccountRequests requests(settings, host_.lastErrorText, host_.sendViaSMTP);
  // Until the data is complete, the user is asked to complete it, as often
  // as the dialog is left without.
  for (;;) {
    accountStatusText_->Clear();
    if (requests.ViaMail()) {
      wxMessageBox(text_(L"IDS_OD_NoAccStatusViaSMTP"), text_(L"IDS_OD_NoAccStatusViaSMTPTitle"),
                   wxOK | wxICON_ERROR, this);
      return;
    }
    if (!settings.accountID_.empty() && !settings.email_.empty() &&
        !settings.installCode_.empty()) {
      try {
        wxBusyCursor busy;
        accountStatusText_->SetValue(
            requests.Status(host_.releaseText ? host_.releaseText() : std::wstring()));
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
