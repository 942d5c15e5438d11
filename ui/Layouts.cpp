#include "ui/Layouts.h"

#include <wx/button.h>
#include <wx/sizer.h>

namespace {

struct PageSpec {
  const wchar_t* label;
  const wchar_t* image;
};

const PageSpec kPages[OptionsDlg_::PageCount] = {
    {L"About", L"Information"},
    {L"Account", L"AppForm"},
    {L"Sending", L"World"},
    {L"Personal", L"User"},
    {L"Messages", L"Report"},
    {L"Contacts", L"VCard"},
    {L"Troubleshooting", L"BugError"},
};

} // namespace

OptionsDlg_::OptionsDlg_(wxWindow* parent, const TextLookup& text, const BitmapLookup& bitmap)
    : wxDialog(parent, wxID_ANY, text(L"IDS_OD_Title0"), wxDefaultPosition, wxSize(600, 480),
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  notebook_ = new wxNotebook(this, wxID_ANY);
  for (const PageSpec& spec : kPages) {
    wxBitmap bmp = bitmap(spec.image);
    images_.Add(bmp.IsOk() ? bmp : wxBitmap(16, 16));
  }
  notebook_->SetImageList(&images_);
  for (int i = 0; i < PageCount; ++i) {
    pages_[i] = new wxPanel(notebook_, wxID_ANY);
    pages_[i]->SetSizer(new wxBoxSizer(wxVERTICAL));
    notebook_->AddPage(pages_[i], text(kPages[i].label), i == PageMessages, i);
  }
  top->Add(notebook_, 1, wxEXPAND | wxALL, 5);
  okButton_ = new wxButton(this, wxID_OK, text(L"OK"));
  top->Add(okButton_, 0, wxALIGN_RIGHT | wxALL, 5);
  SetSizer(top);
  SetSize(wxSize(600, 480));

  okButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnOK(e); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(e); });
}
