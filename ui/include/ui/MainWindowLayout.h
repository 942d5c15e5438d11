// Layout base of the message window: two tool bars, the recipients row, the
// message text with the option column beside it, the counter, the list of
// what became of a sent message at each recipient (hidden for others) and
// the banner. The handlers are overridable; CMainWindow (ui/MainWindow.h) fills them in.
#pragma once

#include "text/Lookup.h"
#include "ui/Layouts.h"

#include <wx/frame.h>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxDatePickerCtrl;
class wxListCtrl;
class wxRadioButton;
class wxSizer;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
class wxToolBar;
namespace AMX::wx {
class CTimePickerCtrl;
}

class MainWindow_ : public wxFrame {
public:
  enum ToolID {
    ID_Send = 1000,
    ID_Save,
    ID_Print,
    ID_MessagesList,
    ID_FontSize,
    ID_Options,
    ID_Help,
    ID_About
  };

  MainWindow_(const Text::Lookup& text);

  // Shows note under the counter, wrapped to the window's width; an empty
  // note hides that line.
  void SetCounterNote(const wxString& note);

  wxToolBar* sendToolBar = nullptr;
  wxToolBar* mainToolBar = nullptr;
  wxButton* toButton = nullptr;
  wxTextCtrl* recipientsText = nullptr;
  wxStaticBitmap* recipientsHelp = nullptr;
  wxTextCtrl* messageText = nullptr;
  wxRadioButton* replyToPhoneRadio = nullptr;
  wxRadioButton* replyToEmailRadio = nullptr;
  wxCheckBox* deliveryReceiptCheck = nullptr;
  wxCheckBox* ccToEmailCheck = nullptr;
  wxCheckBox* sendLaterCheck = nullptr;
  wxDatePickerCtrl* datePicker = nullptr;
  AMX::wx::CTimePickerCtrl* timePicker = nullptr;
  wxStaticText* counterText = nullptr;
  // Below the counter: what the service will do to a text that does not go
  // as written, or why Send is not available; hidden when there is neither.
  wxStaticText* counterNote = nullptr;
  // A sent message's or a pending reminder's recipients with their states,
  // read-only; hidden while there are none.
  wxStaticText* deliveriesLabel = nullptr;
  wxListCtrl* deliveriesList = nullptr;
  wxStaticBitmap* bannerBitmap = nullptr;

protected:
  virtual void OnClose(wxCloseEvent& event) = 0;
  virtual void OnSize(wxSizeEvent& event) = 0;
  virtual void OnSend(wxCommandEvent& event) = 0;
  virtual void OnUpdateSend(wxUpdateUIEvent& event) = 0;
  virtual void OnSave(wxCommandEvent& event) = 0;
  virtual void OnUpdateSave(wxUpdateUIEvent& event) = 0;
  virtual void OnPrint(wxCommandEvent& event) = 0;
  virtual void OnCut(wxCommandEvent& event) = 0;
  virtual void OnUpdateCutCopy(wxUpdateUIEvent& event) = 0;
  virtual void OnCopy(wxCommandEvent& event) = 0;
  virtual void OnPaste(wxCommandEvent& event) = 0;
  virtual void OnUpdatePaste(wxUpdateUIEvent& event) = 0;
  virtual void OnMessagesList(wxCommandEvent& event) = 0;
  virtual void OnFontSize(wxCommandEvent& event) = 0;
  virtual void OnUpdateFontSize(wxUpdateUIEvent& event) = 0;
  virtual void OnOptions(wxCommandEvent& event) = 0;
  virtual void OnHelpContents(wxCommandEvent& event) = 0;
  virtual void OnAbout(wxCommandEvent& event) = 0;
  virtual void OnTo(wxCommandEvent& event) = 0;
  virtual void OnMessageChanged(wxCommandEvent& event) = 0;
  virtual void OnUpdateCCtoEmail(wxUpdateUIEvent& event) = 0;
  virtual void OnSendLater(wxCommandEvent& event) = 0;

private:
  // The areas of the window from top to bottom, each in its own sizer; the
  // controls are made in the order the keyboard visits them.
  wxSizer* BuildToolBars(const Text::Lookup& text);
  wxSizer* BuildRecipientsRow(const Text::Lookup& text);
  wxSizer* BuildMessageArea(const Text::Lookup& text);
  // The column beside the message: where replies go, receipt, copies, later.
  wxSizer* BuildSendOptions(const Text::Lookup& text);
  void AddCounterAndBanner(wxSizer& top, const Text::Lookup& text);
  void BindHandlers();
};
