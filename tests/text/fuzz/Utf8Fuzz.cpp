// Every reading mode on any bytes: never reads past the input, never yields
// more characters than bytes or a value beyond U+10FFFF; the byte forms
// accept whatever it yields. Strict yields no surrogate, and what it yields
// comes back unchanged through the well-formed form.
#include "text/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(std::string_view bytes, Text::Utf8Mode mode) {
  using Text::Utf8Form;
  const std::wstring text = Text::Utf8ToWide(bytes, mode);
  if (text.size() > bytes.size())
    __builtin_trap();
  for (const wchar_t c : text)
    if (static_cast<uint32_t>(c) > 0x10FFFF ||
        (mode == Text::Utf8Mode::Strict && c >= 0xD800 && c <= 0xDFFF))
      __builtin_trap();
  if (Text::ToUtf8(text, Utf8Form::FourByte).size() > 4 * text.size())
    __builtin_trap();
  // surrogates written one by one may join on reading, never the reverse
  const std::string pairs = Text::ToUtf8(text, Utf8Form::SurrogatePairs);
  if (Text::Utf8ToWide(pairs, Text::Utf8Mode::Legacy).size() > text.size())
    __builtin_trap();
  if (mode == Text::Utf8Mode::Strict &&
      Text::Utf8ToWide(Text::ToUtf8(text, Utf8Form::WellFormed), mode) != text)
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const Text::Utf8Mode mode :
       {Text::Utf8Mode::Strict, Text::Utf8Mode::Lenient, Text::Utf8Mode::Legacy})
    Check(bytes, mode);
  return 0;
}
