// Which destination numbers the service takes. A number must be written in
// E.164 ("+" and 2 to 15 digits, no blanks) and be valid for its country
// according to libphonenumber; numbers without a country of their own
// (international freephone, satellite and other non-geographic codes) and
// those of regions on the not-served list are valid but not served.
//
//   "+4915112345678" => Ok        "+49 151 12345678" => Bad
//   "+491"           => Bad       "+80012345678"     => NotServed
//   with notServed {"AU"}: "+61400123456" => NotServed
//
// Safe on any thread (libphonenumber's instance is shared and read-only).
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace gatewayd {

enum class NumberVerdict { Ok, Bad, NotServed };

class CNumberRules {
public:
  explicit CNumberRules(std::set<std::string> notServedRegions = {});
  NumberVerdict Check(std::string_view number) const;

private:
  std::set<std::string> notServed_;
};

} // namespace gatewayd
