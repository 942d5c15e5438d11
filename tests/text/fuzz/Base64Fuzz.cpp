// The base64 decoders on any text: the lenient one never writes more than
// three bytes per four characters, the strict one takes a text only when it
// is the encoder's own spelling, and the encoder's output of any bytes
// decodes back both ways.
#include "text/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using Text::DecodeBase64;
using Text::DecodeBase64Strict;
using Text::EncodeBase64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (DecodeBase64(bytes).size() > size / 4 * 3 + 2)
    std::abort();
  const std::string encoded = EncodeBase64(bytes);
  if (DecodeBase64(encoded) != bytes || DecodeBase64Strict(encoded) != bytes)
    std::abort();
  const auto strict = DecodeBase64Strict(bytes);
  if (strict && EncodeBase64(*strict) != bytes)
    std::abort();
  return 0;
}
