// UTF82Wide on any bytes: never reads past the input, never yields more
// characters than bytes or a value beyond U+10FFFF; the encoders accept
// whatever it yields.
#include "amx/AMX_Convert.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = AMX::Convert::UTF82Wide(reinterpret_cast<const char*>(data), size);
  if (text.size() > size)
    __builtin_trap();
  for (const wchar_t c : text)
    if (static_cast<uint32_t>(c) > 0x10FFFF)
      __builtin_trap();
  if (AMX::Convert::Wide2FileName(text).size() > 4 * text.size())
    __builtin_trap();
  // surrogates written one by one may join on reading, never the reverse
  if (AMX::Convert::UTF82Wide(AMX::Convert::Wide2UTF8(text)).size() > text.size())
    __builtin_trap();
  return 0;
}
