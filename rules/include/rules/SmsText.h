// How an SMS text is counted: the alphabet it is sent in (GsmAlphabet.h),
// the characters a user sees, and the parts it takes. The gateway library,
// the service and the message window's counter all count with this very
// code, so they never disagree about a text.
//
// GSM 03.38: when every character is in the 7-bit default alphabet or its
// extension table, a text of up to 160 septets is one part and a longer one
// takes parts of 153 septets; an extension character (^ { } \ [ ~ ] | €
// and form feed) costs two septets and is never split across parts.
// Otherwise the text goes as UCS-2: 70 units in one part, 67 per part of a
// longer one; a character beyond the BMP costs two units and is never split.
//
// The character count is the number of Unicode code points: what a user
// sees as characters (an emoji is one, CR LF is two).
//
//   CountSmsText(L"Hello")            => gsm, 5 chars, 5 units, 1 part
//   CountSmsText(L"{x}")              => gsm, 3 chars, 5 units, 1 part
//   CountSmsText(L"Ça va")            => gsm (capital C cedilla is GSM)
//   CountSmsText(L"ça va")            => ucs2 (small c cedilla is not)
//   CountSmsText(L"\U0001F600")       => ucs2, 1 char, 2 units, 1 part
//   CountSmsText(160 x L"a")          => 1 part;  161 x L"a" => 2 parts
//   CountSmsText(L"")                 => gsm, 0 chars, 0 parts
//
// Pure functions, safe on any thread.
#pragma once

#include <string>

namespace AMX_Gateway {

// Most parts the service delivers; it cuts a longer text to this many.
const int maxSmsParts = 6;

// The longest text the service takes at all, in UTF-16 units (a character
// beyond the BMP counts two). It keeps a batch of 500 such texts, escaped
// to ASCII, inside the service's request limit.
const int maxTextUnits = 1000;

struct SmsCount {
  bool gsm = true;    // false: UCS-2
  int characters = 0; // code points
  int units = 0;      // septets (GSM) or UTF-16 units (UCS-2)
  int utf16 = 0;      // UTF-16 units, whatever the coding
  int parts = 0;      // 0 for the empty text
  bool tooLong() const { return parts > maxSmsParts; }
  bool tooLongToTake() const { return utf16 > maxTextUnits; }
};

SmsCount CountSmsText(const std::u32string& text);
SmsCount CountSmsText(const std::wstring& text);

// For UTF-8 as the program hands it over: a character beyond the BMP may
// come as standard four-byte UTF-8 or as two three-byte surrogates; both
// count as the one character.
SmsCount CountSmsTextUtf8(const std::string& text);

// The longest start of text that takes at most maxParts parts: what the
// service delivers of a longer text. It ends between whole characters, so
// an extension character's escape pair or a surrogate pair is never split.
//
//   CutSmsText(918 x U"a" + U"b", 6)   => 918 x U"a"  (6 x 153 septets)
//   CutSmsText(917 x U"a" + U"{", 6)   => 917 x U"a"  (the { needs two)
//   CutSmsText(U"short", 6)            => U"short"
std::u32string CutSmsText(const std::u32string& text, int maxParts);

// The same for UTF-8 in either form; the result is standard UTF-8.
std::string CutSmsTextUtf8(const std::string& text, int maxParts);

} // namespace AMX_Gateway
