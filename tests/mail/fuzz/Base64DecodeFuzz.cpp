// The base64 decoder on any text: it never writes more than three bytes per
// four characters, and the encoder's output of any bytes decodes back.
#include "amx/AMX_Convert.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using AMX::Convert::DecodeBase64;
using AMX::Convert::EncodeBase64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (DecodeBase64(bytes).size() > size / 4 * 3 + 2)
    std::abort();
  if (DecodeBase64(EncodeBase64(bytes)) != bytes)
    std::abort();
  return 0;
}
