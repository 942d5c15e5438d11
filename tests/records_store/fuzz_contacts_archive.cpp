// Any bytes as a contacts archive: the specified error or a list, never a
// crash, a hang or an allocation the input did not pay for.
#include "amx/AMXException.h"
#include "records/AddressBook.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CContactsList list;
  try {
    list.LoadXml(std::string(reinterpret_cast<const char*>(data), size));
    CContactsList again;
    again.LoadXml(list.ToXml());
    if (again.data_.size() != list.data_.size())
      __builtin_trap();
  } catch (const CAMXException&) {
  }
  return 0;
}
