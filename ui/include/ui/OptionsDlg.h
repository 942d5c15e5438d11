// The options window. Created once at start-up, hidden, as the
// application's top window; shown from the notification-area menu on a
// given page. Closing it only hides it until the program exits.
//
// The Messages and Contacts pages list the message store and the own
// contacts through virtual lists (no row is built before it is drawn). Both
// change their store on a copy and put it in place only after the file was
// written, so a failed write is shown and changes nothing. Every deletion
// asks first; a pending reminder can be cancelled at the service as it is
// deleted. The message list can be sorted by any column (a click on its
// header; again for the reverse order). A refresh of the message list keeps
// the selected messages, the order and the scroll position.
//
// The Sending, Personal and Troubleshooting pages edit the settings. OK
// stores them in a copy and writes Settings.dat first: a failed write is
// shown and neither the settings in memory, the logging nor the gateway
// library change, and the window stays open. Only after the write the
// copy takes over, the logging is set up and the settings are applied;
// values the gateway library refuses are shown by name and the window stays
// open to mend them. The autostart entry follows its check box last.
// Escape (or closing the window) applies nothing: with edits pending it asks
// whether to apply them, and dropped edits give way to the stored settings.
// GUI thread only.
#pragma once

#include "records/AddressBook.h"
#include "records/SMSMessage.h"
#include "records/Settings.h"
#include "sending/AccountRequests.h"
#include "text/Lookup.h"
#include "ui/Layouts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace AMX_Sendora {

// One entry of the gateway library's country list.
struct CountryEntry {
  std::wstring name;
  int32_t code = 0;
  std::string domain;
};

} // namespace AMX_Sendora

// What the window needs from the application; the stores outlive the window.
struct OptionsHost {
  CSMSMessageList* messages = nullptr;
  CContactsList* ownContacts = nullptr;
  std::function<void()> newSMS;
  std::function<void()> newReminder;
  std::function<void(uint32_t messageID)> openMessage;
  std::function<void(const CSMSMessage&)> printMessage;
  // Asks the service again for the states of the messages not settled yet
  // (the Refresh tool); the store and the list are updated when it answers.
  std::function<void()> refreshStates;
  // False once the service said it keeps no states (an older one): the
  // page then says "status not available" instead of a stale state.
  std::function<bool()> statesAvailable;
  // The dialog up (nullptr: none), so the exit command can end it.
  ModalRegistry setActiveModalWindow;

  // The settings pages edit these; OK writes and applies them.
  CSettings* settings = nullptr;
  // The interface language of this run and the languages the resources offer.
  AMX_LanguageID interfaceLanguage = 1;
  std::vector<AMX_LanguageID> languages;
  // A resource text in the given language; the key itself when it has none.
  std::function<std::wstring(const std::wstring& key, AMX_LanguageID language)> textIn;
  // The gateway library's country list, names in English.
  std::function<std::vector<AMX_Sendora::CountryEntry>()> countryCodes;
  // SetupLogging with the log file (UTF-8; empty: no file) and debug output.
  std::function<void(const std::string& fileName, bool on)> setupLogging;
  // CSettings::Apply on *settings.
  std::function<std::vector<CSettings::RefusedValue>()> applySettings;
  // The account page: the gateway's last failure as the user reads it, the
  // mail transport of account requests, the release text (neutral "Release").
  std::function<std::wstring()> lastErrorText;
  CAccountRequests::MailTransport sendViaSMTP;
  std::function<std::wstring()> releaseText;
};

namespace AMX_Sendora {

// The cells of one message row:
//   column 0: " 2009-03-01 14:05:00" (a space, then the date)
//   column 1: "Ann; +61412000111" (short names, "; " between them)
//   column 2: the text; any other column: empty (the status column is
//   DeliveryStatusText, ui/DeliveryText.h).
std::wstring MessageCellText(const CSMSMessage& message, long column);

// The selected rows of a list, ascending.
std::set<long> GetSelectedRows(const wxListCtrl& list);

// A port field's value: its leading decimal digits, 0 when there are none,
// the largest value when they overflow.
//   L"465" => 465;  L"" => 0;  L"12ab" => 12;  L" 25" => 0
uint32_t PortValue(const std::wstring& text);

// The language list's entry: the native name, and for all but English its
// English name in parentheses.
//   1 => L"English";  11 => L"Русский (Russian)"
std::wstring LanguageEntryText(AMX_LanguageID language);

// The gettext and collation name of an interface language: 2 => "de",
// 12 => "zh_CN"; "en" for English, Neutral and anything unknown.
std::string LocaleName(AMX_LanguageID language);

// The country list as the user reads it: names in the language where
// iso-codes has them (the gateway's otherwise), sorted as the language sorts.
std::vector<CountryEntry> LocalCountryList(std::vector<CountryEntry> entries,
                                           AMX_LanguageID language);

// The entry to select: by domain when domain is not empty, else by code;
// -1 when none matches.
int FindCountry(const std::vector<CountryEntry>& entries, int32_t code, const std::string& domain);

// The error text of refused values: the intro, then one line per value
// with the setting's name and the library's reason.
std::wstring RefusedValuesText(const std::wstring& intro,
                               const std::vector<CSettings::RefusedValue>& refused);

} // namespace AMX_Sendora

class COptionsDialog : public OptionsDlg_ {
public:
  COptionsDialog(wxWindow* parent, const Text::Lookup& text, const BitmapLookup& bitmap,
                 OptionsHost host);

  // Selects the page, shows the window and brings it to the front.
  void ShowPage(int page);
  // The exit command's close: really destroys the window.
  void CloseForExit();

  // Lists the store again under the current filter; for any window that
  // changed the store.
  void RefreshMessageList();
  void FillContactList();

  wxString GetMessageItemText(long row, long column) const;
  int GetMessageItemImage(long row, long column) const;
  wxString GetContactItemText(long row, long column) const;

  // Which subset of the store is listed: 0 sent, 1 reminders, 2 drafts, 3 all.
  int messageFilter = CSMSMessageList::All;

protected:
  void OnOK(wxCommandEvent& event) override;
  void OnClose(wxCloseEvent& event) override;
  void OnPageChanged(wxBookCtrlEvent& event) override;
  void OnProxyChoice(wxCommandEvent& event) override;
  void OnEnableLogging(wxCommandEvent& event) override;

  void OnNewSMS() override;
  void OnNewReminder() override;
  void OnEditMessages() override;
  void OnPrintMessage() override;
  void OnDeleteMessages() override;
  void OnFilter(int kind) override;
  void OnMessageActivated(long row) override;
  void OnRefreshStates() override;
  void OnSortColumn(int column) override;
  void OnUpdateMessageTool(wxUpdateUIEvent& event) override;
  void OnNewContact() override;
  void OnEditContact() override;
  void OnDeleteContacts() override;
  void OnUpdateContactTool(wxUpdateUIEvent& event) override;
  // Account page: the status line, asking for the account data when it is
  // incomplete; the account management dialog.
  void OnUpdateAccStatus() override;
  void OnAccountManagement() override;

private:
  // Escape or the window's close: asks to apply pending edits (Yes applies,
  // No drops them, Cancel stays), then hides the window.
  void CloseWithoutApplying();
  void LoadSettingsPages();
  void ShowTitleOf(int page);
  // The SMTP warning stands only while there is no SMTP server to use.
  void UpdateSmtpWarning();
  void FillAccountFields();
  void LoadSendingPage(const CSettings& settings);
  void SaveSendingPage(CSettings& settings) const;
  void LoadPersonalPage(const CSettings& settings);
  void SavePersonalPage(CSettings& settings) const;
  void FillLanguages();
  void FillCountryCodes();
  void ShowLanguageChanged(AMX_LanguageID chosen);
  // False when the entry could not follow the check box (shown).
  bool ApplyAutostart();

  // Yes to a question about several rows; pattern's "%1%" takes the count
  // when count is above 0.
  bool Confirm(const std::wstring& titleKey, const std::wstring& textKey, std::size_t count,
               const std::wstring& notice = std::wstring());
  // The message of a listed row (an empty draft when it is gone).
  const CSMSMessage& MessageAt(long row) const;
  uint32_t IDAt(long row) const;
  std::vector<uint32_t> SelectedIDs() const;
  bool StatesAvailable() const;
  // Puts shownIDs_ in the order of the sort column.
  void SortShown();
  // Whether one of the messages is a pending reminder.
  bool AnyReminder(const std::vector<uint32_t>& ids) const;
  // Whether to cancel the pending reminders at the service as they are
  // deleted (Yes: true, No: false, Cancel: nothing).
  std::optional<bool> AskCancelReminders(std::size_t count);
  // Cancels a pending reminder at the service; false when it may still
  // arrive and the user keeps its record.
  bool CancelAtService(uint32_t id);
  void ShowError(const std::wstring& text);
  // Runs save under the busy cursor; false after showing its failure.
  bool Write(const std::function<void()>& save);
  // The contact dialog, modal, filled from current when given; on OK the
  // fields in a contact with current's identity (a new one without it).
  std::optional<CContact> AskContact(const CContact* current);
  // Runs change on a copy of the own contacts and keeps the copy only when
  // it was written; a failed write is shown.
  void ChangeContacts(const std::function<void(CContactsList&)>& change);
  unsigned Filter() const { return static_cast<unsigned>(messageFilter); }

  Text::Lookup text_;
  BitmapLookup bitmap_;
  OptionsHost host_;
  bool exiting_ = false;
  // The message IDs of the listed rows, as of the last refresh.
  std::vector<uint32_t> shownIDs_;
  // The column the list is sorted by (-1: the store's order).
  int sortColumn_ = -1;
  bool sortAscending_ = true;
  // A settings page was edited since the pages were loaded or applied.
  bool edited_ = false;
  std::vector<AMX_LanguageID> languageEntries_;
  std::vector<AMX_Sendora::CountryEntry> countryEntries_;
};
