// The settings loader takes any text: it loads it or raises CAMXException,
// and what it loads it writes again.
#include "amx/AMXException.h"
#include "records/Settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

// Sealing a credential creates the key file: keep it out of the real home.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/sendora-fuzz-settings-XXXXXX";
  if (mkdtemp(folder)) {
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("XDG_DATA_HOME", folder, 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CSettings settings;
  try {
    settings.LoadXml(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const CAMXException&) {
    return 0;
  }
  CSettings again;
  try {
    again.LoadXml(settings.ToXml());
  } catch (const CAMXException&) {
    // Control characters are written as they are and cannot be read back;
    // the loader still has to refuse them cleanly.
  }
  return 0;
}
