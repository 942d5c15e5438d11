// Layout bases of the recipient windows: the completion popup, the "To"
// dialog, the invalid-recipients dialog and the contact form. Each builds
// its controls, looks its labels up in the resources and calls the
// overridable handlers; the C... classes (RecipientDialogs.h) fill them in.
#pragma once

#include "text/Lookup.h"
#include "ui/Layouts.h"

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/popupwin.h>

class wxButton;
class wxSearchCtrl;
class wxStaticText;
class wxTextCtrl;
namespace AMX::wx {
class CStringListBox;
class CVirtualListCtrl;
} // namespace AMX::wx

// The completion list is a popup of the message window, not a window of its
// own: under Wayland only a popup can be placed, and only relative to its
// parent, as under the recipients field.
class SearchDlg_ : public wxPopupWindow {
public:
  SearchDlg_(wxWindow* parent, const wxString& title, const wxSize& size);

  AMX::wx::CStringListBox* listBox_ = nullptr;

protected:
  virtual void OnSelected(wxCommandEvent& event) = 0;
};

class RecipientsSelectDlg_ : public wxDialog {
public:
  RecipientsSelectDlg_(wxWindow* parent, const Text::Lookup& text, const wxString& title,
                       const wxSize& size);

  wxSearchCtrl* searchText_ = nullptr;
  AMX::wx::CVirtualListCtrl* availableList_ = nullptr;
  AMX::wx::CVirtualListCtrl* selectedList_ = nullptr;
  wxButton* addButton_ = nullptr;
  wxButton* addAllButton_ = nullptr;
  wxButton* removeButton_ = nullptr;
  wxButton* removeAllButton_ = nullptr;

protected:
  virtual void OnAdd(wxCommandEvent& event) = 0;
  virtual void OnAvailableActivated(wxListEvent& event) = 0;
  virtual void OnUpdateAdd(wxUpdateUIEvent& event) = 0;
  virtual void OnAddAll(wxCommandEvent& event) = 0;
  virtual void OnUpdateAddAll(wxUpdateUIEvent& event) = 0;
  virtual void OnSelectedActivated(wxListEvent& event) = 0;
  virtual void OnRemove(wxCommandEvent& event) = 0;
  virtual void OnUpdateRemove(wxUpdateUIEvent& event) = 0;
  virtual void OnRemoveAll(wxCommandEvent& event) = 0;
  virtual void OnUpdateRemoveAll(wxUpdateUIEvent& event) = 0;
  virtual void OnSearch(wxCommandEvent& event) = 0;
};

class InvalidRecipientsDlg_ : public wxDialog {
public:
  InvalidRecipientsDlg_(wxWindow* parent, const Text::Lookup& text, const wxString& title,
                        const wxSize& size);

  wxTextCtrl* messageText_ = nullptr;
  wxStaticText* totalValue_ = nullptr;
  wxStaticText* validValue_ = nullptr;
  wxStaticText* invalidMobileValue_ = nullptr;
  wxStaticText* invalidEmailValue_ = nullptr;
  wxStaticText* smsCountText_ = nullptr;
  wxListCtrl* invalidList_ = nullptr;
};

class ContactDlg_ : public wxDialog {
public:
  ContactDlg_(wxWindow* parent, const Text::Lookup& text, const wxString& title,
              const wxSize& size);

  wxTextCtrl* nameText_ = nullptr;
  wxTextCtrl* mobileText_ = nullptr;
  wxTextCtrl* emailText_ = nullptr;
};
