// What the service will do with a message's text, as the message window's
// counter tells it: deliver it whole, cut it to its most parts (the end is
// dropped), or refuse it as too long to take at all. The counting and both
// limits are the gateway's (SmsText.h, which the library and the service
// count with); this only puts them side by side. A plain function without
// state.
//
//   JudgeSmsLength(L"Hello")        => Fits, 5 characters, 1 part, kept 5
//   JudgeSmsLength(918 x L"a")      => Fits, 6 parts
//   JudgeSmsLength(919 x L"a")      => WillBeCut, 7 parts, kept 918
//   JudgeSmsLength(1000 x L"a")     => WillBeCut, 7 parts, kept 918
//   JudgeSmsLength(1001 x L"a")     => TooLongToSend (limit 1000)
//   JudgeSmsLength(L"")             => Fits, 0 characters, 0 parts
#pragma once

#include <cstddef>
#include <string>

namespace AMX_Sendora {

struct SmsLength {
  enum Fate { Fits, WillBeCut, TooLongToSend };
  Fate fate = Fits;
  int characters = 0; // code points, as the user sees them
  int parts = 0;      // SMS parts of the whole text
  // Characters from the start that are delivered: all of them unless the
  // text is cut; none when it is refused.
  std::size_t kept = 0;
};

// The most parts the service delivers of one text, and the longest text it
// takes, in UTF-16 units (a character beyond the Basic Multilingual Plane,
// an emoji for one, counts two).
int MaxSmsParts();
int MaxSmsTextUnits();

SmsLength JudgeSmsLength(const std::wstring& text);

} // namespace AMX_Sendora
