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

#include "gateway/AMX_API.h"
#include "records/Settings.h"
#include "text/Lookup.h"
#include "ui/Layouts.h"

#include <wx/button.h>
#include <wx/textctrl.h>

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

} // namespace AMX_Sendora

// What the account code needs from the application besides its texts.
struct AccountServices {
  CSettings* settings = nullptr;
  // The user text of the gateway's last failure.
  std::function<std::wstring()> lastErrorText;
  // Mails the gateway's prepared request with the subject from the
  // address the service answers to; raises CAMXException.
  std::function<void(const std::wstring& subject, const std::wstring& from)> sendViaSMTP;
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
};
