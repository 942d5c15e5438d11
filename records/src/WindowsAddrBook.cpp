/*
 * Fills the address book from vCard data at a location, the default one when none was given.
 * Reload empties the contacts and feeds each entry to AddEntry, which turns it into a CContact
 * with SetRecipient and adds it only when valid; a group entry also links its members to the
 * group's id and carries groupText_ as its number.
 */
#include "records/WindowsAddrBook.h"

#include "mlog/Log.h"

CWAB::CWAB(std::wstring groupText, std::wstring location)
    : groupText_(std::move(groupText)), location_(std::move(location)) {}

std::wstring CWAB::DefaultLocation() {
  return AMX_Sendora::DefaultVCardLocation();
}

std::wstring CWAB::GetLocation() const {
  return location_.empty() ? DefaultLocation() : location_;
}

std::wstring CWAB::SourceStamp() const {
  return AMX_Sendora::VCardLocationStamp(GetLocation());
}

bool CWAB::Reload() {
  MLOG_SCOPE(L"CWAB::Reload");
  // Cleared first so a reload replaces the contacts rather than adding to them.
  contacts_.clear();
  const bool ok = AMX_Sendora::ReadVCardLocation(
      GetLocation(), [this](const AMX_Sendora::CVCardEntry& entry) { AddEntry(entry); });
  LOG_DEBUG(L"Read " << LVN(L"contacts", contacts_.size()));
  return ok;
}

void CWAB::AddEntry(const AMX_Sendora::CVCardEntry& entry) {
  CContact contact;
  SetRecipient(entry, contact);
  if (contact.IsValid())
    contact.AddToBook(*this);
}

void CWAB::ProcessGroup(const AMX_Sendora::CVCardEntry& entry, const CContact& group) {
  for (std::size_t i = 0; i < entry.members.size(); ++i) {
    LOG_DEBUG(LV(i));
    AddContact2Group(group.id_, entry.members[i]);
  }
}

void CWAB::SetRecipient(const AMX_Sendora::CVCardEntry& entry, CContact& contact) {
  contact.isGroup_ = false;
  contact.name_.clear();
  contact.mobileNumber_.clear();
  contact.email_.clear();
  // Set before ProcessGroup, which files the members under this id.
  contact.id_ = CContact::NormalizeID(entry.uid);
  if (entry.isGroup)
    ProcessGroup(entry, contact);
  contact.name_ = entry.name;
  if (entry.isGroup) {
    contact.isGroup_ = true;
    contact.mobileNumber_ = groupText_;
  } else {
    contact.mobileNumber_ = entry.mobile;
    contact.email_ = entry.email;
  }
  LOG_TRACE(LVN(L"addrBookEntry", contact));
}
