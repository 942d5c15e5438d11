// The recipients field's resolution: what its text and tokens stand for,
// and writing a list of contacts into it as tokens. The keys and the
// completion are in RecipientEditCtrl.cpp.
#include "recipients/RecipientEditCtrl.h"

#include "RecipientText.h"
#include "mlog/Log.h"
#include "rules/MobileNumber.h"
#include "text/Letters.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace {

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos)
      return parts;
    start = at + 1;
  }
}

} // namespace

// What one resolution of the field needs more than once: the name index of
// the candidates, the own contacts by their three fields, the contacts
// found new, and whether the book was refreshed for lookups by key.
class CRecipientEditCtrl::ResolveSession {
public:
  explicit ResolveSession(const CRecipientEditCtrl& field) : field_(field) {}

  // An empty text is nobody, not a contact without a name.
  const CContact* FindByName(const std::wstring& name) {
    if (name.empty())
      return nullptr;
    if (!namesIndexed_) {
      // emplace keeps the first of equal names: the first in book order wins.
      for (std::size_t i = 0; i < field_.lowerNames_.size(); ++i)
        byName_.emplace(field_.lowerNames_[i], i);
      namesIndexed_ = true;
    }
    const auto found = byName_.find(Text::LowerAZ(name));
    return found == byName_.end() ? nullptr : &field_.addressBook_.data_[found->second];
  }

  // An own contact (or one found new in this resolution) with exactly these
  // fields, so that typing the same recipient again does not store it twice.
  const CContact* FindSame(const CContact& contact) {
    IndexOwn();
    const auto found = bySame_.find(SameKey(contact));
    if (found == bySame_.end())
      return nullptr;
    const std::size_t i = found->second;
    return i < field_.own_.data_.size() ? &field_.own_.data_[i]
                                        : &added_[i - field_.own_.data_.size()];
  }

  void Add(const CContact& contact) {
    IndexOwn();
    bySame_.emplace(SameKey(contact), field_.own_.data_.size() + added_.size());
    added_.push_back(contact);
  }

  const std::vector<CContact>& Added() const { return added_; }
  bool bookLoaded_ = false;

private:
  void IndexOwn() {
    if (ownIndexed_)
      return;
    for (std::size_t i = 0; i < field_.own_.data_.size(); ++i)
      bySame_.emplace(SameKey(field_.own_.data_[i]), i);
    ownIndexed_ = true;
  }

  static std::wstring SameKey(const CContact& c) {
    if (c.isGroup_)
      return std::wstring(1, L'\x1') + c.id_;
    return c.name_ + L'\x1f' + c.mobileNumber_ + L'\x1f' + c.email_;
  }

  const CRecipientEditCtrl& field_;
  bool namesIndexed_ = false;
  bool ownIndexed_ = false;
  std::unordered_map<std::wstring, std::size_t> byName_;
  std::unordered_map<std::wstring, std::size_t> bySame_;
  std::vector<CContact> added_;
};

bool CRecipientEditCtrl::SetRecipients(const CContactsList& list) {
  MLOG_SCOPE(L"CRecipientEditCtrl::SetRecipients");
  LOG_TRACE(L"val<" << list << L">");
  std::vector<uint32_t> recipientIDs;
  std::vector<std::wstring> contactIDs(1, L"<0>");
  std::vector<CContactsList> tokenContacts(1);
  // Reading the address book again is the cost of opening a window on a
  // large book; an empty list needs nothing of it.
  if (!list.data_.empty())
    AMX_Sendora::LoadFullAddressBook(own_, book_);
  std::wstring text;
  for (const CContact& c : list.data_) {
    const std::wstring key = CContact::NormalizeID(c.id_);
    const CContact& contactFromAB = book_.GetContact(key);
    const bool known = CContact::NormalizeID(contactFromAB.id_) == key;
    // A contact gone from the book stays the recipient it was, rather than
    // a bare name that could find another contact.
    if (!known)
      LOG_WARN(L"Contact not found in address book, its copy is kept " << LVN(L"contact", c));
    tokenContacts.emplace_back();
    tokenContacts.back().data_.push_back(known ? contactFromAB : c);
    contactIDs.push_back(key);
    const std::wstring piece = tokenContacts.back().data_[0].GetShortName() + L"; ";
    recipientIDs.insert(recipientIDs.end(), piece.size(),
                        static_cast<uint32_t>(contactIDs.size() - 1));
    text += piece;
  }
  if (!text.empty()) {
    text.resize(text.size() - 2);
    recipientIDs.resize(recipientIDs.size() - 2);
  }
  if (!view_.Fits(text)) {
    LOG_WARN(L"The list does not fit the field, one token stands for it: "
             << LVN(L"length", text.size()) << LVN(L"count", list.data_.size()));
    text = view_.ListText(list.data_.size()) + L"; ";
    contactIDs.assign({L"<0>", L""});
    tokenContacts.resize(1);
    tokenContacts.push_back(list);
    recipientIDs.assign(text.size(), 1);
    if (!view_.Fits(text)) {
      view_.TooLong();
      return false;
    }
  }
  value_ = std::move(text);
  recipientIDs_ = std::move(recipientIDs);
  contactIDs_ = std::move(contactIDs);
  tokenContacts_ = std::move(tokenContacts);
  selFrom_ = std::min(selFrom_, static_cast<int32_t>(value_.size()));
  selTo_ = std::min(selTo_, static_cast<int32_t>(value_.size()));
  cursorPos_ = std::min(cursorPos_, static_cast<uint32_t>(value_.size()));
  writing_ = true;
  view_.SetText(value_);
  writing_ = false;
  return true;
}

CContactsList CRecipientEditCtrl::ResolveRecipientsList() {
  MLOG_SCOPE(L"CRecipientEditCtrl::ResolveRecipientsList");
  CContactsList retVal;
  if (recipientIDs_.empty() || recipientIDs_.size() != value_.size()) {
    LOG_TRACE(LV(retVal));
    return retVal;
  }
  // The user may have changed the contacts since the candidates were read.
  RefreshCandidates();
  ResolveSession session(*this);
  uint32_t currentRecipientID = recipientIDs_[0];
  std::wstring name;
  auto resolveRun = [&] {
    const CContactsList recipients = ResolveRecipient(currentRecipientID, name, session);
    LOG_DEBUG(L"Resolved: " << LV(currentRecipientID) << LV(name) << LV(recipients));
    retVal.data_.insert(retVal.data_.end(), recipients.data_.begin(), recipients.data_.end());
  };
  for (std::size_t i = 0; i < value_.size(); ++i) {
    if (recipientIDs_[i] != currentRecipientID) {
      resolveRun();
      name.clear();
      currentRecipientID = recipientIDs_[i];
    }
    name += value_[i];
  }
  resolveRun();
  if (!session.Added().empty())
    AMX_Sendora::SaveContacts(own_, session.Added());
  LOG_TRACE(LV(retVal));
  return retVal;
}

CContactsList CRecipientEditCtrl::ResolveRecipient(uint32_t number, const std::wstring& text) {
  RefreshCandidates();
  ResolveSession session(*this);
  CContactsList result = ResolveRecipient(number, text, session);
  if (!session.Added().empty())
    AMX_Sendora::SaveContacts(own_, session.Added());
  return result;
}

CContactsList CRecipientEditCtrl::ResolveRecipient(uint32_t number, const std::wstring& text,
                                                   ResolveSession& session) {
  MLOG_SCOPE(L"CRecipientEditCtrl::ResolveRecipient");
  if (number != 0 && number < contactIDs_.size())
    return ResolveToken(number, session);
  const std::wstring& str = text;
  LOG_DEBUG(L"Trying to resolve recipient by name " << LV(str));
  std::wstring whole = Trimmed(text);
  if (!whole.empty() && whole.back() == L';')
    whole.pop_back();
  CContactsList retVal;
  if (const CContact* known = session.FindByName(whole)) {
    retVal.data_.push_back(*known);
    LOG_TRACE(LV(str) << LV(retVal));
    return retVal;
  }
  LOG_DEBUG(L"Trying to parse string (assuming format Name:mobile:email) " << LV(str));
  for (const std::wstring& part : Split(text, L';'))
    ResolveTypedPart(part, session, retVal);
  LOG_TRACE(LV(str) << LV(retVal));
  return retVal;
}

// A token gives its contacts as the book has them now, or the copies it
// was given when the book no longer has them.
CContactsList CRecipientEditCtrl::ResolveToken(uint32_t number, ResolveSession& session) {
  const uint32_t id = number;
  LOG_DEBUG(L"Using recipient's id " << LV(id));
  // The book holds the own contacts only until another window reloads
  // it; refresh it once per resolution.
  if (!session.bookLoaded_) {
    AMX_Sendora::LoadFullAddressBook(own_, book_);
    session.bookLoaded_ = true;
  }
  CContactsList retVal;
  for (const CContact& given : tokenContacts_[number].data_) {
    const std::wstring key = CContact::NormalizeID(given.id_);
    const CContact& now = book_.GetContact(key);
    if (CContact::NormalizeID(now.id_) == key) {
      retVal.data_.push_back(now);
    } else {
      LOG_DEBUG(L"Contact no longer in the address book, its copy is kept " << LV(given));
      retVal.data_.push_back(given);
    }
  }
  return retVal;
}

// One part of typed text between ";": a known name, a contact seen before
// with the same fields, or a new recipient "name:mobile:email" (a bare
// number is taken as the mobile number).
void CRecipientEditCtrl::ResolveTypedPart(const std::wstring& part, ResolveSession& session,
                                          CContactsList& retVal) {
  // A part of blanks only is nobody; several recipients typed between ";"
  // are each looked up by name before they are read as new ones.
  const std::wstring trimmedPart = Trimmed(part);
  if (trimmedPart.empty())
    return;
  if (const CContact* known = session.FindByName(trimmedPart)) {
    retVal.data_.push_back(*known);
    return;
  }
  std::vector<std::wstring> fields = Split(part, L':');
  fields.resize(std::max<std::size_t>(fields.size(), 3));
  const std::wstring name = Trimmed(fields[0]);
  const std::wstring mobile = Trimmed(fields[1]);
  const std::wstring email = Trimmed(fields[2]);
  LOG_DEBUG(L"Parsed: " << LV(name) << LV(mobile) << LV(email));
  if (name.empty() && mobile.empty() && email.empty())
    return;
  CContact recipient(name, mobile, email);
  if (mobile.empty() && AMX_Sendora::IsLookLikeMobileNumber(name)) {
    LOG_DEBUG(L"Assuming it's a recipient mobile number: " << LVN(L"recipient.name_", name));
    recipient.mobileNumber_ = name;
  }
  if (const CContact* same = session.FindSame(recipient)) {
    retVal.data_.push_back(*same);
    return;
  }
  retVal.data_.push_back(recipient);
  // Without a number it is no contact worth keeping: the send lists it
  // among the invalid recipients.
  if (AMX_Sendora::IsLookLikeMobileNumber(recipient.mobileNumber_))
    session.Add(recipient);
}
