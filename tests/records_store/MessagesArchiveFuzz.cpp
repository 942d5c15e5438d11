// Any bytes as a message archive: the specified error or a store, never a
// crash, a hang or an allocation the input did not pay for. What loaded is
// written by our writer exactly as the archive library writes it.
#include "ArchiveOracle.h"
#include "amx/AMXException.h"
#include "records/SMSMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CSMSMessageList store;
  try {
    store.LoadXml(std::string(reinterpret_cast<const char*>(data), size), L"2024-05-10 12:00:00");
    // What loaded must write and read back.
    CSMSMessageList again;
    again.LoadXml(store.ToXml(), L"2024-05-10 12:00:00");
    if (again.GetCount(CSMSMessageList::All) != store.GetCount(CSMSMessageList::All))
      __builtin_trap();
  } catch (const CAMXException&) {
    return 0;
  }
  std::string boost;
  try {
    boost = archive_oracle::ToXml(store);
  } catch (const CAMXException&) {
    return 0; // a character the wide stream takes for its end (WEOF)
  }
  if (store.ToXml() != boost)
    __builtin_trap();
  return 0;
}
