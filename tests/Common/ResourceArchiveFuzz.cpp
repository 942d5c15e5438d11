// Any byte string given to the archive reader either loads or raises
// CAMXException; nothing else may come out of it. Load reads the file and
// then takes this same path, so the file step is left out for speed.
#include "Common/AMX_ResourceHolder.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AMX::ResourceHolder holder;
  try {
    holder.LoadXml(std::string(reinterpret_cast<const char*>(data), size));
    holder.LoadXml(holder.ToXml()); // whatever loaded must write and load again
    holder.GetString(L"IDS_ServerAddress1", L"", 0);
    holder.GetBitmapData(L"Logo16");
  } catch (const CAMXException&) {
  }
  return 0;
}
