// Contacts, contact lists and the in-memory address book.
//
// CContact is one recipient (a person or a group), CContactsList an ordered
// list of them with the file it belongs to (Contacts.dat for the user's own
// contacts, nothing for message recipients and lookup results).
// CAddressBookBase keeps a contact table and a group table and answers the
// lookups of the recipient field, the dialogs and the send pipeline; the
// address book reader (CWAB) derives from it.
//
// Identifiers are compared in key form only:
//   CContact::NormalizeID(L"AB-12 cd") => L"ab12cd"
//   CContact::NormalizeID(L"AB_12")    => L"ab_12"
//
// Everything here runs on the GUI thread; nothing is locked. The busy cursor
// around file reads and writes is the caller's (the stores link no GUI code).
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class CAddressBookBase;

class CContact {
public:
  // A fresh identifier, empty strings, not a group.
  CContact();
  // A fresh identifier; the texts are kept as given (not trimmed, not checked).
  CContact(std::wstring name, std::wstring mobileNumber, std::wstring email);

  // Letters A-Z lowered, then every space and hyphen removed.
  static std::wstring NormalizeID(const std::wstring& text);
  // A random version-4 UUID in key form: 32 lower-case hexadecimal digits,
  // e.g. L"3f2a9c0e5b7d4e1fa2c46d8e9b0f1a27" (13th digit 4, 17th one of 89ab).
  static std::wstring NewID();

  // name, or the mobile number when the name is empty.
  std::wstring GetShortName() const;
  // Ann + "+61 412 000 111" => "Ann (+61 412 000 111)"; a name equal to the
  // number, or a mobile field that is no number, gives the name alone.
  std::wstring GetDisplayName() const;
  // GetDisplayName() + " <email>" when there is an e-mail address.
  std::wstring GetFullName() const;
  // Named, and a group or a mobile number that looks like one.
  bool IsValid() const;

  // Stores a copy in the book's contact table under the key form of id_ and
  // enters the key into the root group.
  bool AddToBook(CAddressBookBase& book) const;

  std::wstring id_;
  bool isGroup_ = false;
  std::wstring name_;
  std::wstring mobileNumber_;
  std::wstring email_;
};

// "id<x> isGroup<false> name<Ann> mobileNumber<0412> email<> "; groups stop
// after the name.
std::wostream& operator<<(std::wostream& os, const CContact& contact);

class CContactsList {
public:
  // Resolves fileName in the data folder (absolute names stay), remembers the
  // path even when reading fails, and replaces data_ by the file's contacts.
  // On failure data_ keeps the contacts read completely before the error.
  // Throws CAMXException.
  void Load(const std::wstring& fileName);
  // Writes data_ to fileName_, replacing the file as a whole. A failure
  // leaves the list and the old file as they were. Throws CAMXException.
  void Save() const;
  // Stable sort by short name with A-Z lowered.
  void SortByShortName();

  // The archive text of the list as Save writes it (plain UTF-8), and its
  // reverse; LoadXml throws CAMXException like Load.
  std::string ToXml() const;
  void LoadXml(const std::string& utf8);

  std::wstring fileName_;
  std::vector<CContact> data_;
};

// "[2](<contact>, <contact>)"
std::wostream& operator<<(std::wostream& os, const CContactsList& list);

class CAddressBookBase {
public:
  using ContactTable = std::map<std::wstring, CContact>;
  using MemberSet = std::set<std::wstring>;
  using GroupTable = std::map<std::wstring, MemberSet>;

  // Key of the group that lists every key the book has seen.
  static const std::wstring kRootGroup;

  virtual ~CAddressBookBase() = default;
  // Rebuilds the contact table from the address book's source; the group
  // table is kept. True when reading ended normally.
  virtual bool Reload() = 0;
  // Changes whenever the source changes (names, sizes and times of its
  // files); empty when unknown, which means that only Reload can tell.
  virtual std::wstring SourceStamp() const { return std::wstring(); }

  // Enters cID into group grID (created when new) and into the root group.
  bool AddContact2Group(const std::wstring& grID, const std::wstring& cID);
  // AddToBook for every contact of the list, in order.
  void AddContacts(const CContactsList& list);
  // The direct members of one group in key order; groups stay unexpanded.
  CContactsList GetContacts(const std::wstring& groupID) const;
  // The recipients of list with every group replaced by its members, each
  // once, ordered by key. A recipient whose key the contact table lacks
  // stays as the list holds it; a group member without an entry is dropped.
  CContactsList ExpandList(const CContactsList& list) const;
  // Adds the members of group key to result, expanding nested groups; a
  // group already in processed is skipped, which breaks cycles.
  void ResolveGroup(const std::wstring& key, std::set<std::wstring>& processed,
                    std::set<std::wstring>& result) const;
  // The contact under NormalizeID(key), or a static empty contact.
  const CContact& GetContact(const std::wstring& key) const;
  // The first contact in key order whose mobile number ends with text (A-Z
  // compared without case), or a static empty contact.
  const CContact& FindContactByMobile(const std::wstring& text) const;

  const ContactTable& Contacts() const { return contacts_; }
  const GroupTable& Groups() const { return groups_; }

protected:
  friend class CContact;

  ContactTable contacts_;
  GroupTable groups_;
};

// The application's contacts operations over the own contacts list (its
// fileName_ names Contacts.dat) and the address book.
namespace AMX_Sendora {

// Reloads the book and returns the root group's contacts.
void GetListOfContacts(CAddressBookBase& book, CContactsList& out);
// The own contacts first, in file order, then the book's entries in key order.
void GetFullListOfContacts(const CContactsList& own, CAddressBookBase& book, CContactsList& out);
// Reloads the book and adds the own contacts; an own contact replaces a book
// entry with the same key.
void LoadFullAddressBook(const CContactsList& own, CAddressBookBase& book);
// Replaces the own contact with the same key in place, or appends it, then
// saves the list. An invalid contact is stored all the same (with a warning).
// A failed save leaves the change in memory and throws CAMXException.
void SaveContact(CContactsList& own, const CContact& contact);
// Appends contacts (fresh identifiers) to own and writes the file once; when
// writing fails own is left as it was and CAMXException passes out.
void SaveContacts(CContactsList& own, const std::vector<CContact>& contacts);
// Removes the own contact at index (when there is one), then saves the list.
void DeleteContact(CContactsList& own, std::size_t index);

} // namespace AMX_Sendora
