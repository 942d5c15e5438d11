// The system address book of this platform: a vCard address book.
//
// CWAB reads a .vcf file, or a folder of them (one card or many per file, as
// contact tools keep them), and fills the book of CAddressBookBase: every
// person with a name and a mobile number, and every named group with its
// members. It never writes the address book.
//
// Where it looks: the environment variable SENDORA_ADDRESSBOOK when it is
// set and not empty, else <data folder>/addressbook, that is
// $XDG_DATA_HOME/sendora/addressbook (~/.local/share/sendora/addressbook).
// A location that does not exist is an empty address book.
//
// What an entry becomes:
//   identifier   UID, without a "urn:uuid:" prefix, in key form; an entry
//                without UID gets "nouid-" + a hash of its text, stable as
//                long as the entry is unchanged
//   name         FN
//   mobile       the first TEL whose type includes "cell" (a "tel:" URI
//                scheme is dropped)
//   e-mail       the first EMAIL
//   group        KIND:group or X-ADDRESSBOOKSERVER-KIND:group; members from
//                MEMBER / X-ADDRESSBOOKSERVER-MEMBER ("urn:uuid:" dropped);
//                the mobile field holds the "<Group>" text
// Entries without a name, and persons whose mobile number does not look like
// one, are left out, as CContact::IsValid says.
//
// Read: vCard 2.1, 3.0 and 4.0; folded lines; quoted-printable values with
// soft line breaks; CHARSET (UTF-8, ISO-8859-1); backslash escapes. Bytes
// that are not UTF-8 become U+FFFD. A broken entry (a line without ":", a
// card that never ends) is skipped and logged, never fatal.
//
// GUI thread only, like the book it fills.
#pragma once

#include "records/AddressBook.h"

#include <string>
#include <vector>

namespace AMX_Sendora {

// One card as the reader understands it.
struct CVCardEntry {
  std::wstring uid; // as identifier text: UID or the derived one
  bool uidDerived = false;
  std::wstring name;
  std::wstring mobile;
  std::wstring email;
  bool isGroup = false;
  std::vector<std::wstring> members;
};

// The cards of one file's bytes, in file order; source names the file in
// the log lines about skipped entries. Never throws on bad input.
//   "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a-1\r\nFN:Ann\r\nTEL;TYPE=CELL:0412 345 678\r\nEND:VCARD"
//     => { uid L"a-1", name L"Ann", mobile L"0412 345 678" }
std::vector<CVCardEntry> ParseVCards(const std::string& bytes, const std::wstring& source);

} // namespace AMX_Sendora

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

  // The reader exists before the resources are loaded; the application
  // hands over the translated group text once they are.
  void SetGroupText(const std::wstring& groupText) { groupText_ = groupText; }

  // SENDORA_ADDRESSBOOK, else GetDataFolder() + "/addressbook".
  static std::wstring DefaultLocation();
  std::wstring GetLocation() const;

private:
  // Reads the cards of one file into the book.
  bool ProcessContainer(const std::wstring& path);
  void ProcessGroup(const AMX_Sendora::CVCardEntry& entry, const CContact& group);
  void SetRecipient(const AMX_Sendora::CVCardEntry& entry, CContact& contact);

  std::wstring groupText_;
  std::wstring location_;
};
