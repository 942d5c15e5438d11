/*
 * Keeps contacts, the user's own contact list with its archive file, and the address book that
 * files contacts and groups under normalized IDs. CContactsList reads its file through the file
 * helper and the store archive reader, and writes it back through ToXml and SaveString2File.
 * CAddressBookBase holds a contact table and a group table; AddToBook and AddContact2Group fill
 * them, and GetContacts and ExpandList turn group keys back into contacts. Every member of any
 * group is also filed under kRootGroup, so the root lists the whole book. The application
 * operations reload the book or change the own list, and then save it.
 */
#include "records/AddressBook.h"

#include "StoreFields.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "mlog/Log.h"
#include "platform/Paths.h"
#include "rules/MobileNumber.h"
#include "text/Hex.h"
#include "text/Letters.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <sstream>

using AMX::Convert::UTF82Wide;
using Text::LowerAZ;

namespace {

// The start of an XML declaration, handed to LoadFile2String together with the path.
const char kPlainMarker[] = "<?xml version=";

// The exception's UTF-8 reason, widened for the raised message.
std::wstring ReasonText(const std::exception& e) {
  return UTF82Wide(e.what());
}

CContact MakeContact() {
  return CContact();
}

} // namespace

// --- CContact -------------------------------------------------------------

CContact::CContact() : id_(NewID()) {}

CContact::CContact(std::wstring name, std::wstring mobileNumber, std::wstring email)
    : id_(NewID()), name_(std::move(name)), mobileNumber_(std::move(mobileNumber)),
      email_(std::move(email)) {}

// Drops blanks and hyphens and passes each other character through LowerAZ, so IDs that differ
// only in those match: L"ab-12 cd" => L"ab12cd".
std::wstring CContact::NormalizeID(const std::wstring& text) {
  std::wstring key;
  key.reserve(text.size());
  for (wchar_t c : text)
    if (c != L' ' && c != L'-')
      key += LowerAZ(c);
  return key;
}

// The uuid's bytes in order, each appended as hex, so the text reserves twice the byte count.
// Being thread_local, a background loading thread draws from a generator of its own.
std::wstring CContact::NewID() {
  // Seeded once from the system's entropy; a draw per contact is cheap,
  // which matters when a store of many messages is loaded.
  thread_local boost::uuids::random_generator_mt19937 generate;
  const boost::uuids::uuid uuid = generate();
  std::wstring id;
  id.reserve(2 * uuid.size());
  for (const unsigned char byte : uuid)
    Text::AppendHex(id, byte);
  return id;
}

std::wstring CContact::GetShortName() const {
  return name_.empty() ? mobileNumber_ : name_;
}

// The number is added in parentheses only when it looks like a mobile number and is not the name
// itself, compared ignoring case. With an empty name the number alone is shown, as GetShortName
// does.
std::wstring CContact::GetDisplayName() const {
  if (name_.empty())
    return mobileNumber_;
  if (AMX_Sendora::IsLookLikeMobileNumber(mobileNumber_) &&
      !Text::EqualIgnoringCase(name_, mobileNumber_))
    return name_ + L" (" + mobileNumber_ + L")";
  return name_;
}

std::wstring CContact::GetFullName() const {
  return email_.empty() ? GetDisplayName() : GetDisplayName() + L" <" + email_ + L">";
}

// A group needs only a name; a person also needs a number that looks like a mobile number.
bool CContact::IsValid() const {
  return !name_.empty() && (isGroup_ || AMX_Sendora::IsLookLikeMobileNumber(mobileNumber_));
}

// insert_or_assign lets a contact with the same normalized ID replace the one already filed. The
// contact is also made a member of the root group. Always true.
bool CContact::AddToBook(CAddressBookBase& book) const {
  const std::wstring key = NormalizeID(id_);
  book.contacts_.insert_or_assign(key, *this);
  book.AddContact2Group(CAddressBookBase::kRootGroup, key);
  return true;
}

// Number and e-mail are left out for groups.
std::wostream& operator<<(std::wostream& os, const CContact& contact) {
  os << L"id<" << contact.id_ << L"> isGroup<" << (contact.isGroup_ ? L"true" : L"false")
     << L"> name<" << contact.name_ << L"> ";
  if (!contact.isGroup_)
    os << L"mobileNumber<" << contact.mobileNumber_ << L"> email<" << contact.email_ << L"> ";
  return os;
}

// --- CContactsList --------------------------------------------------------

void CContactsList::Load(const std::wstring& fileName) {
  // The path is resolved and kept before reading, so Save writes here even after a failed read.
  MLOG_SCOPE(L"CContactsList::Load");
  data_.clear();
  fileName_ = AMX_Sendora::DataFilePath(fileName);
  LOG_DEBUG(LV(fileName_));
  LoadXml(AMX::Utilites::LoadFile2String(fileName_, kPlainMarker));
}

// Any std::exception from the archive is raised again as CAMXException carrying its reason. When
// BeginObject returns false, no body is read and the list stays empty.
void CContactsList::LoadXml(const std::string& utf8) {
  MLOG_SCOPE(L"CContactsList::LoadXml");
  using namespace AMX_Sendora;
  data_.clear();
  try {
    CStoreArchiveReader in(utf8.data(), utf8.size());
    in.ReadEnvelope();
    in.StartTag();
    unsigned version = 0;
    if (in.BeginObject(StoreClass::ContactsList, version))
      ReadContactsListBody(in, *this, version);
    in.EndTag("recipients");
  } catch (const std::exception& e) {
    AMX_RAISE_LOGGED(L"Error occured while loading recipients: " + ReasonText(e), -1);
  }
  LOG_DEBUG(L"Loaded " << data_.size() << L" contacts");
}

// 512 bytes plus 300 per contact is the size hint handed to the writer: 10 contacts give 3512.
std::string CContactsList::ToXml() const {
  using namespace AMX_Sendora;
  try {
    std::string text;
    CStoreArchiveWriter out(text, 512 + 300 * data_.size());
    out.WriteEnvelope();
    out.BeginObject("recipients", StoreClass::ContactsList, 0);
    WriteContactsListBody(out, *this);
    out.EndObject("recipients");
    out.WriteEnvelopeEnd();
    return text;
  } catch (const std::exception& e) {
    AMX_RAISE_LOGGED(L"Error occured while saving recipients: " + ReasonText(e), -1);
  }
}

// Writes to the path kept by the last Load.
void CContactsList::Save() const {
  MLOG_SCOPE(L"CContactsList::Save");
  LOG_DEBUG(LV(fileName_) << LVN(L"count", data_.size()));
  AMX::Utilites::SaveString2File(ToXml(), fileName_);
}

// The key is the short name through LowerAZ, so a contact without a name sorts by its number. The
// stable sort keeps contacts with equal keys in their previous order, and contacts are moved out
// and back rather than copied.
void CContactsList::SortByShortName() {
  std::vector<std::pair<std::wstring, CContact>> keyed;
  keyed.reserve(data_.size());
  for (CContact& contact : data_)
    keyed.emplace_back(LowerAZ(contact.GetShortName()), std::move(contact));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    data_[i] = std::move(keyed[i].second);
}

// Written as "[2](contact, contact)".
std::wostream& operator<<(std::wostream& os, const CContactsList& list) {
  os << L"[" << list.data_.size() << L"](";
  for (std::size_t i = 0; i < list.data_.size(); ++i)
    os << (i ? L", " : L"") << list.data_[i];
  return os << L")";
}

namespace AMX_Sendora {

// Only class version 0 passes CheckClassVersion here.
void ReadContactsListBody(CStoreArchiveReader& in, CContactsList& list, unsigned version) {
  CheckClassVersion(version, 0, "CContactsList");
  // A fresh item's identifier is overwritten before the item is kept, so it
  // is not drawn for every contact of every message.
  static const CContact blank = [] {
    CContact contact;
    contact.id_.clear();
    return contact;
  }();
  ReadSequence(
      in, "data", StoreClass::ContactSequence, StoreClass::Contact, list.data_,
      [] { return blank; }, MakeContact,
      [&](CContact& contact, unsigned v) { ReadRecord(in, contact, v); });
}

// Every contact is written with class version 0.
void WriteContactsListBody(CStoreArchiveWriter& out, const CContactsList& list) {
  WriteSequence(out, "data", StoreClass::ContactSequence, StoreClass::Contact, 0, list.data_,
                [&](const CContact& contact) { WriteRecord(out, contact); });
}

} // namespace AMX_Sendora

// --- CAddressBookBase -----------------------------------------------------

const std::wstring CAddressBookBase::kRootGroup = L"/";

namespace {

std::wstring MemberSetText(const CAddressBookBase::MemberSet& members) {
  std::wostringstream os;
  os << L"[" << members.size() << L"](";
  bool first = true;
  for (const std::wstring& key : members) {
    os << (first ? L"" : L", ") << key;
    first = false;
  }
  os << L")";
  return os.str();
}

std::wstring TableText(const CAddressBookBase::ContactTable& table) {
  std::wostringstream os;
  os << L"[" << table.size() << L"](";
  bool first = true;
  for (const auto& entry : table) {
    os << (first ? L"" : L", ") << L"(" << entry.first << L", " << entry.second << L")";
    first = false;
  }
  os << L")";
  return os.str();
}

// The contacts under keys, in key order; a key missing from the table is
// logged and dropped.
CContactsList ContactsOf(const CAddressBookBase::ContactTable& contacts,
                         const CAddressBookBase::MemberSet& keys) {
  CContactsList result;
  result.data_.reserve(keys.size());
  for (const std::wstring& key : keys) {
    const auto found = contacts.find(key);
    if (found == contacts.end())
      LOG_ERROR(L"Contact not found: " << LVN(L"id", key));
    else
      result.data_.push_back(found->second);
  }
  return result;
}

} // namespace

// Both IDs are normalized first, so callers may pass either form. Any member of another group is
// also put in the root group. The member sets keep one entry per key, so adding a member twice
// changes nothing. Always true.
bool CAddressBookBase::AddContact2Group(const std::wstring& grID, const std::wstring& cID) {
  const std::wstring group = CContact::NormalizeID(grID);
  const std::wstring contact = CContact::NormalizeID(cID);
  LOG_DEBUG(LVN(L"grID", group) << LVN(L"cID", contact));
  groups_[group].insert(contact);
  if (group != kRootGroup)
    groups_[kRootGroup].insert(contact);
  return true;
}

// Contacts are filed in list order, so a later one with the same normalized ID replaces an earlier
// one.
void CAddressBookBase::AddContacts(const CContactsList& list) {
  MLOG_SCOPE(L"CAddressBookBase::AddContacts");
  for (const CContact& contact : list.data_)
    contact.AddToBook(*this);
  LOG_TRACE(LVN(L"contacts_", TableText(contacts_)));
}

// An unknown group gives an empty list, not an error.
CContactsList CAddressBookBase::GetContacts(const std::wstring& groupID) const {
  MLOG_SCOPE(L"CAddressBookBase::GetContacts");
  const auto group = groups_.find(CContact::NormalizeID(groupID));
  if (group == groups_.end()) {
    LOG_DEBUG(L"Group not found: " << LV(groupID));
    return CContactsList();
  }
  return ContactsOf(contacts_, group->second);
}

// A group in the list is resolved down to persons, through nested groups. The key set removes
// duplicates, so a person named both directly and through a group comes out once. The result
// follows key order, not the order of the list.
CContactsList CAddressBookBase::ExpandList(const CContactsList& list) const {
  MLOG_SCOPE(L"CAddressBookBase::ExpandList");
  std::set<std::wstring> processed;
  std::set<std::wstring> keys;
  // A recipient the book no longer has (deleted since it was chosen, or
  // typed and never stored) goes as the list holds it, so the send reaches
  // its number or lists it as invalid instead of dropping it unseen.
  std::map<std::wstring, const CContact*> gone;
  for (const CContact& contact : list.data_) {
    const std::wstring key = CContact::NormalizeID(contact.id_);
    if (contacts_.count(key) == 0) {
      LOG_WARN(L"Recipient not in the book, taken as it is: " << LV(contact));
      gone.emplace(key, &contact);
    } else if (contact.isGroup_) {
      ResolveGroup(key, processed, keys);
    } else {
      keys.insert(key);
    }
  }
  if (gone.empty())
    return ContactsOf(contacts_, keys);
  // Each key now comes from the table or from gone, so gone.at always finds the key it looks up.
  for (const auto& entry : gone)
    keys.insert(entry.first);
  CContactsList result;
  result.data_.reserve(keys.size());
  for (const std::wstring& key : keys) {
    const auto found = contacts_.find(key);
    result.data_.push_back(found != contacts_.end() ? found->second : *gone.at(key));
  }
  return result;
}

// processed is shared across the groups of one ExpandList call. A group reached a second time, or
// one inside its own membership, is entered only once.
void CAddressBookBase::ResolveGroup(const std::wstring& key, std::set<std::wstring>& processed,
                                    std::set<std::wstring>& result) const {
  MLOG_SCOPE(L"CAddressBookBase::ResolveGroup");
  // Depth-first like a recursion, but with a stack of our own: an address
  // book may nest groups thousands deep, which must not exhaust the thread's
  // stack.
  struct Frame {
    MemberSet::const_iterator next;
    MemberSet::const_iterator end;
  };
  std::vector<Frame> stack;
  const auto enter = [&](const std::wstring& groupID) {
    if (!processed.insert(groupID).second) {
      LOG_DEBUG(L"Group already processed: " << LV(groupID));
      return;
    }
    const auto group = groups_.find(groupID);
    if (group == groups_.end()) {
      LOG_DEBUG(L"Group not found: " << LV(groupID));
      return;
    }
    LOG_DEBUG(L"Processing " << LVN(L"group", MemberSetText(group->second)));
    stack.push_back({group->second.begin(), group->second.end()});
  };
  enter(key);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    // The iterator is advanced before enter, because push_back may reallocate stack and leave top
    // pointing at freed memory.
    const std::wstring& member = *top.next++;
    const auto found = contacts_.find(member);
    if (found == contacts_.end())
      LOG_DEBUG(L"Contact not found: " << LVN(L"id", member));
    else if (found->second.isGroup_)
      enter(member);
    else
      result.insert(CContact::NormalizeID(found->second.id_));
  }
}

// An unknown key returns a shared empty contact, which carries an ID drawn when it was first
// built.
const CContact& CAddressBookBase::GetContact(const std::wstring& key) const {
  static const CContact empty;
  const auto found = contacts_.find(CContact::NormalizeID(key));
  return found == contacts_.end() ? empty : found->second;
}

// The table is walked in key order and the first number ending in text, ignoring case, wins.
const CContact& CAddressBookBase::FindContactByMobile(const std::wstring& text) const {
  static const CContact empty;
  for (const auto& entry : contacts_)
    if (Text::EndsWithIgnoringCase(entry.second.mobileNumber_, text))
      return entry.second;
  return empty;
}

// --- Application operations -----------------------------------------------

namespace AMX_Sendora {

// The result of Reload is not checked: a partial read still yields whatever the book holds.
void GetListOfContacts(CAddressBookBase& book, CContactsList& out) {
  book.Reload();
  out = book.GetContacts(CAddressBookBase::kRootGroup);
}

// The own contacts come first, then the book's; an entry present in both appears twice.
void GetFullListOfContacts(const CContactsList& own, CAddressBookBase& book, CContactsList& out) {
  out.data_ = own.data_;
  book.Reload();
  const CContactsList entries = book.GetContacts(CAddressBookBase::kRootGroup);
  out.data_.insert(out.data_.end(), entries.data_.begin(), entries.data_.end());
}

// The own contacts are filed after Reload, so an own contact replaces the book's entry with the
// same normalized ID.
void LoadFullAddressBook(const CContactsList& own, CAddressBookBase& book) {
  book.Reload();
  book.AddContacts(own);
}

// An invalid contact is still stored; it is only logged. A contact with the same normalized ID is
// replaced in place, and otherwise the new one is appended. If Save throws, the change stays in
// own.
void SaveContact(CContactsList& own, const CContact& contact) {
  MLOG_SCOPE(L"SendoraApp::SaveContact");
  LOG_DEBUG(L"Adding: " << LV(contact));
  if (!contact.IsValid())
    LOG_WARN(L"Contact is not valid: " << LV(contact));
  const std::wstring key = CContact::NormalizeID(contact.id_);
  const auto same = std::find_if(own.data_.begin(), own.data_.end(), [&](const CContact& c) {
    return CContact::NormalizeID(c.id_) == key;
  });
  if (same != own.data_.end()) {
    const CContact& c = *same;
    LOG_WARN(L"Replacing: " << LV(c));
    *same = contact;
  } else {
    own.data_.push_back(contact);
  }
  own.Save();
}

// Appended without a duplicate check. On a Save failure the list is cut back to its earlier size
// before rethrowing, so it matches the file again.
void SaveContacts(CContactsList& own, const std::vector<CContact>& contacts) {
  MLOG_SCOPE(L"SendoraApp::SaveContacts");
  const std::size_t before = own.data_.size();
  for (const CContact& contact : contacts) {
    LOG_DEBUG(L"Adding: " << LV(contact));
    if (!contact.IsValid())
      LOG_WARN(L"Contact is not valid: " << LV(contact));
    own.data_.push_back(contact);
  }
  try {
    own.Save();
  } catch (...) {
    own.data_.resize(before);
    throw;
  }
}

// An index out of range is logged, and the list is saved unchanged all the same.
void DeleteContact(CContactsList& own, std::size_t index) {
  MLOG_SCOPE(L"SendoraApp::DeleteContact");
  if (index < own.data_.size()) {
    own.data_.erase(own.data_.begin() + static_cast<std::ptrdiff_t>(index));
  } else {
    const std::size_t n = index;
    LOG_ERROR(L"Index out of range: " << LV(n));
  }
  own.Save();
}

} // namespace AMX_Sendora
