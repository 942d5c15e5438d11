// Bytes as hexadecimal digits, two a byte, high half first, and one digit
// back to its value: the one hex code of the program (digests, random
// identifiers, quoted-printable, escapes). Pure, safe on any thread.
//
//   HexOf("\x01\xAB")                    => "01ab"
//   HexOf("\x01\xAB", HexCase::Upper)    => "01AB"
//   AppendHex(out, 0x3D, HexCase::Upper) => out + "3D"   (out: std::string or std::wstring)
//   HexValue('7') => 7;  HexValue('b') => 11;  HexValue('F') => 15;  HexValue('g') => -1
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Text {

enum class HexCase { Lower, Upper };

template <class String>
void AppendHex(String& out, unsigned char byte, HexCase digits = HexCase::Lower) {
  const char* const table = digits == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += static_cast<typename String::value_type>(table[byte >> 4]);
  out += static_cast<typename String::value_type>(table[byte & 0x0F]);
}

inline std::string HexOf(const unsigned char* bytes, std::size_t size,
                         HexCase digits = HexCase::Lower) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i)
    AppendHex(out, bytes[i], digits);
  return out;
}

inline std::string HexOf(std::string_view bytes, HexCase digits = HexCase::Lower) {
  return HexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digits);
}

// The value of one digit in either case; -1 for any other character.
constexpr int HexValue(char32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<int>(c - 'A' + 10);
  return -1;
}

} // namespace Text
