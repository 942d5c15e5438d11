// Layout bases of the program's windows, kept apart from their behaviour
// classes. A base builds the controls and declares the handlers as
// overridable operations; the C... class derives and fills them in.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/hyperlink.h>
#include <wx/imaglist.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "controls/VirtualListCtrl.h"
#include "text/Lookup.h"

#include <functional>
#include <string>

using BitmapLookup = std::function<wxBitmap(const std::wstring& key)>;

// Tells the application which modal dialog is up (nullptr: none), so the
// exit command can end it.
using ModalRegistry = std::function<void(wxDialog*)>;

// Runs dialog modally, registered while it is up (when registry is set);
// the dialog's result, wxID_CANCEL when the exit command ended it.
int ShowRegisteredModal(wxDialog& dialog, const ModalRegistry& registry);

class wxStaticBoxSizer;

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

  // Tools of the Messages and Contacts pages.
  enum Tool {
    ID_NewSMS = 1000,
    ID_NewReminder,
    ID_EditMsg,
    ID_PrintMsg,
    ID_DeleteMsg,
    ID_FilterShowAll,
    ID_FilterShowSent,
    ID_FilterShowReminders,
    ID_FilterShowDraft,
    ID_NewContact,
    ID_EditContact,
    ID_DeleteContact,
    ID_RefreshStates
  };

  // Columns of the message list.
  enum MessageColumn { ColumnDate, ColumnRecipients, ColumnText, ColumnStatus };

  // The smallest starting size; the window starts at its best size when its
  // content needs more.
  static const wxSize kDefaultSize;

  OptionsDlg_(wxWindow* parent, const Text::Lookup& text, const BitmapLookup& bitmap);

  wxNotebook* notebook_ = nullptr;
  wxPanel* pages_[PageCount] = {};
  wxButton* okButton_ = nullptr;

  wxToolBar* messageToolBar_ = nullptr;
  AMX::wx::CVirtualListCtrl* messageList_ = nullptr;
  wxToolBar* contactToolBar_ = nullptr;
  AMX::wx::CVirtualListCtrl* contactList_ = nullptr;
  wxStaticText* contactsHint_ = nullptr;

  // Account page.
  wxTextCtrl* accountIDText_ = nullptr;
  wxTextCtrl* mobileText_ = nullptr;
  wxTextCtrl* emailText_ = nullptr;
  wxTextCtrl* accountStatusText_ = nullptr;
  wxButton* updateStatusButton_ = nullptr;
  wxHyperlinkCtrl* trialAccountLink_ = nullptr;
  wxButton* accountManagementButton_ = nullptr;
  // About page.
  wxStaticBitmap* aboutPicture_ = nullptr;
  wxStaticText* productName_ = nullptr;
  wxStaticText* productVersion_ = nullptr;
  wxStaticText* productCopyright_ = nullptr;
  wxStaticText* productDescription_ = nullptr;
  wxHyperlinkCtrl* productSite_ = nullptr;

  // Sending page.
  wxRadioBox* transport_ = nullptr;
  wxRadioButton* proxyNone_ = nullptr;
  wxRadioButton* proxySystem_ = nullptr;
  wxRadioButton* proxyManual_ = nullptr;
  wxStaticText* proxyAddressLabel_ = nullptr;
  wxTextCtrl* proxyAddress_ = nullptr;
  wxTextCtrl* proxyPort_ = nullptr;
  wxStaticText* proxyUserLabel_ = nullptr;
  wxTextCtrl* proxyUser_ = nullptr;
  wxTextCtrl* proxyPassword_ = nullptr;
  wxTextCtrl* smtpAddress_ = nullptr;
  wxTextCtrl* smtpPort_ = nullptr;
  wxTextCtrl* smtpUser_ = nullptr;
  wxTextCtrl* smtpPassword_ = nullptr;
  wxRadioButton* smtpPlain_ = nullptr;
  wxRadioButton* smtpTls_ = nullptr;
  wxRadioButton* smtpStartTls_ = nullptr;
  wxStaticText* smtpPlainHint_ = nullptr; // what "No" still protects
  wxStaticText* smtpWarning_ = nullptr;
  wxSizer* smtpWarningGroup_ = nullptr; // shown while the SMTP address is empty
  wxRadioButton* sendLump_ = nullptr;
  wxRadioButton* sendOneByOne_ = nullptr;

  // Personal page.
  wxChoice* language_ = nullptr;
  wxChoice* country_ = nullptr;
  wxTextCtrl* name4email_ = nullptr;
  wxTextCtrl* signature_ = nullptr;
  wxCheckBox* showMainWindow_ = nullptr;
  wxCheckBox* fillCacheFromAddrBook_ = nullptr;
  wxCheckBox* printPreview_ = nullptr;
  wxCheckBox* autostart_ = nullptr;
  wxRadioBox* replies_ = nullptr;
  wxCheckBox* defCCtoEmail_ = nullptr;
  wxCheckBox* defReqDeliveryReceipt_ = nullptr;

  // Troubleshooting page.
  wxCheckBox* enableLogging_ = nullptr;
  wxFilePickerCtrl* logFile_ = nullptr;
  wxStaticText* loggingWarning_ = nullptr;

protected:
  virtual void OnOK(wxCommandEvent& event) { event.Skip(); }
  virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
  virtual void OnPageChanged(wxBookCtrlEvent& event) { event.Skip(); }
  virtual void OnProxyChoice(wxCommandEvent& /*event*/) {}
  virtual void OnEnableLogging(wxCommandEvent& /*event*/) {}

  virtual void OnNewSMS() {}
  virtual void OnNewReminder() {}
  virtual void OnEditMessages() {}
  virtual void OnPrintMessage() {}
  virtual void OnDeleteMessages() {}
  // kind: the store's subset (0 sent, 1 reminders, 2 drafts, 3 all).
  virtual void OnFilter(int /*kind*/) {}
  virtual void OnMessageActivated(long /*row*/) {}
  virtual void OnRefreshStates() {}
  // A click on a column's header.
  virtual void OnSortColumn(int /*column*/) {}
  virtual void OnUpdateMessageTool(wxUpdateUIEvent& /*event*/) {}
  virtual void OnNewContact() {}
  virtual void OnEditContact() {}
  virtual void OnDeleteContacts() {}
  virtual void OnUpdateContactTool(wxUpdateUIEvent& /*event*/) {}
  virtual void OnUpdateAccStatus() {}
  virtual void OnAccountManagement() {}

private:
  void BuildAboutPage(const Text::Lookup& text, const BitmapLookup& bitmap);
  void BuildSendingPage(const Text::Lookup& text);
  wxStaticBoxSizer* BuildProxyGroup(wxPanel* page, const Text::Lookup& text);
  wxStaticBoxSizer* BuildSmtpGroup(wxPanel* page, const Text::Lookup& text);
  void BuildPersonalPage(const Text::Lookup& text);
  void BuildTroubleshootingPage(const Text::Lookup& text);
  void BuildMessagesPage(const Text::Lookup& text, const BitmapLookup& bitmap);
  void BuildContactsPage(const Text::Lookup& text, const BitmapLookup& bitmap);
  void BuildAccountPage(const Text::Lookup& text);

  wxImageList images_{16, 16, true};
  wxImageList messageImages_{16, 16, true};
};
