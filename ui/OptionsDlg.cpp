/*
 * Runs the options window: a notebook of settings pages, a virtual list over the host's message
 * store and a virtual list of the user's own contacts. Everything outside the window arrives
 * through OptionsHost pointers and callbacks, most of which are checked for emptiness before use.
 * Every change to stored data follows one pattern: edit a copy, save it inside Write, and replace
 * the host's object only if no CAMXException was thrown. The window is hidden rather than
 * destroyed until CloseForExit, and edited_ records page edits not yet applied so that closing can
 * offer to apply them. The free helpers at the top format list cells, parse port numbers and build
 * the localized country list.
 */
#include "ui/OptionsDlg.h"

#include "Common/AMX_ResourceHolder.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "mlog/Log.h"
#include "platform/Autostart.h"
#include "platform/CountryNames.h"
#include "sending/Cancelling.h"
#include "ui/DeliveryText.h"
#include "ui/RecipientDialogs.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <limits>

namespace AMX_Sendora {

// Gives the text of one message list cell by column index: 0 is the date with a leading space, 1
// the recipients' short names joined by "; ", 2 the message text, and any other column an empty
// string.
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
  // Passing -1 starts the search at the first row; each found row starts the next search, and -1
  // ends the loop. The set returns the rows in ascending order.
  for (long row = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = list.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.insert(row);
  return rows;
}

// Reads leading decimal digits and stops at the first other character, so "8080" gives 8080,
// "80ab" gives 80, and "" or " 25" give 0. The sum is kept in 64 bits and checked after each
// digit, so an over-long number saturates at the uint32_t maximum instead of wrapping.
uint32_t PortValue(const std::wstring& text) {
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9')
      break;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
    if (value > std::numeric_limits<uint32_t>::max())
      return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

std::wstring LanguageEntryText(AMX_LanguageID language) {
  std::wstring text = AMX::ResourceHolder::GetLanguageName(language);
  // Every language except ID 1 gets its English name appended in parentheses after the name in its
  // own language.
  if (language != 1)
    text += L" (" + AMX::ResourceHolder::GetLanguageEnglishName(language) + L")";
  return text;
}

std::string LocaleName(AMX_LanguageID language) {
  static const char* const kNames[] = {"en", "en", "de", "fr", "it", "es",   "nl",
                                       "sv", "da", "pt", "lt", "ru", "zh_CN"};
  // Negative IDs and IDs past the end of the table fall back to "en"; the table has 13 entries, so
  // 0 to 12 are mapped.
  if (language < 0 || language >= static_cast<AMX_LanguageID>(std::size(kNames)))
    return "en";
  return kNames[language];
}

// Replaces each entry's name with the name CCountryNames gives for its domain in the interface
// language's locale, passing the English name along, then orders the entries by SortedOrder over
// those localized UTF-8 texts. The vector is taken by value so its entries can be moved into the
// result.
std::vector<CountryEntry> LocalCountryList(std::vector<CountryEntry> entries,
                                           AMX_LanguageID language) {
  const std::string locale = LocaleName(language);
  const CCountryNames names(locale);
  std::vector<std::string> texts;
  for (CountryEntry& entry : entries) {
    const std::string english = AMX::Convert::Wide2UTF8(entry.name);
    entry.name = AMX::Convert::UTF82Wide(names.Name(entry.domain, english));
    texts.push_back(AMX::Convert::Wide2UTF8(entry.name));
  }
  std::vector<CountryEntry> sorted;
  // texts was built in the same order as entries, so every index SortedOrder returns points back
  // into entries.
  for (std::size_t index : SortedOrder(texts, locale))
    sorted.push_back(std::move(entries[index]));
  return sorted;
}

// With a stored domain only the domain is compared; with an empty domain the first entry with the
// same calling code wins. Example: code 7 and domain "" select the first entry whose code is 7,
// however many share it. No match gives -1.
int FindCountry(const std::vector<CountryEntry>& entries, int32_t code, const std::string& domain) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (domain.empty() ? entries[i].code == code : entries[i].domain == domain)
      return static_cast<int>(i);
  return -1;
}

// Builds the intro followed by one "setting: reason" line per refused value; an empty list gives
// the intro alone.
std::wstring RefusedValuesText(const std::wstring& intro,
                               const std::vector<CSettings::RefusedValue>& refused) {
  std::wstring text = intro;
  for (const CSettings::RefusedValue& value : refused)
    text += L"\n" + value.setting + L": " + value.reason;
  return text;
}

} // namespace AMX_Sendora

using AMX_Sendora::GetSelectedRows;

namespace {

// Scrolls the list so that row is its top row (as far as the list goes):
// first the page it heads into view from below, then the row from above.
void ScrollToTop(wxListCtrl& list, long row) {
  // GetCountPerPage can report 0 for a list too small to show a row; clamping to 1 keeps the
  // arithmetic meaningful.
  const long perPage = std::max(list.GetCountPerPage(), 1);
  const long last = list.GetItemCount() - 1;
  // Example: 10 rows per page, row 25 of 100 rows: row 34 is scrolled into view at the bottom,
  // then row 25 is already visible and ends up at the top. With row 95 the first target is clamped
  // to row 99, so row 95 cannot reach the top.
  list.EnsureVisible(std::min(row + perPage - 1, last));
  list.EnsureVisible(row);
}

} // namespace

COptionsDialog::COptionsDialog(wxWindow* parent, const Text::Lookup& text,
                               const BitmapLookup& bitmap, OptionsHost host)
    : OptionsDlg_(parent, text, bitmap), text_(text), bitmap_(bitmap), host_(std::move(host)) {
  // Missing bitmaps are skipped by SetIconsFromResources, so the icon set may be partial.
  SetIconsFromResources(this, bitmap, {L"Cog", L"Logo32"});
  // The message and contact lists are virtual: they ask these callbacks for each cell when
  // drawing, and hold only a row count.
  messageList_->SetItemTextCallback(
      [this](long row, long column) { return GetMessageItemText(row, column); });
  messageList_->SetItemColumnImageCallback(
      [this](long row, long column) { return GetMessageItemImage(row, column); });
  contactList_->SetItemTextCallback(
      [this](long row, long column) { return GetContactItemText(row, column); });
  messageToolBar_->ToggleTool(ID_FilterShowAll, true);
  // Without settings the settings pages stay unfilled; OnOK and CloseWithoutApplying then only
  // hide the window.
  if (host_.settings)
    LoadSettingsPages();
  RefreshMessageList();
  FillAccountFields();
  ShowTitleOf(notebook_->GetSelection());

  // Any edit of a settings page is pending until OK applies it.
  auto edited = [this](wxCommandEvent& e) {
    edited_ = true;
    e.Skip();
  };
  // Command events from the controls propagate up to their page, so one binding per page catches
  // every control on it; Skip lets the controls' own handlers still run. The file picker event has
  // its own type tag and needs a separate Bind.
  for (int page : {PageSending, PagePersonal, PageTroubleshooting}) {
    for (const wxEventTypeTag<wxCommandEvent>& type :
         {wxEVT_TEXT, wxEVT_CHOICE, wxEVT_CHECKBOX, wxEVT_RADIOBUTTON, wxEVT_RADIOBOX})
      pages_[page]->Bind(type, edited);
    pages_[page]->Bind(wxEVT_FILEPICKER_CHANGED, edited);
  }
  // The SMTP warning follows the address as the user types, not only when the page is loaded.
  smtpAddress_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    UpdateSmtpWarning();
    e.Skip();
  });
  // The toolkit's Escape would press OK, the window's only button.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    // Every other key goes on to the normal handling.
    if (e.GetKeyCode() == WXK_ESCAPE)
      CloseWithoutApplying();
    else
      e.Skip();
  });
}

// Refills every settings control from the host's settings; used at construction and to throw away
// edits. The controls are set with ChangeValue or SetValue, which raise no change events, so the
// proxy fields and the SMTP warning are brought in line by calling their handlers directly.
// edited_ is cleared last, as the pages now match the stored settings.
void COptionsDialog::LoadSettingsPages() {
  LoadSendingPage(*host_.settings);
  LoadPersonalPage(*host_.settings);
  FillLanguages();
  FillCountryCodes();
  enableLogging_->SetValue(host_.settings->loggingEnabled_);
  logFile_->Enable(false);
  wxCommandEvent proxyChoice;
  OnProxyChoice(proxyChoice);
  UpdateSmtpWarning();
  edited_ = false;
}

// With unapplied edits the user chooses: Cancel keeps the window open, Yes applies through OnOK,
// No reloads the pages from the stored settings so the next showing starts clean. Without edits,
// or without settings, the window is just hidden.
void COptionsDialog::CloseWithoutApplying() {
  MLOG_SCOPE(L"COptionsDialog::CloseWithoutApplying");
  LOG_DEBUG(LV(edited_));
  if (edited_ && host_.settings) {
    const int answer = wxMessageBox(text_(L"IDS_OD_ConfirmApplyChanges"),
                                    text_(L"IDS_OD_ConfirmApplyChangesTitle"),
                                    wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
    if (answer == wxCANCEL)
      return;
    if (answer == wxYES) {
      wxCommandEvent ok;
      OnOK(ok); // hides the window unless something failed (shown)
      return;
    }
    LoadSettingsPages();
  }
  Hide();
}

void COptionsDialog::ShowTitleOf(int page) {
  // The title key is the page index appended to IDS_OD_Title, e.g. page 2 reads IDS_OD_Title2.
  SetTitle(text_(L"IDS_OD_Title" + std::to_wstring(page)));
}

void COptionsDialog::UpdateSmtpWarning() {
  // Whitespace-only addresses count as empty, so the warning shows for "   " as well as for "".
  const bool empty = smtpAddress_->GetValue().Strip(wxString::both).empty();
  // wxSizer::Show searches nested sizers because of the last argument and returns whether it found
  // the group; the page is laid out again only then.
  if (pages_[PageSending]->GetSizer()->Show(smtpWarningGroup_, empty, true))
    pages_[PageSending]->Layout();
}

void COptionsDialog::ShowPage(int page) {
  MLOG_SCOPE(L"COptionsDialog::ShowPage");
  LOG_DEBUG(L"Called " << LV(page));
  // An out-of-range page leaves the current selection, but the window is still shown and raised.
  if (page >= 0 && page < PageCount)
    notebook_->SetSelection(page);
  Show();
  Raise();
}

void COptionsDialog::CloseForExit() {
  // Set before Close so OnClose lets the close through and destroys the window instead of hiding
  // it.
  exiting_ = true;
  Close();
}

// Builds the new settings from a copy of the current ones plus every page's values, saves the copy
// and only then replaces the host's settings; a failed save shows its error, keeps the window open
// and changes nothing. After storing, logging, the host's applySettings and autostart are applied
// in that order. The window hides and edited_ clears only if nothing was refused and autostart was
// applied.
void COptionsDialog::OnOK(wxCommandEvent&) {
  MLOG_SCOPE(L"COptionsDialog::OnOK");
  if (!host_.settings) {
    Hide();
    return;
  }
  CSettings updated = *host_.settings;
  SaveSendingPage(updated);
  SavePersonalPage(updated);
  updated.loggingEnabled_ = enableLogging_->GetValue();
  if (!Write([&] { updated.Save(); }))
    return;
  const AMX_LanguageID previous = host_.settings->language_;
  *host_.settings = std::move(updated);
  // Announced only once the choice is stored: a failed write changes nothing.
  if (host_.settings->language_ != previous)
    ShowLanguageChanged(host_.settings->language_);
  if (host_.setupLogging) {
    const bool on = host_.settings->loggingEnabled_;
    // Logging off passes an empty path together with false.
    host_.setupLogging(
        on ? AMX::Convert::Wide2FileName(logFile_->GetPath().ToStdWstring()) : std::string(), on);
  }
  bool done = true;
  if (host_.applySettings) {
    wxBusyCursor busy;
    // Refused values are reported and keep the window open, but the settings have already been
    // saved and stay in place.
    const std::vector<CSettings::RefusedValue> refused = host_.applySettings();
    if (!refused.empty()) {
      ShowError(AMX_Sendora::RefusedValuesText(text_(L"IDS_OD_ERR_RefusedSettings"), refused));
      done = false;
    }
  }
  // ApplyAutostart is the left operand so it runs even when done is already false.
  done = ApplyAutostart() && done;
  if (done) {
    edited_ = false;
    Hide();
  }
}

// The system is written only when the checkbox differs from the current autostart state. If
// writing fails, the checkbox is reset to the actual state so the page does not claim a state that
// was not applied.
bool COptionsDialog::ApplyAutostart() {
  const bool wanted = autostart_->GetValue();
  if (wanted == AMX_Sendora::IsAutostartOn() ||
      Write([wanted] { AMX_Sendora::SetAutostart(wanted); }))
    return true;
  autostart_->SetValue(AMX_Sendora::IsAutostartOn());
  return false;
}

void COptionsDialog::ShowLanguageChanged(AMX_LanguageID chosen) {
  auto in = [this](const std::wstring& key, AMX_LanguageID language) {
    // Without a host lookup per language, both paragraphs and both title parts come from the
    // current text lookup.
    return host_.textIn ? host_.textIn(key, language) : text_(key);
  };
  const AMX_LanguageID current = host_.interfaceLanguage;
  // One paragraph in each language: the user may not read the new one.
  const std::wstring message =
      in(L"IDS_OD_LanguageChanged", chosen) + L"\n\n" + in(L"IDS_OD_LanguageChanged", current);
  const std::wstring title = in(L"IDS_OD_LanguageChangedTitle", chosen) + L" (" +
                             in(L"IDS_OD_LanguageChangedTitle", current) + L")";
  wxMessageBox(message, title, wxOK | wxCENTRE, this);
}

void COptionsDialog::OnProxyChoice(wxCommandEvent&) {
  // The address, port and login fields are enabled only for a manual proxy; LoadSettingsPages
  // calls this with a dummy event after setting the radios.
  const bool manual = proxyManual_->GetValue();
  for (wxWindow* window :
       std::initializer_list<wxWindow*>{proxyAddressLabel_, proxyAddress_, proxyPort_,
                                        proxyUserLabel_, proxyUser_, proxyPassword_})
    window->Enable(manual);
}

void COptionsDialog::OnEnableLogging(wxCommandEvent&) {
  logFile_->Enable(enableLogging_->GetValue());
}

// Settings pages.

void COptionsDialog::LoadSendingPage(const CSettings& settings) {
  // Choice index 1 stands for SMTP and 0 for the other transport; SaveSendingPage reads the same
  // mapping.
  transport_->SetSelection(settings.useSMTP_ ? 1 : 0);
  // A proxy type that is neither system nor manual is shown as no proxy.
  switch (settings.proxyType_) {
  case CSettings::ProxySystem: proxySystem_->SetValue(true); break;
  case CSettings::ProxyManual: proxyManual_->SetValue(true); break;
  default: proxyNone_->SetValue(true); break;
  }
  proxyAddress_->ChangeValue(settings.proxyAddress_);
  // ChangeValue raises no wxEVT_TEXT, so loading does not mark the page as edited.
  proxyPort_->ChangeValue(std::to_wstring(settings.proxyPort_));
  proxyUser_->ChangeValue(settings.proxyUser_);
  proxyPassword_->ChangeValue(settings.proxyPassword_);
  smtpAddress_->ChangeValue(settings.smtpAddress_);
  smtpPort_->ChangeValue(std::to_wstring(settings.smtpPort_));
  smtpUser_->ChangeValue(settings.smtpUser_);
  smtpPassword_->ChangeValue(settings.smtpPassword_);
  switch (settings.smtpSecure_) {
  case CSettings::SMTPTLS: smtpTls_->SetValue(true); break;
  case CSettings::SMTPStartTls: smtpStartTls_->SetValue(true); break;
  default: smtpPlain_->SetValue(true); break; // other values behave as plain
  }
  (settings.sendLump_ ? sendLump_ : sendOneByOne_)->SetValue(true);
}

void COptionsDialog::SaveSendingPage(CSettings& settings) const {
  settings.useSMTP_ = transport_->GetSelection() == 1;
  // The "none" radio is stored as ProxyDirect; if neither of the first two radios is set, manual
  // is assumed.
  settings.proxyType_ = proxyNone_->GetValue()     ? CSettings::ProxyDirect
                        : proxySystem_->GetValue() ? CSettings::ProxySystem
                                                   : CSettings::ProxyManual;
  settings.proxyAddress_ = proxyAddress_->GetValue().ToStdWstring();
  // Text in the port fields goes through PortValue, so non-digit text becomes 0 or is cut at its
  // first non-digit.
  settings.proxyPort_ = AMX_Sendora::PortValue(proxyPort_->GetValue().ToStdWstring());
  settings.proxyUser_ = proxyUser_->GetValue().ToStdWstring();
  settings.proxyPassword_ = proxyPassword_->GetValue().ToStdWstring();
  settings.smtpAddress_ = smtpAddress_->GetValue().ToStdWstring();
  settings.smtpPort_ = AMX_Sendora::PortValue(smtpPort_->GetValue().ToStdWstring());
  settings.smtpUser_ = smtpUser_->GetValue().ToStdWstring();
  settings.smtpPassword_ = smtpPassword_->GetValue().ToStdWstring();
  // If none of the three radios is set, smtpSecure_ keeps the value copied from the current
  // settings.
  if (smtpPlain_->GetValue())
    settings.smtpSecure_ = CSettings::SMTPPlain;
  else if (smtpTls_->GetValue())
    settings.smtpSecure_ = CSettings::SMTPTLS;
  else if (smtpStartTls_->GetValue())
    settings.smtpSecure_ = CSettings::SMTPStartTls;
  settings.sendLump_ = sendLump_->GetValue();
}

void COptionsDialog::LoadPersonalPage(const CSettings& settings) {
  name4email_->ChangeValue(settings.name4email_);
  signature_->ChangeValue(settings.signature_);
  showMainWindow_->SetValue(settings.showMainWindow_);
  fillCacheFromAddrBook_->SetValue(settings.fillCacheFromAddrBook_);
  printPreview_->SetValue(settings.printPreview_);
  // Autostart is read from the system, not from the settings, and written back through
  // ApplyAutostart.
  autostart_->SetValue(AMX_Sendora::IsAutostartOn());
  // Selection 0 means replies go to the phone; SavePersonalPage uses the same mapping.
  replies_->SetSelection(settings.defReplyToPhone_ ? 0 : 1);
  defCCtoEmail_->SetValue(settings.defCCtoEmail_);
  defReqDeliveryReceipt_->SetValue(settings.defReqDeliveryReceipt_);
}

void COptionsDialog::SavePersonalPage(CSettings& settings) const {
  // A choice with no selection reports -1, and an index beyond the entries is ignored, so the
  // stored language and country are kept in both cases.
  const int language = language_->GetSelection();
  if (language >= 0 && static_cast<std::size_t>(language) < languageEntries_.size())
    settings.language_ = languageEntries_[language];
  const int country = country_->GetSelection();
  if (country >= 0 && static_cast<std::size_t>(country) < countryEntries_.size()) {
    settings.countryCode_ = countryEntries_[country].code;
    settings.countryDomain_ = countryEntries_[country].domain;
  }
  settings.name4email_ = name4email_->GetValue().ToStdWstring();
  settings.signature_ = signature_->GetValue().ToStdWstring();
  settings.showMainWindow_ = showMainWindow_->GetValue();
  settings.fillCacheFromAddrBook_ = fillCacheFromAddrBook_->GetValue();
  settings.printPreview_ = printPreview_->GetValue();
  settings.defReplyToPhone_ = replies_->GetSelection() == 0;
  settings.defCCtoEmail_ = defCCtoEmail_->GetValue();
  settings.defReqDeliveryReceipt_ = defReqDeliveryReceipt_->GetValue();
}

// languageEntries_ is kept parallel to the choice's items: the Nth item shows the Nth entry. If
// the stored language is not offered, nothing is selected. host_.settings must be set, which holds
// on every path that calls this.
void COptionsDialog::FillLanguages() {
  language_->Clear();
  languageEntries_.clear();
  for (AMX_LanguageID language : host_.languages) {
    // The bound matches the range LocaleName maps.
    if (language < 0 || language > 12)
      continue; // not a language the program knows: nothing to name it by
    languageEntries_.push_back(language);
    language_->Append(AMX_Sendora::LanguageEntryText(language));
    if (language == host_.settings->language_)
      language_->SetSelection(language_->GetCount() - 1);
  }
}

void COptionsDialog::FillCountryCodes() {
  MLOG_SCOPE(L"COptionsDialog::FillCountryCodes");
  country_->Clear();
  countryEntries_.clear();
  // Without a country callback the list stays empty and no country is selected.
  if (host_.countryCodes)
    countryEntries_ = AMX_Sendora::LocalCountryList(host_.countryCodes(), host_.interfaceLanguage);
  wxArrayString items;
  for (const AMX_Sendora::CountryEntry& entry : countryEntries_)
    items.Add(entry.name + L" (+" + std::to_wstring(entry.code) + L")");
  country_->Append(items);
  CSettings& settings = *host_.settings;
  const int selected =
      AMX_Sendora::FindCountry(countryEntries_, settings.countryCode_, settings.countryDomain_);
  LOG_DEBUG(LVN(L"entries", countryEntries_.size()) << LV(selected));
  // With no match the choice stays unselected and the stored country is left as it is.
  if (selected < 0)
    return;
  country_->SetSelection(selected);
  // In memory only: the file follows with the next OK.
  settings.countryCode_ = countryEntries_[selected].code;
  settings.countryDomain_ = countryEntries_[selected].domain;
}

void COptionsDialog::OnClose(wxCloseEvent& event) {
  // The window lives as long as the program; only the exit command ends it.
  if (!exiting_ && event.CanVeto()) {
    event.Veto();
    CloseWithoutApplying();
    return;
  }
  Destroy();
}

void COptionsDialog::OnPageChanged(wxBookCtrlEvent& event) {
  const int page = event.GetSelection();
  // The contact list is recounted whenever its page is shown, as the own contacts can change while
  // the window is hidden.
  if (page == PageContacts)
    FillContactList();
  ShowTitleOf(page);
  event.Skip();
}

// Messages page.

uint32_t COptionsDialog::IDAt(long row) const {
  // A row beyond the last refresh names no message: the store answers such
  // an ID with its empty draft.
  return row >= 0 && static_cast<std::size_t>(row) < shownIDs_.size()
             ? shownIDs_[static_cast<std::size_t>(row)]
             : std::numeric_limits<uint32_t>::max();
}

const CSMSMessage& COptionsDialog::MessageAt(long row) const {
  return host_.messages->Get(IDAt(row));
}

// The IDs follow the ascending row order of the selection.
std::vector<uint32_t> COptionsDialog::SelectedIDs() const {
  std::vector<uint32_t> ids;
  for (long row : GetSelectedRows(*messageList_))
    ids.push_back(IDAt(row));
  return ids;
}

bool COptionsDialog::StatesAvailable() const {
  // A host that gives no callback counts as having states.
  return !host_.statesAvailable || host_.statesAvailable();
}

wxString COptionsDialog::GetMessageItemText(long row, long column) const {
  if (row < 0)
    return wxString();
  if (column == ColumnStatus)
    return AMX_Sendora::DeliveryStatusText(MessageAt(row), StatesAvailable(), text_);
  return AMX_Sendora::MessageCellText(MessageAt(row), column);
}

int COptionsDialog::GetMessageItemImage(long row, long column) const {
  // Only the first column shows an image; its index is the message's type value, so the list's
  // image list must follow the type numbering.
  if (column != 0 || row < 0)
    return -1;
  return MessageAt(row).type_;
}

void COptionsDialog::RefreshMessageList() {
  // Rows move when the store changes; the messages the user was on do not.
  // The rows are read through the IDs listed last, as the store may have
  // changed already.
  std::set<uint32_t> selected;
  for (long row : GetSelectedRows(*messageList_))
    if (static_cast<std::size_t>(row) < shownIDs_.size())
      selected.insert(shownIDs_[static_cast<std::size_t>(row)]);
  // The top row is remembered by message ID, like the selection, so the view can return to the
  // same message after rows move.
  const long top = messageList_->GetTopItem();
  const std::optional<uint32_t> topID =
      top >= 0 && static_cast<std::size_t>(top) < shownIDs_.size()
          ? std::optional<uint32_t>(shownIDs_[static_cast<std::size_t>(top)])
          : std::nullopt;

  const CSMSMessageList& store = *host_.messages;
  messageList_->DeleteAllItems();
  if (store.IsLoading()) {
    // Waiting here would hold up the start; the application lists the
    // messages again once they are in.
    shownIDs_.clear();
    messageList_->SetItemCount(0);
    messageList_->Refresh();
    return;
  }
  // Each filtered row stores the store's real index, which the rest of this class passes to Get as
  // the message ID.
  shownIDs_.resize(store.GetCount(Filter()));
  // The item count is set before the selection is restored, as a virtual list has no rows to
  // select until it knows how many there are.
  messageList_->SetItemCount(static_cast<long>(shownIDs_.size()));
  for (std::size_t row = 0; row < shownIDs_.size(); ++row)
    shownIDs_[row] = store.GetRealIndex(Filter(), row);
  SortShown();
  long newTop = -1;
  for (std::size_t row = 0; row < shownIDs_.size(); ++row) {
    if (selected.count(shownIDs_[row]))
      messageList_->SetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED,
                                 wxLIST_STATE_SELECTED);
    if (topID && shownIDs_[row] == *topID)
      newTop = static_cast<long>(row);
  }
  // If the old top message is no longer listed, the scroll position is left as the reset left it.
  if (newTop >= 0)
    ScrollToTop(*messageList_, newTop);
  messageList_->Refresh();
}

// With no sort column the store's order is kept. Each row gets a key string and row indices are
// sorted by key, then the IDs are rearranged to match. Example: keys "b", "a", "b" give order 1,
// 0, 2 ascending and 0, 2, 1 descending.
void COptionsDialog::SortShown() {
  if (sortColumn_ < 0)
    return;
  // The keys once per message: the comparisons then cost no lookups.
  const bool states = StatesAvailable();
  std::vector<std::wstring> keys(shownIDs_.size());
  for (std::size_t row = 0; row < shownIDs_.size(); ++row) {
    const CSMSMessage& message = host_.messages->Get(shownIDs_[row]);
    switch (sortColumn_) {
    case ColumnDate: keys[row] = message.date_; break;
    case ColumnText: keys[row] = message.text_; break;
    // Status sorts by a dedicated key rather than by the displayed text.
    case ColumnStatus: keys[row] = AMX_Sendora::DeliverySortKey(message, states); break;
    // Any other column, such as the recipients, sorts by its displayed cell text.
    default: keys[row] = AMX_Sendora::MessageCellText(message, sortColumn_); break;
    }
  }
  std::vector<std::size_t> order(shownIDs_.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Stable both ways: equal keys stay in the store's order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return sortAscending_ ? keys[a] < keys[b] : keys[b] < keys[a];
  });
  std::vector<uint32_t> sorted(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    sorted[i] = shownIDs_[order[i]];
  shownIDs_ = std::move(sorted);
}

void COptionsDialog::OnSortColumn(int column) {
  MLOG_SCOPE(L"COptionsDialog::OnSortColumn");
  if (column < 0)
    return;
  // Clicking the current column flips the direction; a new column starts ascending. Example: two
  // clicks on column 2 sort it ascending, then descending.
  sortAscending_ = column == sortColumn_ ? !sortAscending_ : true;
  sortColumn_ = column;
  LOG_DEBUG(LV(column) << LV(sortAscending_));
  messageList_->ShowSortIndicator(column, sortAscending_);
  RefreshMessageList();
  // The new order starts at its top, or where the selection went.
  const std::set<long> rows = GetSelectedRows(*messageList_);
  if (messageList_->GetItemCount() > 0)
    ScrollToTop(*messageList_, rows.empty() ? 0 : *rows.begin());
}

void COptionsDialog::OnRefreshStates() {
  MLOG_SCOPE(L"COptionsDialog::OnRefreshStates");
  if (host_.refreshStates)
    host_.refreshStates();
}

void COptionsDialog::OnFilter(int kind) {
  MLOG_SCOPE(L"COptionsDialog::OnFilter");
  LOG_DEBUG(LV(kind));
  // RefreshMessageList reads the new filter kind when it counts and lists the rows.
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
  // The bounds check here also covers each row OnEditMessages passes in.
  if (host_.openMessage && row >= 0 && static_cast<std::size_t>(row) < shownIDs_.size())
    host_.openMessage(IDAt(row));
}

void COptionsDialog::OnEditMessages() {
  const std::set<long> rows = GetSelectedRows(*messageList_);
  if (rows.empty())
    return;
  // Opening several messages at once asks first, with the count put into the question.
  if (rows.size() > 1 &&
      !Confirm(L"IDS_OD_ConfirmMultipleEditTitle", L"IDS_OD_ConfirmMultipleEdit", rows.size()))
    return;
  for (long row : rows)
    OnMessageActivated(row);
}

void COptionsDialog::OnPrintMessage() {
  const std::set<long> rows = GetSelectedRows(*messageList_);
  // Only the lowest selected row is printed; the tool is enabled only for exactly one selected
  // message.
  if (!rows.empty() && host_.printMessage)
    host_.printMessage(MessageAt(*rows.begin()));
}

bool COptionsDialog::AnyReminder(const std::vector<uint32_t>& ids) const {
  return std::any_of(ids.begin(), ids.end(), [this](uint32_t id) {
    return host_.messages->Get(id).type_ == CSMSMessage::Reminder;
  });
}

// Gives true to withdraw the reminders at the service before deleting, false to delete the records
// only, and no value when the user cancels or closes the box. With more than one message the count
// question goes first.
std::optional<bool> COptionsDialog::AskCancelReminders(std::size_t count) {
  wxString question = text_(L"IDS_OD_CancelReminderQuestion");
  if (count > 1) {
    wxString many = text_(L"IDS_OD_ConfirmMultipleDelete");
    many.Replace("%1%", std::to_string(count));
    question = many + "\n\n" + question;
  }
  switch (wxMessageBox(question, text_(L"IDS_OD_CancelReminderTitle"),
                       wxYES_NO | wxCANCEL | wxICON_QUESTION, this)) {
  case wxYES: return true;
  case wxNO: return false;
  default: return std::nullopt;
  }
}

// Returns whether the record may be deleted: true when everything was withdrawn, otherwise the
// user's answer to deleting anyway. The busy cursor is scoped to the service call so it is gone
// before the question appears.
bool COptionsDialog::CancelAtService(uint32_t id) {
  const CSMSMessage& reminder = host_.messages->Get(id);
  AMX_Sendora::CancelOutcome outcome;
  {
    wxBusyCursor busy;
    outcome = AMX_Sendora::CancelReminder(reminder, text_);
  }
  if (outcome.AllCancelled())
    return true;
  // Whatever was not withdrawn may still arrive: the record stays unless
  // the user wants it gone all the same.
  const wxString question =
      AMX_Sendora::CancelOutcomeText(outcome, text_) + "\n\n" + text_(L"IDS_OD_DeleteAnyway");
  return wxMessageBox(question, text_(L"IDS_OD_CancelReminderTitle"), wxYES_NO | wxICON_WARNING,
                      this) == wxYES;
}

// Messages that cannot be withdrawn get a plain delete confirmation, with a notice if any is a
// reminder; otherwise the user chooses whether to withdraw the cancellable ones first. Deletion
// then works on a copy of the store that replaces the host's only after it was saved.
void COptionsDialog::OnDeleteMessages() {
  MLOG_SCOPE(L"COptionsDialog::OnDeleteMessages");
  std::vector<uint32_t> ids = SelectedIDs();
  if (ids.empty())
    return;
  std::vector<uint32_t> cancellable;
  for (uint32_t id : ids)
    if (AMX_Sendora::CanCancel(host_.messages->Get(id)))
      cancellable.push_back(id);
  if (cancellable.empty()) {
    // Reminders stored without keys cannot be withdrawn: the user must know
    // that they still come.
    const std::wstring notice =
        AnyReminder(ids) ? text_(L"IDS_OD_DeletePendingReminder") : std::wstring();
    if (!Confirm(L"IDS_OD_ConfirmMultipleDeleteTitle",
                 ids.size() > 1 ? L"IDS_OD_ConfirmMultipleDelete" : L"IDS_OD_ConfirmDelete",
                 ids.size() > 1 ? ids.size() : 0, notice))
      return;
  } else {
    const std::optional<bool> cancel = AskCancelReminders(ids.size());
    if (!cancel)
      return;
    if (*cancel)
      for (uint32_t id : cancellable)
        if (!CancelAtService(id))
          ids.erase(std::find(ids.begin(), ids.end(), id));
    LOG_DEBUG(LVN(L"cancel", *cancel) << LVN(L"deleting", ids.size()));
    // Every record may have been kept, leaving nothing to delete or save.
    if (ids.empty())
      return;
  }
  CSMSMessageList updated = *host_.messages;
  for (uint32_t id : ids)
    updated.Delete(id);
  if (!Write([&] { updated.Save(); }))
    return;
  *host_.messages = std::move(updated);
  RefreshMessageList();
}

void COptionsDialog::OnUpdateMessageTool(wxUpdateUIEvent& event) {
  const int selected = messageList_->GetSelectedItemCount();
  // Print needs exactly one selected message; the other message tools need at least one.
  event.Enable(event.GetId() == ID_PrintMsg ? selected == 1 : selected >= 1);
}

// Contacts page.

void COptionsDialog::FillContactList() {
  // Only the row count is set; GetContactItemText supplies each cell from the host's list when
  // drawn.
  contactList_->DeleteAllItems();
  contactList_->SetItemCount(static_cast<long>(host_.ownContacts->data_.size()));
  contactList_->Refresh();
}

wxString COptionsDialog::GetContactItemText(long row, long column) const {
  // The own contacts may have changed since the count was set (a message
  // window adds the recipients it sent to).
  const std::vector<CContact>& contacts = host_.ownContacts->data_;
  if (row < 0 || static_cast<std::size_t>(row) >= contacts.size())
    return wxString();
  const CContact& contact = contacts[static_cast<std::size_t>(row)];
  switch (column) {
  case 0: return contact.name_;
  case 1: return contact.mobileNumber_;
  case 2: return contact.email_;
  default: return wxString();
  }
}

void COptionsDialog::OnNewContact() {
  MLOG_SCOPE(L"COptionsDialog::OnNewContact");
  // A new contact is asked for with no current contact, so it gets an empty id.
  if (std::optional<CContact> contact = AskContact(nullptr))
    ChangeContacts([&](CContactsList& own) { AMX_Sendora::SaveContact(own, *contact); });
}

void COptionsDialog::OnEditContact() {
  MLOG_SCOPE(L"COptionsDialog::OnEditContact");
  const std::set<long> rows = GetSelectedRows(*contactList_);
  if (rows.empty())
    return;
  // Only the first selected row is edited; the edit tool is enabled only for exactly one
  // selection.
  const auto row = static_cast<std::size_t>(*rows.begin());
  if (row >= host_.ownContacts->data_.size())
    return;
  // A copy, since ChangeContacts replaces the host's list while the lambda may still use it.
  const CContact current = host_.ownContacts->data_[row];
  if (std::optional<CContact> contact = AskContact(&current))
    ChangeContacts([&](CContactsList& own) { AMX_Sendora::SaveContact(own, *contact); });
}

void COptionsDialog::OnDeleteContacts() {
  MLOG_SCOPE(L"COptionsDialog::OnDeleteContacts");
  const std::set<long> rows = GetSelectedRows(*contactList_);
  if (rows.empty())
    return;
  // Count 0 leaves the question text as it is, so these texts carry no count.
  if (!Confirm(L"IDS_OD_ConfirmMultipleDeleteContactTitle",
               rows.size() > 1 ? L"IDS_OD_ConfirmMultipleDeleteContact"
                               : L"IDS_OD_ConfirmDeleteContact",
               0))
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
  const int result = ShowRegisteredModal(dialog, host_.setActiveModalWindow);
  if (result != wxID_OK)
    return std::nullopt;
  // The edited contact keeps the id of the one it replaces; a new contact gets an empty id.
  return dialog.GetContact(current ? current->id_ : std::wstring());
}

// The change works on a copy and must save it itself; a save that throws inside Write leaves the
// host's list as it was, and only a completed change replaces it and redraws the list.
void COptionsDialog::ChangeContacts(const std::function<void(CContactsList&)>& change) {
  CContactsList updated = *host_.ownContacts;
  if (!Write([&] { change(updated); }))
    return;
  *host_.ownContacts = std::move(updated);
  FillContactList();
}

bool COptionsDialog::Confirm(const std::wstring& titleKey, const std::wstring& textKey,
                             std::size_t count, const std::wstring& notice) {
  wxString question = text_(textKey);
  // Count 0 leaves any placeholder unreplaced.
  if (count > 0)
    question.Replace("%1%", std::to_string(count));
  // A notice comes first, separated from the question by a blank line.
  if (!notice.empty())
    question = notice + "\n\n" + question;
  return wxMessageBox(question, text_(titleKey), wxYES_NO | wxICON_QUESTION, this) == wxYES;
}

// Runs save under a busy cursor; a CAMXException is shown as an error and gives false, while other
// exceptions are not caught here.
bool COptionsDialog::Write(const std::function<void()>& save) {
  try {
    wxBusyCursor busy;
    save();
    return true;
  } catch (const CAMXException& e) {
    ShowError(e.text());
    return false;
  }
}

void COptionsDialog::ShowError(const std::wstring& text) {
  wxMessageBox(text, text_(L"IDS_ERR_Title"), wxOK | wxICON_ERROR, this);
}
