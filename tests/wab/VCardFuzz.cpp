// Any bytes as a vCard file, and the groups they describe expanded: never a
// crash or a hang, whatever the cycles and nesting.
#include "records/WindowsAddrBook.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class CFuzzBook : public CAddressBookBase {
public:
  bool Reload() override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<AMX_Sendora::CVCardEntry> entries =
      AMX_Sendora::ParseVCards(std::string(reinterpret_cast<const char*>(data), size), L"fuzz");
  CFuzzBook book;
  for (const AMX_Sendora::CVCardEntry& entry : entries) {
    CContact contact(entry.name, entry.mobile, entry.email);
    contact.id_ = CContact::NormalizeID(entry.uid);
    contact.isGroup_ = entry.isGroup;
    for (const std::wstring& member : entry.members)
      book.AddContact2Group(contact.id_, member);
    contact.AddToBook(book);
  }
  book.ExpandList(book.GetContacts(CAddressBookBase::kRootGroup));
  return 0;
}
