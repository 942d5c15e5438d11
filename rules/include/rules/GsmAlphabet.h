// The GSM 03.38 alphabet: which characters an SMS can carry in the 7-bit
// coding and what each costs. The SMS counter (SmsText.h) and the mail
// composer's test for header texts both ask here, so the two never differ.
//
// Pure functions; IsContainAnyNonGSMCharacter logs through the program's
// logger. Safe on any thread.
#pragma once

#include <string>

namespace AMX {
namespace Convert {

// Septets of one character in GSM 7-bit (GSM 03.38): 1 for the default
// alphabet, 2 for its extension table (sent behind the escape code), 0 for
// any other character. The escape code U+001B itself and the grave accent
// count 0: alone, the escape code would change the meaning of the septet
// after it.
//   GsmSeptets(U'a') => 1;  GsmSeptets(U'{') => 2;  GsmSeptets(U'\u00E7') => 0
int GsmSeptets(char32_t c);

// True when at least one character lies outside the GSM 7-bit default
// alphabet and its extension table; a character beyond the BMP is outside.
// Logs at TRACE what it found.
//   IsContainAnyNonGSMCharacter(L"Hello {world} \u20AC5") => false
//   IsContainAnyNonGSMCharacter(L"\u00C7a va")  => false (capital C cedilla is GSM)
//   IsContainAnyNonGSMCharacter(L"\u00E7a va")  => true
//   IsContainAnyNonGSMCharacter(L"a\tb") => true;  IsContainAnyNonGSMCharacter(L"") => false
bool IsContainAnyNonGSMCharacter(const std::wstring& text);

} // namespace Convert
} // namespace AMX
