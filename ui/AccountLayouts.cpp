/*
 * Lays out the Account page of the options window: read-only account fields, an account status box
 * with an Update button, a trial account link and an Account management button. The page's panel
 * must already have a sizer, since every group is added to it. The buttons are bound to
 * OnUpdateAccStatus and OnAccountManagement, which fill these controls.
 */
#include "ui/Layouts.h"

#include "controls/Accessible.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

void OptionsDlg_::BuildAccountPage(const Text::Lookup& text) {
  wxPanel* page = pages_[PageAccount];
  // Two columns, label and control, with 5 pixels between rows and columns; the growable second
  // column lets the fields widen with the page.
  auto* fields = new wxFlexGridSizer(2, 5, 5);
  fields->AddGrowableCol(1);
  // Creates a caption and a read-only text control in one row, ties them for accessibility and
  // returns the control for the member it is stored in.
  auto field = [&](const wchar_t* label) {
    auto* caption = new wxStaticText(page, wxID_ANY, text(label));
    fields->Add(caption, 0, wxALIGN_CENTER_VERTICAL);
    // Filled by the account management dialog, the one place that edits
    // and stores the account.
    auto* control =
        new wxTextCtrl(page, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    fields->Add(control, 1, wxEXPAND);
    AMX::wx::LabelControls(caption, {control});
    return control;
  };
  accountIDText_ = field(L"Account ID:");
  mobileText_ = field(L"Your mobile number:");
  emailText_ = field(L"Email address:");
  page->GetSizer()->Add(fields, 0, wxEXPAND | wxALL, 5);

  auto* status = new wxStaticBoxSizer(wxHORIZONTAL, page, text(L"Account status"));
  // The label and its controls are parented to the static box, as wxStaticBoxSizer expects of its
  // contents.
  auto* statusLabel =
      new wxStaticText(status->GetStaticBox(), wxID_ANY, text(L"Period/limit/remaining/credit:"));
  status->Add(statusLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  accountStatusText_ = new wxTextCtrl(status->GetStaticBox(), wxID_ANY, wxString(),
                                      wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
  status->Add(accountStatusText_, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  AMX::wx::LabelControls(statusLabel, {accountStatusText_});
  updateStatusButton_ = new wxButton(status->GetStaticBox(), wxID_ANY, text(L"Update"));
  status->Add(updateStatusButton_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  page->GetSizer()->Add(status, 0, wxEXPAND | wxALL, 5);

  auto* trial = new wxBoxSizer(wxHORIZONTAL);
  trial->Add(new wxStaticText(page, wxID_ANY, text(L"OD_DontHaveAcc")), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  // The link target is also taken from the text lookup, so each language can give its own address.
  trialAccountLink_ = new wxHyperlinkCtrl(page, wxID_ANY, text(L"OD_CreateTrialAcc"),
                                          text(L"IDS_CreateTrialAccURL"));
  trial->Add(trialAccountLink_, 0, wxALIGN_CENTER_VERTICAL);
  page->GetSizer()->Add(trial, 0, wxALL, 5);

  accountManagementButton_ = new wxButton(page, wxID_ANY, text(L"Account management..."));
  page->GetSizer()->Add(accountManagementButton_, 0, wxALL, 5);

  // Both buttons call members of this dialog, so the bindings live only as long as the page.
  updateStatusButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnUpdateAccStatus(); });
  accountManagementButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAccountManagement(); });
}
