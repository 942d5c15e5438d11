// How the service counts the parts of an SMS text before it charges for it.
//
// A text whose every character is in the GSM 03.38 default alphabet or its
// extension table is sent in 7-bit septets: extension characters
// (^ { } \ [ ~ ] | euro sign, form feed) take two septets, one part holds
// 160 septets and each part of a longer message 153. Any other text goes as
// UCS-2 (UTF-16 units): 70 units in one part, 67 per part of a longer
// message, a character beyond the BMP taking two units. A part never splits
// an escape sequence or a surrogate pair, so a long text may need one part
// more than its length alone suggests.
//
//   "a" x 160          => Gsm7, 160 units, 1 part
//   "a" x 161          => Gsm7, 161 units, 2 parts
//   "€"                => Gsm7,   2 units, 1 part
//   "ça"               => Ucs2,   2 units, 1 part   (only capital Ç is GSM)
//   "😀"               => Ucs2,   2 units, 1 part
//   "a" x 152, "[", "a" x 152 => Gsm7, 306 units, 3 parts ("[" can't be split)
//   ""                 => Gsm7,   0 units, 0 parts
//
// Plain functions without state; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gatewayd {

enum class SmsCoding { Gsm7, Ucs2 };

struct SmsTextInfo {
  SmsCoding coding = SmsCoding::Gsm7;
  std::size_t units = 0; // septets for Gsm7, UTF-16 units for Ucs2
  std::size_t parts = 0;
};

// Septets that one character takes in GSM 7-bit: 1 for the default
// alphabet, 2 for the extension table, 0 when it has no GSM form.
//   'A' => 1, '@' => 1, '{' => 2, U+20AC => 2, '`' => 0, U+00E7 => 0, U+001B => 0
int GsmSeptets(char32_t c);

// Code points of a UTF-8 text; a malformed sequence becomes U+FFFD.
//   "a\xE2\x82\xAC" => {U+0061, U+20AC};  "\xC3" => {U+FFFD}
std::u32string DecodeUtf8(std::string_view utf8);

SmsTextInfo CountSmsText(std::string_view utf8);

} // namespace gatewayd
