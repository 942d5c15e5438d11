#include "ui/OptionsDlg.h"

#include "amx/AMXException.h"
#include "mlog/Log.h"
#include "ui/RecipientDialogs.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace AMX_Sendora {

std::wstring MessageCellText(const CSMSMessage& message, long column) {
  switch (column) {
  case 0: return L" " + message.date_;
  case 1: {
    std::wstring names;
    for (const CContact& recipient : message.recipients_.data_)
      names += (names.empty() ? L"" : L"; ") + recipient.GetShortName();
    return names;
  }
  case 2: return message.text_;
  default: return std::wstring();
  }
}

std::set<long> GetSelectedRows(const wxListCtrl& list) {
  std::set<long> rows;
  for (long row = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = list.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.insert(row);
  return rows;
}

} // namespace AMX_Sendora

using AMX_Sendora::GetSelectedRows;

COptionsDialog::COptionsDialog(wxWindow* parent, const TextLookup& text, const BitmapLookup& bitmap,
                               OptionsHost host)
    : OptionsDlg_(parent, text, bitmap), text_(text), bitmap_(bitmap), host_(std::move(host)) {
  SetIconsFromResources(this, bitmap, {L"Cog", L"Logo32"});
  messageList_->SetItemTextCallback(
      [this](long row, long column) { return GetMessageItemText(row, column); });
  messageList_->SetItemColumnImageCallback(
      [this](long row, long column) { return GetMessageItemImage(row, column); });
  messageToolBar_->ToggleTool(ID_FilterShowAll, true);
  RefreshMessageList();
  FillAccountFields();
}

void COptionsDialog::ShowPage(int page) {
  MLOG_SCOPE(L"COptionsDialog::ShowPage");
  LOG_DEBUG(L"Called " << LV(page));
  if (page >= 0 && page < PageCount)
    notebook_->SetSelection(page);
  Show();
  Raise();
}

void COptionsDialog::CloseForExit() {
  exiting_ = true;
  Close();
}

void COptionsDialog::OnOK(wxCommandEvent&) {
  MLOG_SCOPE(L"COptionsDialog::OnOK");
  Hide();
}

void COptionsDialog::OnClose(wxCloseEvent& event) {
  // The window lives as long as the program; only the exit command ends it.
  if (!exiting_ && event.CanVeto()) {
    event.Veto();
    Hide();
    return;
  }
  Destroy();
}

void COptionsDialog::OnPageChanged(wxBookCtrlEvent& event) {
  const int page = event.GetSelection();
  if (page == PageContacts)
    FillContactList();
  SetTitle(text_(L"IDS_OD_Title" + std::to_wstring(page)));
  event.Skip();
}

// Messages page.

wxString COptionsDialog::GetMessageItemText(long row, long column) const {
  if (row < 0)
    return wxString();
  return AMX_Sendora::MessageCellText(host_.messages->Get(Filter(), row), column);
}

int COptionsDialog::GetMessageItemImage(long row, long column) const {
  if (column != 0 || row < 0)
    return -1;
  return host_.messages->Get(Filter(), row).type_;
}

void COptionsDialog::RefreshMessageList() {
  messageList_->DeleteAllItems();
  messageList_->SetItemCount(static_cast<long>(host_.messages->GetCount(Filter())));
  messageList_->Refresh();
}

void COptionsDialog::OnFilter(int kind) {
  MLOG_SCOPE(L"COptionsDialog::OnFilter");
  LOG_DEBUG(LV(kind));
  messageFilter = kind;
  RefreshMessageList();
}

void COptionsDialog::OnNewSMS() {
  if (host_.newSMS)
    host_.newSMS();
}

void COptionsDialog::OnNewReminder() {
  if (host_.newReminder)
    host_.newReminder();
}

void COptionsDialog::OnMessageActivated(long row) {
  MLOG_SCOPE(L"COptionsDialog::OnMessageActivated");
  LOG_DEBUG(LV(row));
  if (host_.openMessage)
    host_.openMessage(host_.messages->GetRealIndex(Filter(), row));
}

void COptionsDialog::OnEditMessages() {
  const std::set<long> rows = GetSelectedRows(*messageList_);
  if (rows.empty())
    return;
  if (rows.size() > 1 &&
      !Confirm(L"IDS_OD_ConfirmMultipleEditTitle", L"IDS_OD_ConfirmMultipleEdit", rows.size()))
    return;
  for (long row : rows)
    OnMessageActivated(row);
}

void COptionsDialog::OnPrintMessage() {
  const std::set<long> rows = GetSelectedRows(*messageList_);
  if (!rows.empty() && host_.printMessage)
    host_.printMessage(host_.messages->Get(Filter(), *rows.begin()));
}

void COptionsDialog::OnDeleteMessages() {
  MLOG_SCOPE(L"COptionsDialog::OnDeleteMessages");
  const std::set<long> rows = GetSelectedRows(*messageList_);
  if (rows.empty())
    return;
  if (rows.size() > 1 &&
      !Confirm(L"IDS_OD_ConfirmMultipleDeleteTitle", L"IDS_OD_ConfirmMultipleDelete", rows.size()))
    return;
  // Descending, so the rows still to go keep their indices.
  CSMSMessageList updated = *host_.messages;
  for (auto row = rows.rbegin(); row != rows.rend(); ++row)
    updated.Delete(Filter(), static_cast<std::size_t>(*row));
  try {
    wxBusyCursor busy;
    updated.Save();
  } catch (const CAMXException& e) {
    ShowError(e.text());
    return;
  }
  *host_.messages = std::move(updated);
  RefreshMessageList();
}

void COptionsDialog::OnUpdateMessageTool(wxUpdateUIEvent& event) {
  const int selected = messageList_->GetSelectedItemCount();
  event.Enable(event.GetId() == ID_PrintMsg ? selected == 1 : selected >= 1);
}

// Contacts page.

void COptionsDialog::FillContactList() {
  const std::vector<CContact> contacts = host_.ownContacts->data_;
  contactList_->DeleteAllItems();
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const long row = contactList_->InsertItem(static_cast<long>(i), contacts[i].name_);
    contactList_->SetItem(row, 1, contacts[i].mobileNumber_);
    contactList_->SetItem(row, 2, contacts[i].email_);
  }
  contactList_->Refresh();
}

void COptionsDialog::OnNewContact() {
  MLOG_SCOPE(L"COptionsDialog::OnNewContact");
  if (std::optional<CContact> contact = AskContact(nullptr))
    ChangeContacts([&](CContactsList& own) { AMX_Sendora::SaveContact(own, *contact); });
}

void COptionsDialog::OnEditContact() {
  MLOG_SCOPE(L"COptionsDialog::OnEditContact");
  const std::set<long> rows = GetSelectedRows(*contactList_);
  if (rows.empty())
    return;
  const auto row = static_cast<std::size_t>(*rows.begin());
  if (row >= host_.ownContacts->data_.size())
    return;
  const CContact current = host_.ownContacts->data_[row];
  if (std::optional<CContact> contact = AskContact(&current))
    ChangeContacts([&](CContactsList& own) { AMX_Sendora::SaveContact(own, *contact); });
}

void COptionsDialog::OnDeleteContacts() {
  MLOG_SCOPE(L"COptionsDialog::OnDeleteContacts");
  const std::set<long> rows = GetSelectedRows(*contactList_);
  if (rows.empty())
    return;
  if (rows.size() > 1 && !Confirm(L"IDS_OD_ConfirmMultipleDeleteContactTitle",
                                  L"IDS_OD_ConfirmMultipleDeleteContact", 0))
    return;
  ChangeContacts([&](CContactsList& own) {
    // One write for all rows: removing from the end keeps the indices, and
    // a failed write then leaves every contact in place.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
      if (static_cast<std::size_t>(*row) < own.data_.size())
        own.data_.erase(own.data_.begin() + *row);
    own.Save();
  });
}

void COptionsDialog::OnUpdateContactTool(wxUpdateUIEvent& event) {
  const int selected = contactList_->GetSelectedItemCount();
  event.Enable(event.GetId() == ID_EditContact ? selected == 1 : selected >= 1);
}

std::optional<CContact> COptionsDialog::AskContact(const CContact* current) {
  CContactDlg dialog(this, text_, bitmap_);
  if (current)
    dialog.SetContact(*current);
  if (host_.setActiveModalWindow)
    host_.setActiveModalWindow(&dialog);
  const int result = dialog.ShowModal();
  if (host_.setActiveModalWindow)
    host_.setActiveModalWindow(nullptr);
  if (result != wxID_OK)
    return std::nullopt;
  return dialog.GetContact(current ? current->id_ : std::wstring());
}

void COptionsDialog::ChangeContacts(const std::function<void(CContactsList&)>& change) {
  CContactsList updated = *host_.ownContacts;
  try {
    wxBusyCursor busy;
    change(updated);
  } catch (const CAMXException& e) {
    ShowError(e.text());
    return;
  }
  *host_.ownContacts = std::move(updated);
  FillContactList();
}

bool COptionsDialog::Confirm(const std::wstring& titleKey, const std::wstring& textKey,
                             std::size_t count) {
  wxString question = text_(textKey);
  if (count > 0)
    question.Replace("%1%", std::to_string(count));
  return wxMessageBox(question, text_(titleKey), wxYES_NO | wxICON_QUESTION, this) == wxYES;
}

void COptionsDialog::ShowError(const std::wstring& text) {
  wxMessageBox(text, text_(L"IDS_ERR_Title"), wxOK | wxICON_ERROR, this);
}
