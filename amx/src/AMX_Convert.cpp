#include "amx/AMX_Convert.h"

#include "text/Utf8.h"

#include <cstdint>

namespace AMX {
namespace Convert {

namespace {

using Text::Utf8Form;
using Text::Utf8Mode;

// A byte keeps its value in the low byte with the high byte set, as the
// 16-bit program did (and as Utf8Mode::Legacy reads a stray byte).
wchar_t SignExtend16(unsigned char byte) {
  return static_cast<wchar_t>(byte < 0x80 ? byte : 0xFF00u | byte);
}

} // namespace

std::string Wide2UTF8(const std::wstring& text) {
  return Text::ToUtf8(text, Utf8Form::SurrogatePairs);
}

std::string Wide2FileName(const std::wstring& text) {
  return Text::ToUtf8(text, Utf8Form::FourByte);
}

std::wstring UTF82Wide(const std::string& text) {
  return Text::Utf8ToWide(text, Utf8Mode::Legacy);
}

std::wstring UTF82Wide(const char* data, size_t size) {
  return Text::Utf8ToWide(std::string_view(data, size), Utf8Mode::Legacy);
}

std::wstring Narrow2Wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char c : text)
    out += SignExtend16(static_cast<unsigned char>(c));
  return out;
}

std::string Wide2Narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text)
    out += static_cast<char>(static_cast<uint32_t>(c) & 0xFF);
  return out;
}

} // namespace Convert
} // namespace AMX
