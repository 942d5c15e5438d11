/*
 * Classifies a text against the gateway's SMS limits: too long to send at all, cut to the maximum
 * number of parts, or sent whole. When it will be cut, the kept characters are found by cutting a
 * UTF-32 copy of the text.
 */
#include "rules/SmsLength.h"

#include "rules/SmsText.h"

namespace AMX_Sendora {

int MaxSmsParts() {
  return AMX_Gateway::maxSmsParts;
}

int MaxSmsTextUnits() {
  return AMX_Gateway::maxTextUnits;
}

SmsLength JudgeSmsLength(const std::wstring& text) {
  const AMX_Gateway::SmsCount count = AMX_Gateway::CountSmsText(text);
  SmsLength length;
  length.characters = count.characters;
  length.parts = count.parts;
  if (count.tooLongToTake()) {
    length.fate = SmsLength::TooLongToSend;
  } else if (count.tooLong()) {
    length.fate = SmsLength::WillBeCut;
    const std::u32string whole(text.begin(), text.end());
    length.kept = AMX_Gateway::CutSmsText(whole, AMX_Gateway::maxSmsParts).size();
  } else {
    // Nothing is cut, so every counted character is kept.
    length.kept = static_cast<std::size_t>(count.characters);
  }
  return length;
}

} // namespace AMX_Sendora
