// Layout bases of the program's windows, kept apart from their behaviour
// classes. A base builds the controls and declares the handlers as
// overridable operations; the C... class derives and fills them in.
#pragma once

#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include <functional>
#include <string>

// Looks a resource key up in the current language; the key itself when the
// resources have no text for it.
using TextLookup = std::function<wxString(const std::wstring& key)>;
using BitmapLookup = std::function<wxBitmap(const std::wstring& key)>;

class OptionsDlg_ : public wxDialog {
public:
  enum Page {
    PageAbout,
    PageAccount,
    PageSending,
    PagePersonal,
    PageMessages,
    PageContacts,
    PageTroubleshooting,
    PageCount
  };

  OptionsDlg_(wxWindow* parent, const TextLookup& text, const BitmapLookup& bitmap);

  wxNotebook* notebook_ = nullptr;
  wxPanel* pages_[PageCount] = {};
  wxButton* okButton_ = nullptr;

protected:
  virtual void OnOK(wxCommandEvent& event) { event.Skip(); }
  virtual void OnClose(wxCloseEvent& event) { event.Skip(); }

private:
  wxImageList images_{16, 16, true};
};
