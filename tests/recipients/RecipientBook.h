// The address book of the recipient tests, from real files in a private
// home: own contacts in Contacts.dat, the address book in a vCard file.
//
//   own:  Ann 0412 000 111, Bob 0412 000 222, John Smith 0412 345 678
//         <john@example.org>, Joanne 0412 000 444, a contact with only the
//         number 0499 000 000
//   book: Ann 0455 000 999 (a second Ann), Eve, Frank, group Team
#pragma once

#include "StoreTestEnv.h"
#include "TestContacts.h"

#include "records/AddressBook.h"
#include "records/WindowsAddrBook.h"

#include <memory>

class RecipientBook : public StoreTestEnv {
protected:
  void SetUp() override {
    StoreTestEnv::SetUp();
    own_.fileName_ = Wide(root_ / "Contacts.dat");
    own_.data_ = {sendora_test::Contact(L"a1", L"Ann", L"0412 000 111"),
                  sendora_test::Contact(L"b2", L"Bob", L"0412 000 222"),
                  sendora_test::Contact(L"c3", L"John Smith", L"0412 345 678", L"john@example.org"),
                  sendora_test::Contact(L"d4", L"Joanne", L"0412 000 444"),
                  sendora_test::Contact(L"e5", L"", L"0499 000 000")};
    own_.Save();
    WriteBytes(
        root_ / "book.vcf",
        std::string(
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:f6\r\nFN:Ann\r\nTEL;TYPE=cell:0455 000 999\r\n"
            "END:VCARD\r\n") +
            sendora_test::kEveFrankTeamVCard);
    book_ = std::make_unique<CWAB>(L"<Group>", Wide(root_ / "book.vcf"));
  }

  // The own contacts as the file holds them now.
  CContactsList OwnOnDisk() const {
    CContactsList list;
    list.Load(own_.fileName_);
    return list;
  }

  CContactsList own_;
  std::unique_ptr<CWAB> book_;
};
