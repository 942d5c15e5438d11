// The system address book of this platform: a vCard address book.
//
// CWAB fills the book of CAddressBookBase from the cards that the vCard
// reader (platform/VCard.h) finds at its location: every person with a name
// and a mobile number, and every named group with its members. It never
// writes the address book.
//
// What a card becomes:
//   identifier   the card's uid in key form
//   name         FN
//   mobile       the cell number; for a group, the "<Group>" text
//   e-mail       the first EMAIL
// Entries without a name, and persons whose mobile number does not look like
// one, are left out, as CContact::IsValid says.
//
// GUI thread only, like the book it fills.
#pragma once

#include "platform/VCard.h"
#include "records/AddressBook.h"

#include <string>

class CWAB : public CAddressBookBase {
public:
  // groupText: the text of the "<Group>" resource key for the mobile field
  // of groups. location: a .vcf file or a folder; empty means the default
  // location, looked up again on every Reload.
  explicit CWAB(std::wstring groupText = L"<Group>", std::wstring location = std::wstring());

  // Empties the contact table (the group table stays) and reads the address
  // book again. False when a file of it could not be read; what was read
  // stays in the book.
  bool Reload() override;
  std::wstring SourceStamp() const override;

  // The reader exists before the resources are loaded; the application
  // hands over the translated group text once they are.
  void SetGroupText(const std::wstring& groupText) { groupText_ = groupText; }

  // SENDORA_ADDRESSBOOK, else GetDataFolder() + "/addressbook".
  static std::wstring DefaultLocation();
  std::wstring GetLocation() const;

private:
  // One card of the reader into the book, when it makes a valid contact.
  void AddEntry(const AMX_Sendora::CVCardEntry& entry);
  void ProcessGroup(const AMX_Sendora::CVCardEntry& entry, const CContact& group);
  void SetRecipient(const AMX_Sendora::CVCardEntry& entry, CContact& contact);

  std::wstring groupText_;
  std::wstring location_;
};
