// The account management dialog: create the account at the service, wait
// for the mailed installation code, confirm, optionally verify, and keep
// the values with OK.
//
// Each step first passes its fields to the gateway library, one by one,
// stopping at the first empty or refused one (the user is told which and
// the field gets the focus). With SMTP as the transport, creation and
// confirmation are mailed to the service's mail intake and verification is
// refused. The installation code is masked in its field and in the log.
// GUI thread only.
#pragma once

#include "records/Settings.h"
#include "sending/AccountRequests.h"
#include "text/Lookup.h"
#include "ui/Layouts.h"

#include <wx/button.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

// What the account code needs from the application besides its texts.
struct AccountServices {
  CSettings* settings = nullptr;
  // The user text of the gateway's last failure.
  std::function<std::wstring()> lastErrorText;
  // Mails the gateway's prepared request with the subject from the
  // address the service answers to; raises CAMXException.
  CAccountRequests::MailTransport sendViaSMTP;
};

class AccountManagementDlg_ : public wxDialog {
public:
  AccountManagementDlg_(wxWindow* parent, const Text::Lookup& text, const BitmapLookup& bitmap);

  wxTextCtrl* accountIDText_ = nullptr;
  wxTextCtrl* mobileText_ = nullptr;
  wxTextCtrl* emailText_ = nullptr;
  wxButton* createButton_ = nullptr;
  wxTextCtrl* installCodeText_ = nullptr;
  wxButton* confirmButton_ = nullptr;
  wxButton* verifyButton_ = nullptr;
  wxButton* okButton_ = nullptr;
  wxButton* cancelButton_ = nullptr;

protected:
  virtual void OnCreate() {}
  virtual void OnConfirm() {}
  virtual void OnVerify() {}
  virtual void OnOK(wxCommandEvent& event) { event.Skip(); }
};

class CAccountManagementDialog : public AccountManagementDlg_ {
public:
  // Fields filled from the settings.
  CAccountManagementDialog(wxWindow* parent, const Text::Lookup& text, const BitmapLookup& bitmap,
                           AccountServices services);

  bool SetAccountID() { return PassField(AMX_Sendora::AccountField::AccountID); }
  bool SetEmail() { return PassField(AMX_Sendora::AccountField::Email); }
  bool SetMobileNumber() { return PassField(AMX_Sendora::AccountField::MobileNumber); }
  bool SetInstallCode() { return PassField(AMX_Sendora::AccountField::InstallCode); }

  void OnCreate() override;
  void OnConfirm() override;
  void OnVerify() override;
  // Hands the fields to the gateway library and writes them to the
  // settings file; a refused value (its field named and focused) or a
  // failed write is shown, the dialog stays open and the library goes back
  // to the stored values.
  void OnOK(wxCommandEvent& event) override;

private:
  wxTextCtrl* Control(AMX_Sendora::AccountField field) const;
  bool PassField(AMX_Sendora::AccountField field);
  bool PassFields(AMX_Sendora::AccountStep step);
  // Creation or confirmation: over HTTP, or prepared and mailed.
  void SendRequest(AMX_Sendora::AccountStep step);
  void ShowBox(const std::wstring& text, const std::wstring& titleKey, long icon);
  // False after showing the first refused account value.
  bool Accepted(const std::vector<CSettings::RefusedValue>& refused);
  // False after showing why the settings file could not be written.
  bool Stored(const CSettings& updated);
  std::wstring Label(AMX_Sendora::AccountField field) const;

  Text::Lookup text_;
  AccountServices services_;
  CAccountRequests requests_;
};
