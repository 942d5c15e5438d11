// Any bytes as a contacts archive: the specified error or a list, never a
// crash, a hang or an allocation the input did not pay for. What loaded is
// written by our writer exactly as the archive library writes it.
#include "ArchiveOracle.h"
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
    return 0;
  }
  std::string boost;
  try {
    boost = archive_oracle::ToXml(list);
  } catch (const CAMXException&) {
    return 0; // a character the wide stream takes for its end (WEOF)
  }
  if (list.ToXml() != boost)
    __builtin_trap();
  return 0;
}
