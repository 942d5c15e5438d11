// The program's rule for recipient numbers (the GSM alphabet and the SMS
// counting are beside it: GsmAlphabet.h, SmsText.h). A plain function
// without state that logs through the program's logger (mlog/Log.h).
#pragma once

#include <string>

namespace AMX_Sendora {

// Whether a recipient's number is worth sending to. The number is cleaned
// for this test only (everything but "+" and digits removed, a leading
// "00" read as "+"); it must then be at least 7 digits, after a "+" if any,
// with no "+" elsewhere:
//
//   L"+49 151 123 456 7" => true (clean "+491511234567")
//   L"0049 151 123 456 7" => true (same clean number)
//   L"123456" => false ("Too short")      L"1234567" => true
//   L"+123456" => false                   L"12+3456789" => false
//   L"abc" => false ("Is empty")          L"(02) 9876-5432" => true
bool IsLookLikeMobileNumber(const std::wstring& text);

} // namespace AMX_Sendora
