// LoadFile2String on any file content: it returns the content (deciphered
// or as it is, same length) or raises CAMXException, nothing else.
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

char gFuzzFile[] = "/tmp/fuzz-loadfile-XXXXXX";

const char* FuzzFile() {
  static const bool created = [] {
    const int fd = ::mkstemp(gFuzzFile);
    if (fd < 0)
      std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(gFuzzFile); });
    return true;
  }();
  return created ? gFuzzFile : nullptr;
}

void WriteFile(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = FuzzFile();
  WriteFile(path, data, size);
  try {
    const std::string content =
        AMX::Utilites::LoadFile2String(AMX::Convert::UTF82Wide(path), "<?xml version=");
    if (content.size() != size)
      __builtin_trap();
  } catch (const CAMXException&) {
    if (size % 8 == 0)
      __builtin_trap(); // only a truncated enciphered file is refused
  }
  return 0;
}
