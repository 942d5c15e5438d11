#include "text/Base64.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Text {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The character's place in the alphabet, or -1.
int ValueOf(char c) {
  const void* at = c == '\0' ? nullptr : std::memchr(kAlphabet, c, 64);
  return at ? static_cast<int>(static_cast<const char*>(at) - kAlphabet) : -1;
}

// Writes the first n of the group's three bytes (n = 1, 2 or 3).
void AppendGroup(std::string& out, uint32_t group, int n) {
  out += static_cast<char>(group >> 16 & 0xFF);
  if (n > 1)
    out += static_cast<char>(group >> 8 & 0xFF);
  if (n > 2)
    out += static_cast<char>(group & 0xFF);
}

} // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;
  for (const char ch : text) {
    if (ch == '\0' && count == 0)
      break;
    const int value = ValueOf(ch);
    if (value < 0)
      continue;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      AppendGroup(out, group, 3);
      group = 0;
      count = 0;
    }
  }
  if (count >= 2)
    AppendGroup(out, group << (6 * (4 - count)), count - 1);
  return out;
}

// The lenient reading of a canonical text spells it again letter for letter;
// every other text comes back different.
std::optional<std::string> DecodeBase64Strict(std::string_view text) {
  std::string bytes = DecodeBase64(text);
  if (EncodeBase64(bytes) != text)
    return std::nullopt;
  return bytes;
}

} // namespace Text
