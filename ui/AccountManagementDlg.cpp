/*
 * Builds the account dialog and runs its steps. AccountManagementDlg_ lays out one grid row per
 * kRows entry and picks the rows' controls by index. CAccountManagementDialog fills them from the
 * shared CSettings, passes fields to the library step by step, and sends create, confirm and
 * verify requests through requests_. OK applies and saves a copy of the settings, and replaces the
 * shared ones only when both succeed.
 */
#include "ui/AccountManagementDlg.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "controls/Accessible.h"
#include "mlog/Log.h"
#include "platform/UtilsGui.h"
#include "records/Settings.h"
#include "text/Trim.h"
#include "ui/RecipientDialogs.h"

#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/utils.h>

#include <boost/format.hpp>

#include <optional>

using AMX_Sendora::AccountField;
using AMX_Sendora::AccountStep;

namespace {

// control picks the widget in column 1; buttonLabel is read only for Button rows, and tooltip is
// the text key of the row's help picture.
struct RowSpec {
  const wchar_t* label;
  enum { Text, Masked, Button, None } control;
  const wchar_t* buttonLabel;
  const wchar_t* tooltip;
};

// The order is relied on: the constructor takes controls by index 0 to 7 and Label reads indices
// 0, 1, 2 and 5. Moving a row or changing its kind breaks those casts.
const RowSpec kRows[] = {
    {L"1. Your account ID:", RowSpec::Text, nullptr, L"IDS_AMD_TT1"},
    {L"2. Your mobile number:", RowSpec::Text, nullptr, L"IDS_AMD_TT2"},
    {L"3. Your E-mail address:", RowSpec::Text, nullptr, L"IDS_AMD_TT3"},
    {L"4. Click ->", RowSpec::Button, L"Create or update account on server", L"IDS_AMD_TT4"},
    {L"5. Wait for installation code to be sent to you by email...", RowSpec::None, nullptr,
     L"IDS_AMD_TT5"},
    {L"6. Enter installation code:", RowSpec::Masked, nullptr, L"IDS_AMD_TT6"},
    {L"7. Click ->", RowSpec::Button, L"Confirm account", L"IDS_AMD_TT7"},
    {L"8. Click (optional) ->", RowSpec::Button, L"Verify account", L"IDS_AMD_TT8"},
};

} // namespace

AccountManagementDlg_::AccountManagementDlg_(wxWindow* parent, const Text::Lookup& text,
                                             const BitmapLookup& bitmap)
    : wxDialog(parent, wxID_ANY, text(L"IDS_AMD_Title"), wxDefaultPosition, wxSize(500, 305),
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* group = new wxStaticBoxSizer(wxVERTICAL, this, text(L"Account creation steps:"));
  wxWindow* box = group->GetStaticBox();
  auto* rows = new wxGridBagSizer(4, 5);
  const wxBitmap help = bitmap(L"Help");
  std::vector<wxWindow*> controls;
  int line = 0;
  for (const RowSpec& row : kRows) {
    // The long label of the waiting step takes the control's column too.
    const wxGBSpan labelSpan(1, row.control == RowSpec::None ? 2 : 1);
    auto* caption = new wxStaticText(box, wxID_ANY, text(row.label));
    rows->Add(caption, wxGBPosition(line, 0), labelSpan, wxALIGN_CENTER_VERTICAL);
    wxWindow* control = nullptr;
    switch (row.control) {
    case RowSpec::Text: control = new wxTextCtrl(box, wxID_ANY); break;
    case RowSpec::Masked:
      control = new wxTextCtrl(box, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxTE_PASSWORD);
      break;
    case RowSpec::Button: control = new wxButton(box, wxID_ANY, text(row.buttonLabel)); break;
    case RowSpec::None: break;
    }
    // A null is pushed for the None row too, so each entry's index matches its row in kRows.
    controls.push_back(control);
    // Only text rows get an accessible label; buttons carry their own text.
    if (row.control == RowSpec::Text || row.control == RowSpec::Masked)
      AMX::wx::LabelControls(caption, {control});
    if (control)
      rows->Add(control, wxGBPosition(line, 1), wxDefaultSpan,
                row.control == RowSpec::Button ? 0 : wxEXPAND);
    // A blank 16x16 bitmap stands in when "Help" is missing, so each row still has a picture for
    // its tooltip.
    auto* picture = new wxStaticBitmap(box, wxID_ANY, help.IsOk() ? help : wxBitmap(16, 16));
    picture->SetToolTip(text(row.tooltip));
    rows->Add(picture, wxGBPosition(line, 2), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
    ++line;
  }
  rows->AddGrowableCol(1);
  group->Add(rows, 1, wxEXPAND | wxALL, 5);
  top->Add(group, 1, wxEXPAND | wxALL, 5);
  // The static_casts rely on kRows: rows 0 to 2 and 5 are text controls, rows 3, 6 and 7 are
  // buttons, and row 4 has none.
  accountIDText_ = static_cast<wxTextCtrl*>(controls[0]);
  mobileText_ = static_cast<wxTextCtrl*>(controls[1]);
  emailText_ = static_cast<wxTextCtrl*>(controls[2]);
  createButton_ = static_cast<wxButton*>(controls[3]);
  installCodeText_ = static_cast<wxTextCtrl*>(controls[5]);
  confirmButton_ = static_cast<wxButton*>(controls[6]);
  verifyButton_ = static_cast<wxButton*>(controls[7]);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  okButton_ = new wxButton(this, wxID_OK, text(L"OK"));
  cancelButton_ = new wxButton(this, wxID_CANCEL, text(L"Cancel"));
  buttons->Add(okButton_, 0, wxRIGHT, 5);
  buttons->Add(cancelButton_);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
  SetSizer(top);
  // 500 x 305 unless the theme's fonts need more room.
  wxSize size = GetBestSize();
  size.IncTo(wxSize(500, 305));
  SetSize(size);

  // OK is bound with its event so OnOK can decide whether the standard handling closes the dialog.
  createButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCreate(); });
  confirmButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConfirm(); });
  verifyButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnVerify(); });
  okButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnOK(e); });
}

CAccountManagementDialog::CAccountManagementDialog(wxWindow* parent, const Text::Lookup& text,
                                                   const BitmapLookup& bitmap,
                                                   AccountServices services)
    : AccountManagementDlg_(parent, text, bitmap), text_(text), services_(std::move(services)),
      requests_(*services_.settings, services_.lastErrorText, services_.sendViaSMTP) {
  SetIconsFromResources(this, bitmap, {L"AppFormEdit", L"Logo32"});
  const CSettings& settings = *services_.settings;
  // The fields start from the stored settings, not from values typed in an earlier session that
  // was cancelled.
  accountIDText_->SetValue(settings.accountID_);
  mobileText_->SetValue(settings.mobile_);
  emailText_->SetValue(settings.email_);
  installCodeText_->SetValue(settings.installCode_);
}

// Returns nullptr for a value outside the four fields.
wxTextCtrl* CAccountManagementDialog::Control(AccountField field) const {
  switch (field) {
  case AccountField::AccountID: return accountIDText_;
  case AccountField::Email: return emailText_;
  case AccountField::MobileNumber: return mobileText_;
  case AccountField::InstallCode: return installCodeText_;
  }
  return nullptr;
}

bool CAccountManagementDialog::PassField(AccountField field) {
  const AMX_Sendora::AccountFieldSpec& spec = AMX_Sendora::FieldSpec(field);
  MLOG_SCOPE(spec.scope);
  wxTextCtrl* control = Control(field);
  try {
    std::string value;
    // Any CAMXException raised while reading or passing the value lands in the catch below, which
    // logs and returns false without a message box here.
    AMX_Sendora::GetValue(control, text_(L"IDS_AMD_Error"), text_(spec.emptyKey), value);
    // A masked field, such as the installation code, is logged only as a mask, never as its value.
    if (spec.masked)
      LOG_DEBUG(LVN(spec.label, LOG_MASK));
    else
      LOG_DEBUG(LVN(spec.label, value));
    const int country = services_.settings->countryCode_;
    // The country code is passed only when positive: 49 gives "49", while 0 gives "" for no
    // country.
    if (AMX_Sendora::PassToGateway(field, value, country > 0 ? std::to_string(country) : "")) {
      LOG_DEBUG(L"Succeeded");
      return true;
    }
    ShowBox(services_.lastErrorText(), L"IDS_AMD_Error", wxICON_ERROR);
    control->SetFocus();
    return false;
  } catch (const CAMXException&) {
    LOG_ERROR(L"Failed");
    return false;
  }
}

// Stops at the first field that fails, so later fields of the step are not passed.
bool CAccountManagementDialog::PassFields(AccountStep step) {
  for (AccountField field : AMX_Sendora::FieldsOf(step))
    if (!PassField(field)) {
      LOG_ERROR(L"Failed");
      return false;
    }
  return true;
}

void CAccountManagementDialog::OnCreate() {
  MLOG_SCOPE(L"CAccountManagementDialog::OnCreate");
  SendRequest(AccountStep::Create);
}

void CAccountManagementDialog::OnConfirm() {
  MLOG_SCOPE(L"CAccountManagementDialog::OnConfirm");
  SendRequest(AccountStep::Confirm);
}

void CAccountManagementDialog::SendRequest(AccountStep step) {
  if (!PassFields(step))
    return;
  const bool create = step == AccountStep::Create;
  // The error is kept so the message box opens after the busy cursor's scope has ended.
  std::optional<std::wstring> error;
  {
    wxBusyCursor busy;
    try {
      // A mailed request goes from the address typed here, which the
      // settings get only on OK: the service answers the mail's sender.
      requests_.Send(step, std::wstring(Text::Trim(emailText_->GetValue().ToStdWstring())));
    } catch (const CAMXException& e) {
      error = e.text();
    }
  }
  if (error) {
    LOG_ERROR(*error);
    ShowBox(*error, L"IDS_AMD_Error", wxICON_ERROR);
    return;
  }
  ShowBox(text_(create ? L"IDS_AMD_AccountCreateOk" : L"IDS_AMD_AccountConfirmOK"),
          L"IDS_AMD_Success", wxICON_INFORMATION);
}

// Fields are passed before the mail check, so a refused field is reported before the note that
// verifying needs no mail.
void CAccountManagementDialog::OnVerify() {
  MLOG_SCOPE(L"CAccountManagementDialog::OnVerify");
  if (!PassFields(AccountStep::Verify))
    return;
  if (requests_.ViaMail()) {
    ShowBox(text_(L"IDS_AMD_ERR_NoVerifyViaSMTP"), L"IDS_AMD_ERR_NoVerifyViaSMTPTitle",
            wxICON_ERROR);
    return;
  }
  std::optional<std::wstring> error;
  {
    wxBusyCursor busy;
    try {
      requests_.Verify();
    } catch (const CAMXException& e) {
      error = e.text();
    }
  }
  if (error) {
    LOG_ERROR(*error);
    ShowBox(*error, L"IDS_AMD_AccountFailTitle", wxICON_ERROR);
    return;
  }
  ShowBox(text_(L"IDS_AMD_AccountOK"), L"IDS_AMD_AccountOKTitle", wxICON_INFORMATION);
}

void CAccountManagementDialog::OnOK(wxCommandEvent& event) {
  MLOG_SCOPE(L"CAccountManagementDialog::OnOK");
  CSettings& settings = *services_.settings;
  // Works on a copy, so the shared settings stay unchanged until both the library and the store
  // accept the values.
  CSettings updated = settings;
  updated.accountID_ = accountIDText_->GetValue();
  updated.email_ = emailText_->GetValue();
  updated.mobile_ = mobileText_->GetValue();
  updated.installCode_ = installCodeText_->GetValue();
  // Checked by the library before anything is stored: a value it refuses
  // would otherwise stop every later OK of the options window.
  if (!Accepted(updated.Apply()) || !Stored(updated)) {
    settings.Apply(); // the library goes back to what is stored
    // Returning without event.Skip() keeps the dialog open so the user can correct the value.
    return;
  }
  settings = std::move(updated);
  event.Skip(); // the standard handling ends the dialog with OK
}

// Only refusals of the fields of the Confirm step stop OK; refusals of other settings are passed
// over. The first match is reported with the field's caption and reason, and its control gets
// focus.
bool CAccountManagementDialog::Accepted(const std::vector<CSettings::RefusedValue>& refused) {
  for (const CSettings::RefusedValue& value : refused)
    for (AccountField field : AMX_Sendora::FieldsOf(AccountStep::Confirm))
      if (value.setting == AMX_Sendora::FieldSpec(field).label) {
        LOG_ERROR(L"Refused " << LVN(L"setting", value.setting));
        ShowBox(text_(L"IDS_OD_ERR_RefusedSettings") + L"\n" + Label(field) + L" " + value.reason,
                L"IDS_AMD_Error", wxICON_ERROR);
        Control(field)->SetFocus();
        return false;
      }
  return true;
}

bool CAccountManagementDialog::Stored(const CSettings& updated) {
  // The busy cursor lives inside the try, so it ends before the error box opens.
  try {
    wxBusyCursor busy;
    updated.Save();
    return true;
  } catch (const CAMXException& e) {
    ShowBox(e.text(), L"IDS_AMD_Error", wxICON_ERROR);
    return false;
  }
}

// Built from the same kRows captions as the dialog, so messages name fields as the user sees them.
std::wstring CAccountManagementDialog::Label(AccountField field) const {
  switch (field) {
  case AccountField::AccountID: return text_(kRows[0].label);
  case AccountField::MobileNumber: return text_(kRows[1].label);
  case AccountField::Email: return text_(kRows[2].label);
  case AccountField::InstallCode: return text_(kRows[5].label);
  }
  return std::wstring();
}

// text is shown as given, while titleKey is looked up here, so callers pass already translated
// text but a key for the title.
void CAccountManagementDialog::ShowBox(const std::wstring& text, const std::wstring& titleKey,
                                       long icon) {
  wxMessageBox(text, text_(titleKey), wxOK | icon, this);
}
