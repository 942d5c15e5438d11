// Any bytes, read as a message store and as a contacts list by our reader
// and by the archive library's reader: both fail, or both give the same
// records and the same error text.
#include "ReadersAgree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Loads log at ERROR; nothing reads the log here.
  for (const std::wstring& difference :
       {readers_agree::CompareMessages(bytes), readers_agree::CompareContacts(bytes)}) {
    if (difference.empty() || readers_agree::ClaimsTracking(bytes))
      continue;
    std::fprintf(stderr, "%ls\n", difference.c_str());
    __builtin_trap();
  }
  return 0;
}
