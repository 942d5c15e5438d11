// Phone numbers as they leave the library (E.164, via libphonenumber) and
// the country list of AMX_GetCountryCodes. Safe on any thread.
#pragma once

#include "gateway/AMX_API.h"

#include <string>
#include <vector>

namespace AMX_Gateway {

// The calling code that a number without its own country is read in:
// callingCode when given, else the country of the user's own number when
// that is written internationally ("+61 400..." => "61"), else "".
std::string EffectiveCallingCode(const std::string& callingCode, const std::string& ownNumber);

// number as the user typed it => "+CCNNNN...". A number starting with "+"
// or "00" keeps its own country; any other is read as a number of the
// country with callingCode:
//
//   ("0151 1234 5678", "49")    => "+4915112345678"
//   ("00 61 400 123 456", "49") => "+61400123456"
//   ("(02) 9876-5432", "61")    => "+61298765432"
//   ("0400 123 456", "")        => false: no country to read it in
//   ("hello", "61")             => false
//
// A number that parses but is not assigned goes on in E.164: the service
// refuses it for that one message (2040), which does not stop a send.
// On failure why says what is wrong.
enum class NumberParse { Ok, Empty, NoCountry, NotANumber };
NumberParse ToE164(const std::string& number, const std::string& callingCode, std::string& e164,
                   std::string& why);

// Results of ToE164 and EffectiveCallingCode are kept for the life of the
// process (they depend on their arguments alone); this forgets them, as a
// freshly loaded library knows none.
void ForgetNumbers();

// libphonenumber's regions that have an ISO 3166 name, sorted by name;
// built on first use and kept for the life of the process. Empty, with
// why set, when the ISO 3166 list cannot be read.
const std::vector<AMX_CountryCode>& CountryCodes(std::string& why);

} // namespace AMX_Gateway
