// Contacts and an address book that tests share.
#pragma once

#include "records/AddressBook.h"

#include <string>

namespace sendora_test {

// A contact with a fixed id: a new contact gets a random one, and tests
// compare stored files and recipient lists by id.
inline CContact Contact(const std::wstring& id, const std::wstring& name, const std::wstring& mobile,
                        const std::wstring& email = L"") {
  CContact contact(name, mobile, email);
  contact.id_ = id;
  return contact;
}

// A vCard address book: Eve (UID e7, 0412 000 333), Frank (f8, 0412 000 555)
// and their group Team (09).
inline constexpr char kEveFrankTeamVCard[] =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:e7\r\nFN:Eve\r\nTEL;TYPE=cell:0412 000 333\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:f8\r\nFN:Frank\r\nTEL;TYPE=cell:0412 000 555\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nUID:09\r\nFN:Team\r\n"
    "MEMBER:urn:uuid:e7\r\nMEMBER:urn:uuid:f8\r\nEND:VCARD\r\n";

} // namespace sendora_test
