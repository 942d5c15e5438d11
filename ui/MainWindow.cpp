/*
 * The editor window for one SMS or reminder: it loads a stored message or a new draft into its
 * controls, tracks changes, and saves, sends or closes. Message2Window and Window2Message copy
 * between a CSMSMessage and the controls. SaveMessage writes a changed copy of the message store
 * and swaps it in only after Save succeeds. OnSend runs its checks, lets RunSend drive sender_
 * with a progress callback, then stores the outcome and drops typed contacts that got nothing.
 * sending_, cancelRequested_ and closeAfterSend_ let a close request during a send stop it and
 * close the window afterwards.
 */
#include "ui/MainWindow.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "controls/Accessible.h"
#include "controls/TimePickerCtrl.h"
#include "gateway/AMX_API.h"
#include "mlog/Log.h"
#include "records/MessagePrint.h"
#include "rules/MobileNumber.h"
#include "sending/Cancelling.h"
#include "text/Trim.h"
#include "ui/DeliveryText.h"
#include "ui/RecipientDialogs.h"

#include <wx/accel.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "text/Format.h"

#include <algorithm>
#include <set>

using Text::Formatted;

namespace {

// The program's blanks, as the field and the text are judged by.
std::wstring Trimmed(const wxString& text) {
  // Trims with Text::kWideWhiteSpace; the blank checks in this file rely on it.
  return std::wstring(Text::Trim(text.ToStdWstring(), Text::kWideWhiteSpace));
}

// The last nine digits of a number: "0412 000 111" and "+61412000111" are
// the same phone.
std::wstring NumberTail(const std::wstring& number) {
  std::wstring digits;
  for (wchar_t c : number)
    if (c >= L'0' && c <= L'9')
      digits += c;
  // Only digits count, and at most the last nine. "+61412000111" gives "61412000111" and then
  // "412000111"; "0412 000 111" gives "0412000111" and then "412000111", the same key.
  return digits.size() > 9 ? digits.substr(digits.size() - 9) : digits;
}

// The recipients less those the earlier reminder already went to.
CContactsList Without(const CContactsList& recipients, const std::vector<CDelivery>& reached) {
  // A set, so duplicate numbers among the deliveries count once.
  std::set<std::wstring> numbers;
  for (const CDelivery& delivery : reached)
    numbers.insert(NumberTail(delivery.number_));
  CContactsList kept = recipients;
  // Erase-remove keeps the remaining recipients in their order.
  kept.data_.erase(std::remove_if(kept.data_.begin(), kept.data_.end(),
                                  [&](const CContact& contact) {
                                    return numbers.count(NumberTail(contact.mobileNumber_)) > 0;
                                  }),
                   kept.data_.end());
  return kept;
}

// The list's rows as a screen reader is to read them: one line a
// recipient, its non-empty cells in column order.
wxString DeliveryRows(const wxListCtrl& list) {
  wxString rows;
  // Empty cells are skipped, so a row without a reason reads no trailing comma.
  for (long row = 0; row < list.GetItemCount(); ++row) {
    wxString line;
    for (int column = 0; column < list.GetColumnCount(); ++column)
      if (const wxString cell = list.GetItemText(row, column); !cell.empty())
        line += (line.empty() ? "" : ", ") + cell;
    rows += (rows.empty() ? "" : "\n") + line;
  }
  return rows;
}

} // namespace

// The recipient field is created before anything else calls Controller(). Handlers then run with
// empty events to set the counter, title and layout. Last come the resets that mark the loaded
// state as unchanged.
CMainWindow::CMainWindow(MessageWindowHost host, int64_t messageID, bool isReminder)
    : MainWindow_(host.text), host_(std::move(host)), messageID_(messageID),
      sender_(*host_.settings, host_.text, host_.sendViaSMTP, *this) {
  MLOG_SCOPE(L"CMainWindow::CMainWindow");
  recipientEdit_ = std::make_unique<CRecipientField>(this, recipientsText, *host_.ownContacts,
                                                     *host_.addressBook);
  counterText->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) { ShowCounterNote(); });
  recipientEdit_->onTooLong = [this] {
    ShowError(host_.text(L"IDS_MD_ERR_TooManyRecipients"), host_.text(L"IDS_ERR_Title"));
  };
  recipientEdit_->listText = [this](std::size_t count) {
    return Formatted(host_.text(L"IDS_MD_RecipientList"), count);
  };
  LOG_DEBUG(LV(messageID) << LV(isReminder));
  font_ = messageText->GetFont();

  CSMSMessage message(CSMSMessage::Draft, *host_.settings);
  // messageID_ == -1 means a new message; it starts with the signature as text.
  if (messageID_ == -1) {
    if (isReminder)
      message.type_ = CSMSMessage::Reminder;
    message.text_ = host_.settings->signature_;
  } else {
    message = host_.messages->Get(static_cast<CSMSMessageList::MessageID>(messageID_));
  }
  // A stored reminder, or a draft saved with send-later, opens as a reminder as well.
  isReminder = isReminder || message.type_ == CSMSMessage::Reminder ||
               (message.type_ == CSMSMessage::Draft && message.isSendLater_);
  message.isSendLater_ = isReminder;
  LOG_DEBUG(LV(isReminder) << LVN(L"msg", message));
  SetToolIcons();

  // A new reminder goes to the user's own phone.
  const std::wstring mobile = Trimmed(host_.settings->mobile_);
  // The user's own phone is added only when its looked-up contact's number looks like a mobile
  // number.
  if (messageID_ == -1 && isReminder && !mobile.empty()) {
    const CContact& self = host_.addressBook->FindContactByMobile(mobile);
    LOG_DEBUG(LVN(L"APP_SET.mobile_", mobile) << LV(self));
    if (AMX_Sendora::IsLookLikeMobileNumber(self.mobileNumber_))
      message.recipients_.data_.push_back(self);
  }

  Message2Window(message);
  ShowDeliveries(message.deliveries_);
  wxCommandEvent none;
  OnMessageChanged(none);
  OnSendLater(none);
  wxSizeEvent size;
  OnSize(size);
  recipientsText->SetFocus();
  // OnMessageChanged above sets modified_, so the flags are cleared after it. savedOptions_
  // becomes the baseline that IsModified compares against.
  modified_ = false;
  recipientEdit_->Controller().SetModified(false);
  savedOptions_ = Options();
}

CMainWindow::~CMainWindow() = default;

// A missing bitmap leaves the tool's existing one in place. Realize comes after all the
// replacements, so the bar is laid out once.
void CMainWindow::SetToolIcons() {
  const struct {
    int id;
    const wchar_t* icon;
  } icons[] = {{ID_Save, L"Disk"},         {ID_Print, L"Printer"}, {wxID_CUT, L"Cut"},
               {wxID_COPY, L"Copy"},       {wxID_PASTE, L"Paste"}, {ID_MessagesList, L"Report"},
               {ID_FontSize, L"FontSize"}, {ID_Options, L"Cog"},   {ID_Help, L"Help"},
               {ID_About, L"Information"}};
  for (const auto& tool : icons) {
    const wxBitmap bmp = host_.bitmap(tool.icon);
    if (bmp.IsOk())
      mainToolBar->SetToolNormalBitmap(tool.id, bmp);
  }
  mainToolBar->Realize();
  const wxBitmap help = host_.bitmap(L"Help");
  if (help.IsOk())
    recipientsHelp->SetBitmap(help);
  recipientsHelp->SetToolTip(host_.text(L"MD_TT_Recipients"));
  // The help icon's tip only shows to the pointer: the field reads it out.
  AMX::wx::SetAccessibleDescription(recipientsText, host_.text(L"MD_TT_Recipients"));
}

// --- Window and message ----------------------------------------------------------

void CMainWindow::Message2Window(const CSMSMessage& message) {
  MLOG_SCOPE(L"CMainWindow::Message2Window");
  LOG_TRACE(LVN(L"msg", message));
  // The type is kept apart from the controls so that Window2Message can give it back.
  messageType_ = message.type_;
  replyToPhoneRadio->SetValue(message.isReplyToPhone_);
  replyToEmailRadio->SetValue(!message.isReplyToPhone_);
  ccToEmailCheck->SetValue(message.isCCtoEmail_);
  deliveryReceiptCheck->SetValue(message.isRequestDeliveryReceipt_);
  messageText->SetValue(message.text_);
  sendLaterCheck->SetValue(message.isSendLater_);
  recipientEdit_->Controller().SetRecipients(message.recipients_);
  wxDateTime when;
  // A date that does not parse in this format leaves both pickers at their current values.
  if (when.ParseFormat(message.date_, "%Y-%m-%d %H:%M:%S")) {
    datePicker->SetValue(when);
    timePicker->SetValue(when);
  }
}

// The columns are, in order: name (or number when the name is empty), number, state text, change
// time, reason. The accessible description is rebuilt from the rows at every call.
void CMainWindow::ShowDeliveries(const std::vector<CDelivery>& deliveries) {
  deliveriesList->DeleteAllItems();
  for (const CDelivery& delivery : deliveries) {
    const long row = deliveriesList->InsertItem(
        deliveriesList->GetItemCount(), delivery.name_.empty() ? delivery.number_ : delivery.name_);
    deliveriesList->SetItem(row, 1, delivery.number_);
    deliveriesList->SetItem(row, 2, AMX_Sendora::DeliveryStateText(delivery, host_.text));
    deliveriesList->SetItem(row, 3, delivery.changed_);
    deliveriesList->SetItem(row, 4, delivery.reason_);
  }
  AMX::wx::SetAccessibleDescription(deliveriesList, DeliveryRows(*deliveriesList));
  const bool show = !deliveries.empty();
  // The window is only resized when visibility switches, so refilling a visible list keeps the
  // window's size.
  if (show == deliveriesList->IsShown())
    return;
  deliveriesLabel->Show(show);
  deliveriesList->Show(show);
  for (int column = 0; column < deliveriesList->GetColumnCount(); ++column)
    AMX::wx::FitColumnToContent(*deliveriesList, column);
  // The list comes on top of the text's room, not out of it.
  const int extra = deliveriesList->GetSize().y + deliveriesLabel->GetBestSize().y + 10;
  // The same amount is added on showing and taken on hiding. A list 120 pixels high and a label 17
  // high give 147.
  SetSize(GetSize() + wxSize(0, show ? extra : -extra));
  Layout();
}

void CMainWindow::Window2Message(CSMSMessage& message) {
  MLOG_SCOPE(L"CMainWindow::Window2Message");
  message.type_ = messageType_;
  message.isReplyToPhone_ = replyToPhoneRadio->GetValue();
  message.isCCtoEmail_ = ccToEmailCheck->GetValue();
  message.isRequestDeliveryReceipt_ = deliveryReceiptCheck->GetValue();
  message.text_ = messageText->GetValue().ToStdWstring();
  // Recipients come from the field's resolution of its text, not from a stored list.
  message.recipients_ = recipientEdit_->Controller().ResolveRecipientsList();
  message.isSendLater_ = sendLaterCheck->GetValue();
  message.date_ = PickedDateText();
  LOG_TRACE(LVN(L"msg", message));
}

// Fixed-width, zero-padded fields: Message2Window parses this same format, and IsSendTimePast
// compares such texts as strings.
std::wstring CMainWindow::PickedDateText() const {
  return (datePicker->GetValue().Format("%Y-%m-%d") + " " +
          timePicker->GetValue().Format("%H:%M:%S"))
      .ToStdWstring();
}

// The send date only counts when send-later is on, so moving the pickers while it is off does not
// make the window modified.
CMainWindow::StoredOptions CMainWindow::Options() const {
  const bool later = sendLaterCheck->GetValue();
  return {replyToPhoneRadio->GetValue(), deliveryReceiptCheck->GetValue(),
          ccToEmailCheck->GetValue(), later, later ? PickedDateText() : std::wstring()};
}

// A window with blank text and blank recipients never counts as modified, so it closes without
// asking.
bool CMainWindow::IsModified() const {
  MLOG_SCOPE(L"CMainWindow::IsModified");
  if (Trimmed(messageText->GetValue()).empty() && Trimmed(recipientsText->GetValue()).empty())
    return false;
  return modified_ || recipientEdit_->Controller().IsModified() || Options() != savedOptions_;
}

// Without forceSave an unmodified window saves nothing. The given recipients and deliveries
// replace those read from the window. A failed Save throws CAMXException before any member or
// store changes.
void CMainWindow::SaveMessage(CSMSMessage::Type msgType, bool forceSave,
                              const CContactsList* recipients,
                              const std::vector<CDelivery>* deliveries) {
  MLOG_SCOPE(L"CMainWindow::SaveMessage");
  LOG_DEBUG(LV(messageID_) << LVN(L"msgType", static_cast<int>(msgType)) << LV(forceSave));
  if (!forceSave && !IsModified()) {
    LOG_DEBUG(L"Message is not modified");
    return;
  }
  CSMSMessage message(CSMSMessage::Draft, *host_.settings);
  Window2Message(message);
  message.type_ = msgType;
  if (recipients)
    message.recipients_ = *recipients;
  if (deliveries)
    message.deliveries_ = *deliveries;
  // A message sent now is stamped with the current time instead of the pickers'.
  if (!message.isSendLater_)
    message.date_ = AMX_Sendora::NowDateText();

  // Work on a copy: when Messages.dat cannot be written the store stays as
  // it was, and the window keeps its message for another try.
  CSMSMessageList updated = *host_.messages;
  updated.AddMessage(message);
  // Only a stored Draft is replaced by the new record; a stored message of any other type stays
  // beside it.
  if (messageID_ != -1) {
    const auto id = static_cast<CSMSMessageList::MessageID>(messageID_);
    if (updated.Get(id).type_ == CSMSMessage::Draft)
      updated.Delete(id);
  }
  {
    wxBusyCursor busy;
    updated.Save();
  }
  *host_.messages = std::move(updated);
  host_.messagesChanged();
  modified_ = false;
  recipientEdit_->Controller().SetModified(false);
  savedOptions_ = Options();
}

// Returns false and keeps the window open when saving fails.
bool CMainWindow::SaveAndClose(CSMSMessage::Type msgType, bool forceSave) {
  MLOG_SCOPE(L"CMainWindow::SaveAndClose");
  try {
    SaveMessage(msgType, forceSave);
  } catch (const CAMXException& e) {
    ShowError(e.text(), host_.text(L"IDS_ERR_Title"));
    return false;
  }
  Close();
  return true;
}

void CMainWindow::SaveAsDraftForced() {
  try {
    SaveMessage(CSMSMessage::Draft, true);
  } catch (const CAMXException& e) {
    ShowError(e.text(), host_.text(L"IDS_ERR_Title"));
  }
}

void CMainWindow::ShowError(const std::wstring& text, const std::wstring& title) {
  wxMessageBox(text, title, wxOK | wxICON_ERROR, this);
}

// A close during a send is turned into a cancel. Otherwise an unsaved message asks Yes, No or
// Cancel: No closes without saving, and Cancel stops the close only when it can be vetoed.
void CMainWindow::OnClose(wxCloseEvent& event) {
  MLOG_SCOPE(L"CMainWindow::OnClose");
  LOG_DEBUG(L"called");
  if (sending_) {
    // The send reads this window to its end: it stops at its next step,
    // and the window closes after it.
    cancelRequested_ = true;
    closeAfterSend_ = true;
    if (event.CanVeto())
      event.Veto();
    return;
  }
  if (IsModified()) {
    const int answer =
        wxMessageBox(host_.text(L"IDS_MD_SaveChanges"), host_.text(L"IDS_MD_SaveChangesTitle"),
                     wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
    if (answer == wxCANCEL && event.CanVeto()) {
      event.Veto();
      return;
    }
    if (answer == wxYES) {
      try {
        SaveMessage(CSMSMessage::Draft, false);
      } catch (const CAMXException& e) {
        // Nothing is lost: the window stays with its message.
        ShowError(e.text(), host_.text(L"IDS_ERR_Title"));
        if (event.CanVeto()) {
          event.Veto();
          return;
        }
      }
    }
  }
  // closing_ keeps OnSend from calling Close again. The recipient field is released before the
  // host is told and the window destroyed.
  closing_ = true;
  recipientEdit_.reset();
  host_.closed(this, messageID_);
  Destroy();
}

// The banner is stretched only in width; its height stays as loaded.
void CMainWindow::OnSize(wxSizeEvent& event) {
  const wxBitmap banner = host_.bitmap(L"BottomBanner");
  const int width = GetClientSize().x;
  if (banner.IsOk() && width > 0) {
    wxImage image = banner.ConvertToImage();
    image.Rescale(width, image.GetHeight(), wxIMAGE_QUALITY_NORMAL);
    bannerBitmap->SetBitmap(wxBitmap(image));
  }
  // The note wraps anew to the new width.
  SetCounterNote(counterNote_);
  event.Skip();
}

// --- Tools -------------------------------------------------------------------------

namespace {
// How often a running send redraws its progress and looks at Cancel.
constexpr long kProgressStepMs = 100;
} // namespace

// The send runs in this call. sending_ blocks a second send and turns a close request into a
// cancel.
void CMainWindow::OnSend(wxCommandEvent&) {
  MLOG_SCOPE(L"CMainWindow::OnSend");
  LOG_DEBUG(L"Sending...");
  if (sending_ || SentAlready())
    return;
  if (!CSendPipeline::HasAccountSettings(*host_.settings)) {
    wxMessageBox(host_.text(L"IDS_MD_ERR_NoAccountSettings"), wxEmptyString, wxOK | wxICON_ERROR,
                 this);
    return;
  }
  if (!ConfirmSendTime())
    return;
  std::optional<CSMSMessageList::MessageID> replaced;
  if (!WithdrawEarlierReminder(replaced))
    return;
  sending_ = true;
  cancelRequested_ = false;
  // Typed recipients that the send adds to ownContacts come after this index; ForgetUnsentContacts
  // only looks at those.
  const std::size_t ownBefore = host_.ownContacts->data_.size();
  const std::optional<SendOutcome> outcome = RunSend();
  if (outcome)
    ShowOutcome(*outcome);
  // From here the window may close.
  sending_ = false;
  if (outcome && outcome->Sent() && host_.sent)
    host_.sent(*outcome);
  if (outcome && outcome->Sent()) {
    const std::size_t storedBefore = host_.messages->GetCount(CSMSMessageList::All);
    StoreSent(*outcome, ownBefore);
    // The earlier reminder is dropped only when the message count grew, which means the new record
    // was really stored.
    if (replaced && host_.messages->GetCount(CSMSMessageList::All) > storedBefore)
      DropReplacedReminder(*replaced);
  } else {
    // Nothing went, so every contact added during the send is dropped: the accepted list is empty.
    ForgetUnsentContacts(ownBefore, CContactsList());
  }
  // closeAfterSend_ is set by OnClose during the send; closing_ skips this when StoreSent already
  // closed the window.
  if (closeAfterSend_ && !closing_)
    Close();
  host_.sendEnded();
}

// Returns false to stop the send. replaced is set only when nothing came too late and no state is
// unknown; that is the only case in which the old record may be deleted after a successful send.
bool CMainWindow::WithdrawEarlierReminder(std::optional<CSMSMessageList::MessageID>& replaced) {
  MLOG_SCOPE(L"CMainWindow::WithdrawEarlierReminder");
  if (messageID_ == -1)
    return true;
  const auto id = static_cast<CSMSMessageList::MessageID>(messageID_);
  const CSMSMessage earlier = host_.messages->Get(id);
  if (!AMX_Sendora::CanCancel(earlier))
    return true;
  AMX_Sendora::CancelOutcome outcome;
  {
    wxBusyCursor busy;
    outcome = AMX_Sendora::CancelReminder(earlier, host_.text);
  }
  const std::wstring title = host_.text(L"IDS_InfoTitle");
  if (outcome.result != AMX_Sendora::CancelOutcome::Answered)
    return AskSendAnyway(AMX_Sendora::CancelOutcomeText(outcome, host_.text));
  if (!outcome.tooLate.empty()) {
    const std::wstring names = AMX_Sendora::RecipientNames(outcome.tooLate);
    if (outcome.cancelled.empty() && outcome.unknown.empty()) {
      // Everyone has it or is about to: the window stays for a change.
      wxMessageBox(Formatted(host_.text(L"IDS_MD_ResendAllTooLate"), names), title,
                   wxOK | wxICON_INFORMATION, this);
      return false;
    }
    wxMessageBox(Formatted(host_.text(L"IDS_MD_ResendSomeTooLate"), names), title,
                 wxOK | wxICON_INFORMATION, this);
    CSMSMessage message(CSMSMessage::Draft, *host_.settings);
    Window2Message(message);
    // Recipients who already have the reminder are taken out of the field, so the send goes only
    // to the others.
    recipientEdit_->Controller().SetRecipients(Without(message.recipients_, outcome.tooLate));
  }
  if (!outcome.unknown.empty())
    return AskSendAnyway(
        Formatted(host_.text(L"IDS_CN_Unknown"), AMX_Sendora::RecipientNames(outcome.unknown)));
  if (outcome.tooLate.empty())
    replaced = id;
  return true;
}

bool CMainWindow::AskSendAnyway(const std::wstring& why) {
  return wxMessageBox(why + L"\n\n" + host_.text(L"IDS_MD_ResendNotCancelled"),
                      host_.text(L"IDS_InfoTitle"), wxYES_NO | wxICON_WARNING, this) == wxYES;
}

// Works on a copy like SaveMessage. It deletes only when the record is still a Reminder.
void CMainWindow::DropReplacedReminder(CSMSMessageList::MessageID id) {
  CSMSMessageList updated = *host_.messages;
  if (updated.Get(id).type_ != CSMSMessage::Reminder)
    return;
  updated.Delete(id);
  try {
    wxBusyCursor busy;
    updated.Save();
  } catch (const CAMXException& e) {
    // The new reminder is stored; the old record only shows what was.
    ShowError(e.text(), host_.text(L"IDS_ERR_Title"));
    return;
  }
  *host_.messages = std::move(updated);
  host_.messagesChanged();
}

// Returns nullopt when Send throws; the error has been shown by then.
std::optional<SendOutcome> CMainWindow::RunSend() {
  // A send that takes longer than a moment shows how far it got and can be
  // cancelled between messages and transactions.
  std::unique_ptr<wxProgressDialog> progress;
  const wxStopWatch watch;
  long shownAt = 0;
  // The callback's result tells the sender whether to go on; false cancels.
  sender_.SetProgress([&](std::size_t done, std::size_t total) {
    if (cancelRequested_)
      return false;
    if (!progress) {
      // No dialog appears before progressDelayMs_, so a short send shows none.
      if (watch.Time() < progressDelayMs_)
        return true;
      progress = std::make_unique<wxProgressDialog>(
          GetTitle(), ProgressText(0, total), static_cast<int>(total), this,
          wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME);
      // Counts how many progress dialogs were opened.
      ++progressShown_;
    } else if (done < total && watch.Time() - shownAt < kProgressStepMs) {
      // Drawing the dialog for every message would cost more than sending it.
      return true;
    }
    shownAt = watch.Time();
    // duringSend_ runs at each redraw, before the dialog updates.
    if (duringSend_)
      duringSend_();
    // Other commands run inside the update: one of them may cancel.
    return progress->Update(static_cast<int>(done), ProgressText(done, total)) && !cancelRequested_;
  });
  try {
    CSMSMessage message(CSMSMessage::Draft, *host_.settings);
    Window2Message(message);
    // The busy cursor ends on every way out, the exceptional ones included.
    wxBusyCursor busy;
    SendOutcome outcome = sender_.Send(message, *host_.ownContacts, *host_.addressBook);
    // The dialog is closed before the outcome's messages appear.
    progress.reset();
    return outcome;
  } catch (const CAMXException& e) {
    progress.reset();
    // Nothing went: nothing is stored and the window keeps its message for
    // another try.
    wxMessageBox(e.text(), host_.text(L"IDS_MD_ERR_SendErrorTitle"), wxOK | wxICON_ERROR, this);
    return std::nullopt;
  }
}

// Shown in order: why the send stopped, then errors, then each notice.
void CMainWindow::ShowOutcome(const SendOutcome& outcome) {
  const std::wstring errorTitle = host_.text(L"IDS_MD_ERR_SendErrorTitle");
  if (!outcome.stopped.empty())
    wxMessageBox(outcome.stopped, errorTitle, wxOK | wxICON_ERROR, this);
  if (!outcome.errors.empty())
    wxMessageBox(outcome.errors, errorTitle, wxOK | wxICON_WARNING, this);
  for (const std::wstring& notice : outcome.notices)
    wxMessageBox(notice, host_.text(L"IDS_InfoTitle"), wxOK | wxICON_INFORMATION, this);
}

// A store failure still trims contacts and guards against sending twice. A complete send closes
// the window; a partial one keeps only the unsent recipients and says how many went.
void CMainWindow::StoreSent(const SendOutcome& outcome, std::size_t ownBefore) {
  const bool complete = outcome.Complete();
  try {
    // A message that went to everyone keeps the window's recipients, groups
    // included; otherwise the history lists who got it.
    SaveMessage(outcome.storeAs, true, complete ? nullptr : &outcome.accepted, &outcome.deliveries);
  } catch (const CAMXException& e) {
    // The message went even though it could not be stored: a complete send is marked so that Send
    // stays disabled for the same text and recipients.
    ForgetUnsentContacts(ownBefore, outcome.accepted);
    if (complete)
      MarkSent();
    else
      KeepUnsent(outcome);
    ShowError(host_.text(L"IDS_MD_ERR_SentNotStored") + L"\n\n" + e.text(),
              host_.text(L"IDS_MD_ERR_SendErrorTitle"));
    return;
  }
  ForgetUnsentContacts(ownBefore, outcome.accepted);
  if (complete) {
    Close();
    return;
  }
  KeepUnsent(outcome);
  const std::size_t went = outcome.accepted.data_.size();
  // 3 accepted and 2 unsent reads as 3 of 5.
  wxMessageBox(
      Formatted(host_.text(L"IDS_MD_SentToPart"), went, went + outcome.unsent.data_.size()),
      host_.text(L"IDS_InfoTitle"), wxOK | wxICON_INFORMATION, this);
}

// Only contacts added past ownBefore can go, and those whose id is among the accepted recipients
// stay.
void CMainWindow::ForgetUnsentContacts(std::size_t ownBefore, const CContactsList& accepted) {
  if (host_.ownContacts->data_.size() <= ownBefore)
    return;
  std::set<std::wstring> went;
  for (const CContact& contact : accepted.data_)
    went.insert(contact.id_);
  CContactsList kept = *host_.ownContacts;
  kept.data_.erase(std::remove_if(kept.data_.begin() + static_cast<std::ptrdiff_t>(ownBefore),
                                  kept.data_.end(),
                                  [&](const CContact& c) { return went.count(c.id_) == 0; }),
                   kept.data_.end());
  // When nothing is removed, nothing is saved.
  if (kept.data_.size() == host_.ownContacts->data_.size())
    return;
  try {
    kept.Save();
  } catch (const CAMXException& e) {
    // Harmless: they stay own contacts, as they were before this rule.
    LOG_WARN(L"Typed recipients kept as contacts: " << LVN(L"error", e.text()));
    return;
  }
  *host_.ownContacts = std::move(kept);
  // The book must not offer them any more, nor the field resolve to them.
  AMX_Sendora::LoadFullAddressBook(*host_.ownContacts, *host_.addressBook);
}

void CMainWindow::KeepUnsent(const SendOutcome& outcome) {
  // A list too long for the field stays as it was: Send then waits for a
  // change rather than deliver twice.
  if (!recipientEdit_->Controller().SetRecipients(outcome.unsent))
    MarkSent();
}

// A snapshot of the text and recipients as they were sent; SentAlready compares against it.
void CMainWindow::MarkSent() {
  sentText_ = messageText->GetValue();
  sentRecipients_ = recipientsText->GetValue();
}

// Sending needs a non-blank text, so an empty sentText_ means nothing has been marked.
bool CMainWindow::SentAlready() const {
  return !sentText_.empty() && messageText->GetValue() == sentText_ &&
         recipientsText->GetValue() == sentRecipients_;
}

wxString CMainWindow::ProgressText(std::size_t done, std::size_t total) const {
  return Formatted(host_.text(L"IDS_MD_SendProgress"), done, total);
}

// Any result but Cancel counts as going ahead.
bool CMainWindow::ConfirmInvalidRecipients(const RecipientCheck& check,
                                           const std::wstring& messageText, int smsParts) {
  CInvalidRecipientsDlg dialog(host_.text,
                               [this](const std::wstring& key) { return host_.bitmap(key); });
  dialog.Fill(check, messageText, smsParts);
  return ShowRegisteredModal(dialog, host_.setActiveModalWindow) != wxID_CANCEL;
}

void CMainWindow::OnUpdateSend(wxUpdateUIEvent& event) {
  event.Enable(SendUnavailableReason().empty() && !sending_ && !SentAlready());
}

// A text of blanks is no more a message than an empty one, and a text the
// service refuses would only come back with an error.
std::wstring CMainWindow::SendUnavailableReason() const {
  // Returns a text key, not a text; CounterNote looks it up. The checks run in this order and the
  // first one that applies gives the key.
  if (Trimmed(messageText->GetValue()).empty())
    return L"IDS_MD_NothingToSend";
  if (length_.fate == AMX_Sendora::SmsLength::TooLongToSend)
    return L"IDS_MD_TooLongToSend";
  if (Trimmed(recipientsText->GetValue()).empty())
    return L"IDS_MD_NoRecipientToSend";
  return std::wstring();
}

std::wstring CMainWindow::CounterNote() const {
  // Parts are joined with one space. A text that will be cut and a past send time give both notes
  // in one line.
  std::wstring note;
  if (length_.fate == AMX_Sendora::SmsLength::WillBeCut)
    note = Formatted(host_.text(L"IDS_MD_WillBeCut"), AMX_Sendora::MaxSmsParts());
  const std::wstring reason = SendUnavailableReason();
  if (!reason.empty())
    note +=
        (note.empty() ? L"" : L" ") + Formatted(host_.text(reason), AMX_Sendora::MaxSmsTextUnits());
  if (IsSendTimePast())
    note += (note.empty() ? L"" : L" ") + host_.text(L"IDS_MD_PastTimeNote");
  return note;
}

bool CMainWindow::IsSendTimePast() const {
  // A string comparison, which relies on both texts using the same fixed-width format.
  return sendLaterCheck->GetValue() && PickedDateText() <= AMX_Sendora::NowDateText();
}

// The service delivers a message whose time has passed at once: the user
// decides whether that is what is wanted, rather than finding a "pending"
// reminder that has already gone.
bool CMainWindow::ConfirmSendTime() {
  if (!IsSendTimePast())
    return true;
  // Yes sends now; any other answer keeps the time and puts focus on the date.
  wxMessageDialog question(this, Formatted(host_.text(L"IDS_MD_PastTime"), PickedDateText()),
                           host_.text(L"IDS_MD_PastTimeTitle"), wxYES_NO | wxICON_QUESTION);
  question.SetYesNoLabels(wxString(host_.text(L"IDS_MD_SendNow")),
                          wxString(host_.text(L"IDS_MD_PickAnotherTime")));
  if (question.ShowModal() != wxID_YES) {
    datePicker->SetFocus();
    return false;
  }
  // Sending now clears send-later. OnSendLater then brings the title, icon and pickers in line.
  sendLaterCheck->SetValue(false);
  wxCommandEvent none;
  OnSendLater(none);
  return true;
}

// Runs at every UI update of the counter, so the note is only set again when its text changed.
void CMainWindow::ShowCounterNote() {
  std::wstring note = CounterNote();
  if (note == counterNote_)
    return;
  counterNote_ = std::move(note);
  SetCounterNote(counterNote_);
}

void CMainWindow::OnSave(wxCommandEvent&) {
  MLOG_SCOPE(L"CMainWindow::OnSave");
  SaveAndClose(CSMSMessage::Draft, false);
}

void CMainWindow::OnUpdateSave(wxUpdateUIEvent& event) {
  // Saving needs a non-blank text or non-blank recipients.
  event.Enable(!Trimmed(messageText->GetValue()).empty() ||
               !Trimmed(recipientsText->GetValue()).empty());
}

void CMainWindow::OnPrint(wxCommandEvent&) {
  MLOG_SCOPE(L"CMainWindow::OnPrint");
  try {
    CSMSMessage message(CSMSMessage::Draft, *host_.settings);
    Window2Message(message);
    AMX_Sendora::PrintMessage(message, *host_.settings,
                              [this](const std::wstring& key) { return host_.text(key); });
  } catch (const CAMXException& e) {
    ShowError(e.text(), host_.text(L"IDS_ERR_Title"));
  }
}

wxTextCtrl* CMainWindow::FocusedText() const {
  wxWindow* focus = wxWindow::FindFocus();
  // The cast holds because both accepted windows are text controls.
  if (focus == messageText || focus == recipientsText)
    return static_cast<wxTextCtrl*>(focus);
  return nullptr;
}

void CMainWindow::OnCut(wxCommandEvent&) {
  if (wxTextCtrl* text = FocusedText())
    text->Cut();
}

void CMainWindow::OnCopy(wxCommandEvent&) {
  if (wxTextCtrl* text = FocusedText())
    text->Copy();
}

void CMainWindow::OnPaste(wxCommandEvent&) {
  if (wxTextCtrl* text = FocusedText())
    text->Paste();
}

void CMainWindow::OnUpdateCutCopy(wxUpdateUIEvent& event) {
  // Cut and Copy are enabled only for the message text, though FocusedText also accepts the
  // recipients field.
  event.Enable(wxWindow::FindFocus() == messageText && messageText->CanCopy());
}

// Asking GTK's clipboard whether it holds text waits in a nested event loop,
// too much for an update that runs at every idle moment: the field's own
// answer (it can take a paste) stands for it.
void CMainWindow::OnUpdatePaste(wxUpdateUIEvent& event) {
  event.Enable(wxWindow::FindFocus() == messageText && messageText->CanPaste());
}

void CMainWindow::OnMessagesList(wxCommandEvent&) {
  MLOG_SCOPE(L"CMainWindow::OnMessagesList");
  host_.showMessages();
}

void CMainWindow::OnFontSize(wxCommandEvent&) {
  // Grows by 4 points and wraps to 8 once past 24: 20 gives 24, and the next step, 28, gives 8.
  int size = font_.GetPointSize() + 4;
  if (size > 24)
    size = 8;
  font_.SetPointSize(size);
  messageText->SetFont(font_);
}

void CMainWindow::OnUpdateFontSize(wxUpdateUIEvent& event) {
  event.Enable(!Trimmed(messageText->GetValue()).empty());
}

void CMainWindow::OnOptions(wxCommandEvent&) {
  host_.showSettings();
}

void CMainWindow::OnAbout(wxCommandEvent&) {
  host_.showAbout();
}

void CMainWindow::OnHelpContents(wxCommandEvent&) {
  MLOG_SCOPE(L"CMainWindow::OnHelpContents");
  // The pages of the interface language, English where there are none;
  // beside the program when run from the build, under share/ when installed.
  const std::wstring exe = host_.exeFolder();
  std::wstring helpIndexFile;
  // The first file found wins, searched in this order: build folder in the interface language,
  // build folder in English, share folder in the language, share folder in English.
  for (const std::wstring& base : {exe + L"Help/", exe + L"../share/sendora/Help/"}) {
    for (const std::wstring& lang : {host_.text(L"IDS_LanguagePrefix"), std::wstring(L"en")}) {
      const std::wstring candidate = base + lang + L"/index.htm";
      if (helpIndexFile.empty() && wxFileName::FileExists(candidate))
        helpIndexFile = candidate;
    }
  }
  LOG_DEBUG(LV(helpIndexFile));
  if (helpIndexFile.empty()) {
    // The error names only the first place searched.
    const std::wstring expected =
        exe + L"Help/" + host_.text(L"IDS_LanguagePrefix") + L"/index.htm";
    ShowError(Formatted(host_.text(L"IDS_MD_ERR_NoHelp"), expected), host_.text(L"IDS_ERR_Title"));
    return;
  }
  wxLaunchDefaultBrowser(wxFileName::FileNameToURL(wxFileName(helpIndexFile)),
                         wxBROWSER_NEW_WINDOW);
}

// modified_ is set only when the dialog was confirmed and the field accepted the list.
void CMainWindow::OnTo(wxCommandEvent&) {
  MLOG_SCOPE(L"CMainWindow::OnTo");
  try {
    CContactsList list = recipientEdit_->Controller().ResolveRecipientsList();
    CRecipientsDialog dialog(this, host_.text, host_.bitmap, *host_.ownContacts, *host_.addressBook,
                             host_.setActiveModalWindow);
    if (dialog.SelectRecipients(list) == wxID_OK &&
        recipientEdit_->Controller().SetRecipients(list))
      modified_ = true;
  } catch (const CAMXException& e) {
    ShowError(e.text(), host_.text(L"IDS_ERR_Title"));
  }
}

void CMainWindow::OnMessageChanged(wxCommandEvent&) {
  MLOG_SCOPE(L"CMainWindow::OnMessageChanged");
  // The gateway's own counter, which also knows what the service does with
  // a text beyond its limits.
  length_ = AMX_Sendora::JudgeSmsLength(messageText->GetValue().ToStdWstring());
  // The counter shows characters and parts as judged by JudgeSmsLength.
  counterText->SetLabel(
      Formatted(host_.text(L"IDS_MD_CharsMsgs"), length_.characters, length_.parts));
  MarkDroppedText();
  ShowCounterNote();
  modified_ = true;
}

// The text control does not carry a style over to typed text, so the mark
// is laid anew at every change.
void CMainWindow::MarkDroppedText() {
  // A text that is no longer cut still gets one pass, which clears the old mark.
  const bool cut = length_.fate == AMX_Sendora::SmsLength::WillBeCut;
  if (!cut && !textMarked_)
    return;
  const long end = messageText->GetLastPosition();
  messageText->SetStyle(
      0, end, wxTextAttr(messageText->GetForegroundColour(), messageText->GetBackgroundColour()));
  if (cut)
    messageText->SetStyle(static_cast<long>(length_.kept), end,
                          wxTextAttr(*wxBLACK, DroppedTextColour()));
  textMarked_ = cut;
}

void CMainWindow::OnUpdateCCtoEmail(wxUpdateUIEvent& event) {
  event.Enable(!host_.settings->smtpAddress_.empty());
}

void CMainWindow::OnSendLater(wxCommandEvent&) {
  // Switches the title, the Send tool's icon, label and tip, and the window icons between SMS and
  // reminder.
  const bool later = sendLaterCheck->GetValue();
  datePicker->Enable(later);
  timePicker->Enable(later);
  SetTitle(host_.text(later ? L"MD_TitleReminder" : L"MD_TitleSMS"));
  sendToolBar->SetToolNormalBitmap(ID_Send, host_.bitmap(later ? L"BellGo" : L"EmailGo"));
  const wxString label = host_.text(later ? L"MD_SetReminder" : L"MD_SendSMS");
  if (wxToolBarToolBase* tool = sendToolBar->FindById(ID_Send))
    tool->SetLabel(label);
  sendToolBar->Realize();
  // The tip also names the Ctrl+Enter shortcut.
  sendToolBar->SetToolShortHelp(
      ID_Send, label + " (" + wxAcceleratorEntry(wxACCEL_CTRL, WXK_RETURN).ToString() + ")");
  // The label changed its width: give the bar room for it.
  sendToolBar->InvalidateBestSize();
  sendToolBar->SetMinSize(sendToolBar->GetBestSize());
  SetIconsFromResources(this, [this](const std::wstring& key) { return host_.bitmap(key); },
                        {later ? L"Bell" : L"Email", L"Logo32"});
  // The bar's size changed, so the banner and the counter note are laid out again.
  wxSizeEvent size;
  OnSize(size);
}
