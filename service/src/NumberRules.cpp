/*
 * Judges a phone number in three steps. First the shape must be strict E.164, then libphonenumber
 * must parse it and accept it as a valid number, and finally its region must not be one of the
 * configured unserved regions. The result is Bad, NotServed or Ok.
 */
#include "gatewayd/NumberRules.h"

#include <phonenumbers/phonenumberutil.h>

namespace gatewayd {
namespace {

bool LooksLikeE164(std::string_view n) {
  // A "+" followed by 2 to 15 digits, the first of which is not 0. For example, "+4930123" passes,
  // while "+0123" and "4930123" fail.
  if (n.size() < 3 || n.size() > 16 || n[0] != '+' || n[1] == '0')
    return false;
  for (std::size_t i = 1; i < n.size(); ++i)
    if (n[i] < '0' || n[i] > '9')
      return false;
  return true;
}

} // namespace

CNumberRules::CNumberRules(std::set<std::string> notServedRegions)
    : notServed_(std::move(notServedRegions)) {}

NumberVerdict CNumberRules::Check(std::string_view number) const {
  using i18n::phonenumbers::PhoneNumber;
  using i18n::phonenumbers::PhoneNumberUtil;
  if (!LooksLikeE164(number))
    return NumberVerdict::Bad;
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  // "ZZ" gives no default region, so parsing relies only on the number's leading country code.
  if (util.Parse(std::string(number), "ZZ", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR ||
      !util.IsValidNumber(parsed))
    return NumberVerdict::Bad;
  std::string region;
  util.GetRegionCodeForNumber(parsed, &region);
  // "001" is libphonenumber's region of the non-geographic calling codes.
  if (region.empty() || region == "001" || region == "ZZ" || notServed_.count(region))
    return NumberVerdict::NotServed;
  return NumberVerdict::Ok;
}

} // namespace gatewayd
