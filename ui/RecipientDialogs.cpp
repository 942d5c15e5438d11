/*
 * Runs the recipient picker and three small dialogs: a completion popup, a list of invalid
 * recipients and a single-contact form. The picker loads the own contacts and the address book
 * into available_ once, sorted by short name, and keeps lowercased names in lowerNames_ in
 * parallel. Its two virtual lists never copy contacts: rows are drawn through index vectors into
 * available_, shown_ for the search result and selectedRows_ for the chosen set selected_.
 * Preselect rebuilds the chosen set before each showing, and SelectRecipients copies the result
 * back only on OK.
 */
#include "ui/RecipientDialogs.h"

#include "controls/StringListBox.h"
#include "controls/VirtualListCtrl.h"
#include "mlog/Log.h"
#include "text/Letters.h"

#include <wx/iconbndl.h>
#include <wx/listctrl.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <boost/format.hpp>

#include <algorithm>
#include <unordered_map>

namespace {

void AddColumns(wxListCtrl* list, const Text::Lookup& text, const wchar_t* first, int firstWidth,
                const wchar_t* second, int secondWidth) {
  list->AppendColumn(text(first), wxLIST_FORMAT_LEFT, firstWidth);
  list->AppendColumn(text(second), wxLIST_FORMAT_LEFT, secondWidth);
}

// Gives the first selected row, or -1 when none is selected.
long FirstSelected(const wxListCtrl* list) {
  return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

} // namespace

// Keys whose bitmap is not valid are skipped, so the window may get fewer icons than keys, or
// none.
void SetIconsFromResources(wxTopLevelWindow* window, const BitmapLookup& bitmap,
                           std::initializer_list<const wchar_t*> keys) {
  wxIconBundle icons;
  for (const wchar_t* key : keys) {
    const wxBitmap bmp = bitmap(key);
    if (bmp.IsOk()) {
      wxIcon icon;
      icon.CopyFromBitmap(bmp);
      icons.AddIcon(icon);
    }
  }
  window->SetIcons(icons);
}

// --- The completion popup ------------------------------------------------------

CSearchDialog::CSearchDialog(wxWindow* parent, std::function<void()> onSelect)
    : SearchDlg_(parent, wxEmptyString, wxSize(289, 131)), onSelect_(std::move(onSelect)) {}

void CSearchDialog::OnSelected(wxCommandEvent&) {
  // onSelect_ must hold a callable; an empty std::function throws std::bad_function_call here.
  onSelect_();
}

// --- The "To" dialog -------------------------------------------------------------

CRecipientsDialog::CRecipientsDialog(wxWindow* parent, const Text::Lookup& text,
                                     const BitmapLookup& bitmap, const CContactsList& own,
                                     CAddressBookBase& book, ModalRegistry registry)
    : RecipientsSelectDlg_(parent, text, text(L"IDS_RSD_Title"), wxSize(700, 400)),
      registry_(std::move(registry)) {
  MLOG_SCOPE(L"CRecipientsDialog::CRecipientsDialog");
  for (wxListCtrl* list :
       {static_cast<wxListCtrl*>(availableList_), static_cast<wxListCtrl*>(selectedList_)})
    AddColumns(list, text, L"IDS_RSD_Name", 140, L"IDS_RSD_MSISDN", 110);
  // Indices stored in shown_ and selected_ point into available_, so its order must stay fixed
  // after this sort.
  AMX_Sendora::GetFullListOfContacts(own, book, available_);
  available_.SortByShortName();
  // offered_ marks where the book's contacts end; Preselect appends recipients beyond it and trims
  // back to it on the next call.
  offered_ = available_.data_.size();
  lowerNames_.reserve(available_.data_.size());
  for (const CContact& c : available_.data_)
    lowerNames_.push_back(Text::LowerAZ(c.name_));

  // Rows are drawn from the lists on demand: opening the dialog on a book
  // of thousands of contacts builds no row.
  availableList_->SetItemTextCallback([this](long row, long column) {
    // The row is valid because the list's item count is always set to shown_.size().
    const CContact& c = available_.data_[shown_[static_cast<std::size_t>(row)]];
    return wxString(column == 0 ? c.name_ : c.mobileNumber_);
  });
  selectedList_->SetItemTextCallback([this](long row, long column) {
    const CContact& c = available_.data_[selectedRows_[static_cast<std::size_t>(row)]];
    return wxString(column == 0 ? c.name_ : c.mobileNumber_);
  });
  SetFilter(L"");
  SetIconsFromResources(this, bitmap, {L"EmailAdd", L"Logo32"});
}

// Keeps every contact whose lowercased name contains the lowercased search text; empty text keeps
// all. Example: "AN" matches every name containing "an" anywhere, not only at the start.
void CRecipientsDialog::SetFilter(const std::wstring& text) {
  const std::wstring wanted = Text::LowerAZ(text);
  shown_.clear();
  for (std::size_t i = 0; i < available_.data_.size(); ++i)
    if (wanted.empty() || lowerNames_[i].find(wanted) != std::wstring::npos)
      shown_.push_back(static_cast<uint32_t>(i));
  // Selections are cleared before the count changes, because a row number would name a different
  // contact in the new result; the search restarts from the top each time since each pass clears
  // one row.
  for (long row = FirstSelected(availableList_); row != -1; row = FirstSelected(availableList_))
    availableList_->SetItemState(row, 0, wxLIST_STATE_SELECTED);
  availableList_->SetItemCount(static_cast<long>(shown_.size()));
  availableList_->Refresh();
}

// By key, not by name: two contacts may share a name, and a contact may
// have only a number.
void CRecipientsDialog::Preselect(const CContactsList& recipients) {
  // Drops recipients appended by an earlier call so stale extra entries do not pile up.
  available_.data_.resize(offered_);
  lowerNames_.resize(offered_);
  std::unordered_map<std::wstring, uint32_t> byKey;
  for (std::size_t i = 0; i < offered_; ++i)
    byKey.emplace(CContact::NormalizeID(available_.data_[i].id_), static_cast<uint32_t>(i));
  selected_.clear();
  for (const CContact& r : recipients.data_) {
    const auto [at, added] =
        byKey.emplace(CContact::NormalizeID(r.id_), static_cast<uint32_t>(available_.data_.size()));
    if (added) {
      // A recipient the book does not offer (a number typed in the field,
      // a contact deleted since) stays chosen until the user removes it.
      available_.data_.push_back(r);
      lowerNames_.push_back(Text::LowerAZ(r.name_));
    }
    selected_.insert(at->second);
  }
  SetFilter(searchText_->GetValue().ToStdWstring());
  RefreshSelected();
}

int CRecipientsDialog::SelectRecipients(CContactsList& recipients) {
  MLOG_SCOPE(L"CRecipientsDialog::SelectRecipients");
  Preselect(recipients);
  // The recipients are overwritten only on OK; any other result leaves them untouched.
  const int result = ShowRegisteredModal(*this, registry_);
  LOG_DEBUG(LV(result));
  if (result != wxID_OK)
    return result;
  // Chosen lists the contacts in the order selected_ iterates its indices, not in the order they
  // were picked.
  recipients.data_ = Chosen().data_;
  return result;
}

CContactsList CRecipientsDialog::Chosen() const {
  CContactsList chosen;
  for (uint32_t i : selected_)
    chosen.data_.push_back(available_.data_[i]);
  return chosen;
}

void CRecipientsDialog::RefreshSelected() {
  selectedRows_.assign(selected_.begin(), selected_.end());
  // Freeze and Thaw keep the list from redrawing between the deselection and the new count.
  selectedList_->Freeze();
  for (long row = FirstSelected(selectedList_); row != -1; row = FirstSelected(selectedList_))
    selectedList_->SetItemState(row, 0, wxLIST_STATE_SELECTED);
  selectedList_->SetItemCount(static_cast<long>(selectedRows_.size()));
  selectedList_->Refresh();
  selectedList_->Thaw();
}

void CRecipientsDialog::AddIndex(uint32_t index) {
  // Out-of-range indices are ignored, and the list is refreshed only when the index was not chosen
  // already.
  if (index < available_.data_.size() && selected_.insert(index).second)
    RefreshSelected();
}

void CRecipientsDialog::RemoveIndex(uint32_t index) {
  if (selected_.erase(index) != 0)
    RefreshSelected();
}

void CRecipientsDialog::OnAdd(wxCommandEvent&) {
  const long row = FirstSelected(availableList_);
  if (row >= 0 && static_cast<std::size_t>(row) < shown_.size())
    AddIndex(shown_[static_cast<std::size_t>(row)]);
}

void CRecipientsDialog::OnAvailableActivated(wxListEvent& event) {
  const long row = event.GetIndex();
  if (row >= 0 && static_cast<std::size_t>(row) < shown_.size())
    AddIndex(shown_[static_cast<std::size_t>(row)]);
}

// What the search shows, not the whole book.
void CRecipientsDialog::OnAddAll(wxCommandEvent&) {
  selected_.insert(shown_.begin(), shown_.end());
  RefreshSelected();
}

void CRecipientsDialog::OnSelectedActivated(wxListEvent& event) {
  const long row = event.GetIndex();
  if (row >= 0 && static_cast<std::size_t>(row) < selectedRows_.size())
    RemoveIndex(selectedRows_[static_cast<std::size_t>(row)]);
}

void CRecipientsDialog::OnRemove(wxCommandEvent&) {
  const long row = FirstSelected(selectedList_);
  if (row >= 0 && static_cast<std::size_t>(row) < selectedRows_.size())
    RemoveIndex(selectedRows_[static_cast<std::size_t>(row)]);
}

void CRecipientsDialog::OnRemoveAll(wxCommandEvent&) {
  selected_.clear();
  RefreshSelected();
}

void CRecipientsDialog::OnUpdateAdd(wxUpdateUIEvent& event) {
  event.Enable(FirstSelected(availableList_) != -1);
}
void CRecipientsDialog::OnUpdateAddAll(wxUpdateUIEvent& event) {
  event.Enable(availableList_->GetItemCount() > 0);
}
void CRecipientsDialog::OnUpdateRemove(wxUpdateUIEvent& event) {
  event.Enable(FirstSelected(selectedList_) != -1);
}
void CRecipientsDialog::OnUpdateRemoveAll(wxUpdateUIEvent& event) {
  event.Enable(selectedList_->GetItemCount() > 0);
}

void CRecipientsDialog::OnSearch(wxCommandEvent&) {
  SetFilter(searchText_->GetValue().ToStdWstring());
}

// --- Invalid recipients ----------------------------------------------------------

CInvalidRecipientsDlg::CInvalidRecipientsDlg(const Text::Lookup& text, const BitmapLookup& bitmap)
    : InvalidRecipientsDlg_(nullptr, text, text(L"IRD_Title"), wxSize(460, 400)), text_(text) {
  SetIconsFromResources(this, bitmap, {L"EmailError", L"Logo32"});
  AddColumns(invalidList_, text, L"IDS_IRD_RL_Name", 250, L"IDS_IRD_RL_Reason", 150);
}

void CInvalidRecipientsDlg::Fill(const RecipientCheck& check, const std::wstring& messageText,
                                 int smsParts) {
  const wxString mobileReason = text_(L"IDS_MD_ERR_IncorrectMobile");
  const wxString emailReason = text_(L"IDS_MD_ERR_IncorrectEmail");
  invalidList_->DeleteAllItems();
  // One row per invalid recipient; any reason other than NoMobile is shown as an incorrect email.
  for (const InvalidRecipientRow& row : check.rows) {
    const long item = invalidList_->InsertItem(invalidList_->GetItemCount(), row.name);
    invalidList_->SetItem(item, 1,
                          row.reason == InvalidRecipientRow::NoMobile ? mobileReason : emailReason);
  }
  // Columns are fitted after all rows exist, so each fits its widest content.
  for (int column = 0; column < invalidList_->GetColumnCount(); ++column)
    AMX::wx::FitColumnToContent(*invalidList_, column);
  std::wstring count;
  try {
    // The translated text is used as a format string with the part count as its argument; a text
    // whose placeholders do not match throws format_error.
    count = (boost::wformat(text_(L"IDS_MD_SmsCount")) % smsParts).str();
  } catch (const boost::io::format_error&) {
    // A translation with a broken placeholder still says something useful.
    count = text_(L"IDS_MD_SmsCount") + L" " + std::to_wstring(smsParts);
  }
  smsCountText_->SetLabel(count);
  messageText_->ChangeValue(messageText);
  totalValue_->SetLabel(std::to_wstring(check.total));
  validValue_->SetLabel(std::to_wstring(check.valid));
  invalidMobileValue_->SetLabel(std::to_wstring(check.noMobile));
  invalidEmailValue_->SetLabel(std::to_wstring(check.noEmail));
  Layout();
}

// --- Contact form ----------------------------------------------------------------

CContactDlg::CContactDlg(wxWindow* parent, const Text::Lookup& text, const BitmapLookup& bitmap)
    : ContactDlg_(parent, text, text(L"CD_Title"), wxSize(400, 150)) {
  SetIconsFromResources(this, bitmap, {L"VCard", L"Logo32"});
}

void CContactDlg::SetContact(const CContact& contact) {
  nameText_->ChangeValue(contact.name_);
  mobileText_->ChangeValue(contact.mobileNumber_);
  emailText_->ChangeValue(contact.email_);
}

CContact CContactDlg::GetContact(const std::wstring& id) const {
  CContact contact(nameText_->GetValue().ToStdWstring(), mobileText_->GetValue().ToStdWstring(),
                   emailText_->GetValue().ToStdWstring());
  // An empty id leaves whatever id the CContact constructor gave, which is how a new contact is
  // told apart from an edited one.
  if (!id.empty())
    contact.id_ = CContact::NormalizeID(id);
  return contact;
}
