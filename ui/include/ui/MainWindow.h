// The message window: one SMS or reminder being written. Opened by the
// application's window registry, which places and shows it; closing it
// offers to keep the message as a draft. It reaches the application only
// through its host.
#pragma once

#include "records/AddressBook.h"
#include "records/SMSMessage.h"
#include "records/Settings.h"
#include "records/WindowsAddrBook.h"
#include "rules/SmsLength.h"
#include "sending/SendPipeline.h"
#include "ui/Layouts.h"
#include "ui/MainWindowLayout.h"
#include "ui/MessageWindowItf.h"
#include "ui/RecipientField.h"

#include <wx/colour.h>
#include <wx/font.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

class wxDialog;

// What the message window needs from the application; the stores and the
// address book outlive every window.
struct MessageWindowHost {
  CSettings* settings = nullptr;
  CSMSMessageList* messages = nullptr;
  CContactsList* ownContacts = nullptr;
  CWAB* addressBook = nullptr;
  // A resource text in the interface language; the key itself when empty.
  Text::Lookup text;
  BitmapLookup bitmap;
  // Mails a request the gateway prepared (the send's mail transport).
  std::function<void(const std::wstring& subject)> sendViaSMTP;
  // The dialog up (nullptr: none), so the exit command can end it.
  ModalRegistry setActiveModalWindow;
  // The store changed: the options window lists it again.
  std::function<void()> messagesChanged;
  // The window's send is over: an exit that waited for it goes on.
  std::function<void()> sendEnded;
  // A send went to at least one recipient (told before it is stored).
  std::function<void(const SendOutcome& outcome)> sent;
  // The window is closing; messageID -1 for the window of a new message.
  std::function<void(IMessageWindow* window, int64_t messageID)> closed;
  // The options window on its Messages, Account and About pages.
  std::function<void()> showMessages;
  std::function<void()> showSettings;
  std::function<void()> showAbout;
  // The program's folder, with its trailing slash: the help pages are
  // looked for from there.
  std::function<std::wstring()> exeFolder;
};

class CMainWindow : public MainWindow_, public IMessageWindow, private ISendQuestions {
public:
  // messageID -1: a new message (a reminder when isReminder); otherwise a
  // copy of that stored message.
  CMainWindow(MessageWindowHost host, int64_t messageID, bool isReminder);
  ~CMainWindow() override;

  wxFrame* GetFrame() override { return this; }
  bool IsModified() const override;
  void SaveAsDraftForced() override;
  bool IsSending() const override { return sending_; }
  void CancelSend() override { cancelRequested_ = true; }

  void Message2Window(const CSMSMessage& message);
  void Window2Message(CSMSMessage& message);
  // Stores the window's message as msgType (replacing the draft it came
  // from) and writes Messages.dat; unchanged windows are not stored unless
  // forceSave. recipients, when given, are stored instead of the window's;
  // deliveries, when given, with the message.
  // Throws CAMXException, with the store left as it was.
  void SaveMessage(CSMSMessage::Type msgType, bool forceSave,
                   const CContactsList* recipients = nullptr,
                   const std::vector<CDelivery>* deliveries = nullptr);
  // SaveMessage, then closes the window. A failed save is shown in an error
  // box and the window stays open with its content; false then.
  bool SaveAndClose(CSMSMessage::Type msgType, bool forceSave);

  CRecipientField& Recipients() { return *recipientEdit_; }
  // How long a send runs before it shows its progress.
  long progressDelayMs_ = 1000;
  // How many sends of this window showed their progress.
  int progressShown_ = 0;
  // Called at each step of a send whose progress is shown, where the
  // toolkit lets other commands in: tests act there as a user could.
  std::function<void()> duringSend_;
  int64_t MessageID() const { return messageID_; }
  const wxFont& MessageFont() const { return font_; }
  // The background of the end of a text that the service will drop.
  static wxColour DroppedTextColour() { return wxColour(255, 200, 200); }

protected:
  void OnClose(wxCloseEvent& event) override;
  void OnSize(wxSizeEvent& event) override;
  void OnSend(wxCommandEvent& event) override;
  void OnUpdateSend(wxUpdateUIEvent& event) override;
  void OnSave(wxCommandEvent& event) override;
  void OnUpdateSave(wxUpdateUIEvent& event) override;
  void OnPrint(wxCommandEvent& event) override;
  void OnCut(wxCommandEvent& event) override;
  void OnUpdateCutCopy(wxUpdateUIEvent& event) override;
  void OnCopy(wxCommandEvent& event) override;
  void OnPaste(wxCommandEvent& event) override;
  void OnUpdatePaste(wxUpdateUIEvent& event) override;
  void OnMessagesList(wxCommandEvent& event) override;
  void OnFontSize(wxCommandEvent& event) override;
  void OnUpdateFontSize(wxUpdateUIEvent& event) override;
  void OnOptions(wxCommandEvent& event) override;
  void OnHelpContents(wxCommandEvent& event) override;
  void OnAbout(wxCommandEvent& event) override;
  void OnTo(wxCommandEvent& event) override;
  void OnMessageChanged(wxCommandEvent& event) override;
  void OnUpdateCCtoEmail(wxUpdateUIEvent& event) override;
  void OnSendLater(wxCommandEvent& event) override;

private:
  // The invalid-recipients dialog of a send; false when the user cancels.
  bool ConfirmInvalidRecipients(const RecipientCheck& check, const std::wstring& messageText,
                                int smsParts) override;
  void SetToolIcons();
  // Lists each recipient with what became of the SMS; hidden when empty.
  void ShowDeliveries(const std::vector<CDelivery>& deliveries);
  wxString ProgressText(std::size_t done, std::size_t total) const;
  // The send itself, its progress shown; nothing when it sent nothing
  // (the reason was shown).
  std::optional<SendOutcome> RunSend();
  // A reopened pending reminder sent again: its earlier send is withdrawn
  // at the service first. False when the send must not go (everyone has
  // the earlier one, or the user declined); replaced names the record the
  // new one replaces when everything was withdrawn. Recipients the earlier
  // one already went to leave the field.
  bool WithdrawEarlierReminder(std::optional<CSMSMessageList::MessageID>& replaced);
  // Whether to send though the earlier reminder may arrive too.
  bool AskSendAnyway(const std::wstring& why);
  void DropReplacedReminder(CSMSMessageList::MessageID id);
  void ShowOutcome(const SendOutcome& outcome);
  // Stores what went; closes the window when it went to everyone, else
  // keeps the recipients that did not get it.
  void StoreSent(const SendOutcome& outcome, std::size_t ownBefore);
  // Reading the field made own contacts of typed recipients (those from
  // ownBefore on); only those the SMS went to stay.
  void ForgetUnsentContacts(std::size_t ownBefore, const CContactsList& accepted);
  void KeepUnsent(const SendOutcome& outcome);
  // Send stays off until the text or the recipients change: the window
  // holds an SMS that went out but is not in the history.
  void MarkSent();
  bool SentAlready() const;
  void ShowError(const std::wstring& text, const std::wstring& title);
  wxTextCtrl* FocusedText() const;
  // The pickers' date and time as a date text.
  std::wstring PickedDateText() const;
  // What the window stores beside the text and the recipients: the reply,
  // receipt, copies and send-later options, and the time when it goes later
  // (otherwise the save time is stored).
  using StoredOptions = std::tuple<bool, bool, bool, bool, std::wstring>;
  StoredOptions Options() const;
  // The resource key of why Send is not available; empty when it is.
  std::wstring SendUnavailableReason() const;
  // What the line under the counter says now.
  std::wstring CounterNote() const;
  void ShowCounterNote();
  // Send later is on and the picked time is not ahead of now.
  bool IsSendTimePast() const;
  // With a picked time that has passed, asks whether to send now (the
  // window then sends at once) or to pick another time; false then.
  bool ConfirmSendTime();
  // Marks the end of the text that the service will drop, or unmarks it.
  void MarkDroppedText();

  MessageWindowHost host_;
  int64_t messageID_;
  CSMSMessage::Type messageType_ = CSMSMessage::Draft;
  bool modified_ = false;
  // Options() when the window was filled or last saved.
  StoredOptions savedOptions_;
  // The text's length as the counter shows it.
  AMX_Sendora::SmsLength length_;
  std::wstring counterNote_;
  bool textMarked_ = false;
  wxFont font_;
  std::unique_ptr<CRecipientField> recipientEdit_;
  CSendPipeline sender_;
  bool closing_ = false;
  bool sending_ = false;
  bool cancelRequested_ = false;
  bool closeAfterSend_ = false;
  // The text and recipients of a send that went but could not be stored.
  wxString sentText_;
  wxString sentRecipients_;
};
