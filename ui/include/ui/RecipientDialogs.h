// The recipient windows: the completion popup of the recipients field, the
// "To" dialog that picks recipients from the address book, the dialog that
// lists the recipients a message cannot reach, and the contact form.
#pragma once

#include "recipients/RecipientCheck.h"
#include "records/AddressBook.h"
#include "text/Lookup.h"
#include "ui/RecipientLayouts.h"

#include <functional>
#include <set>
#include <vector>

class CSearchDialog : public SearchDlg_ {
public:
  CSearchDialog(wxWindow* parent, std::function<void()> onSelect);

protected:
  void OnSelected(wxCommandEvent& event) override;

private:
  std::function<void()> onSelect_;
};

class CRecipientsDialog : public RecipientsSelectDlg_ {
public:
  // The offered contacts are the own contacts and the address book's
  // contacts and groups, sorted by short name.
  CRecipientsDialog(wxWindow* parent, const Text::Lookup& text, const BitmapLookup& bitmap,
                    const CContactsList& own, CAddressBookBase& book, ModalRegistry registry = {});

  // Runs the dialog on recipients; on OK replaces them by the chosen ones in
  // display order and returns wxID_OK, otherwise leaves them as they were.
  int SelectRecipients(CContactsList& recipients);

  // Chooses recipients as SelectRecipients does, without running the
  // dialog; SelectRecipients calls it first. Each recipient is chosen by
  // its key; one the book does not offer is added to the rows, chosen.
  void Preselect(const CContactsList& recipients);
  void AddIndex(uint32_t index);
  void RemoveIndex(uint32_t index);
  void SetFilter(const std::wstring& text);
  CContactsList Chosen() const;

  const CContactsList& Available() const { return available_; }
  const std::set<uint32_t>& Selected() const { return selected_; }
  // Indexes into Available() of the rows the left list shows now.
  const std::vector<uint32_t>& Shown() const { return shown_; }

protected:
  void OnAdd(wxCommandEvent& event) override;
  void OnAvailableActivated(wxListEvent& event) override;
  void OnUpdateAdd(wxUpdateUIEvent& event) override;
  void OnAddAll(wxCommandEvent& event) override;
  void OnUpdateAddAll(wxUpdateUIEvent& event) override;
  void OnSelectedActivated(wxListEvent& event) override;
  void OnRemove(wxCommandEvent& event) override;
  void OnUpdateRemove(wxUpdateUIEvent& event) override;
  void OnRemoveAll(wxCommandEvent& event) override;
  void OnUpdateRemoveAll(wxUpdateUIEvent& event) override;
  void OnSearch(wxCommandEvent& event) override;

private:
  void RefreshSelected();

  // The book's contacts first (offered_ of them), then the recipients that
  // Preselect was given and the book does not offer.
  CContactsList available_;
  std::size_t offered_ = 0;
  std::vector<std::wstring> lowerNames_;
  std::set<uint32_t> selected_;
  std::vector<uint32_t> selectedRows_;
  std::vector<uint32_t> shown_;
  ModalRegistry registry_;
};

class CInvalidRecipientsDlg : public InvalidRecipientsDlg_ {
public:
  CInvalidRecipientsDlg(const Text::Lookup& text, const BitmapLookup& bitmap);

  // Rows and counts of check, the message text and its number of SMS parts.
  void Fill(const RecipientCheck& check, const std::wstring& messageText, int smsParts);

private:
  Text::Lookup text_;
};

class CContactDlg : public ContactDlg_ {
public:
  CContactDlg(wxWindow* parent, const Text::Lookup& text, const BitmapLookup& bitmap);

  void SetContact(const CContact& contact);
  // The three fields as they are (not trimmed) in a contact that takes the
  // key form of id, or a fresh identifier when id is empty.
  CContact GetContact(const std::wstring& id = std::wstring()) const;
};

// The window's icons from resource pictures.
void SetIconsFromResources(wxTopLevelWindow* window, const BitmapLookup& bitmap,
                           std::initializer_list<const wchar_t*> keys);
