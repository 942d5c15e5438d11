// CSettings::Apply: the settings handed to the gateway library. Apart from
// the rest of the settings so that what reads and writes the data files
// links no network code.
#include "records/Settings.h"

#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "gateway/ServerList.h"
#include "mlog/Log.h"

#include <string>
#include <vector>

using AMX::Convert::Wide2UTF8;

namespace {

void CheckAccepted(bool accepted, const wchar_t* setting,
                   std::vector<CSettings::RefusedValue>& refused) {
  if (accepted)
    return;
  refused.push_back({setting, AMX_Sendora::LibraryErrorText()});
  LOG_ERROR(L"The gateway refused a value " << LV(setting) << LVN(L"err", AMX_GetLastErrorCode())
                                            << LVN(L"reason", refused.back().reason));
}

} // namespace

std::vector<CSettings::RefusedValue> CSettings::Apply() const {
  MLOG_SCOPE(L"CSettings::Apply");
  LOG_DEBUG(L"Called");
  std::vector<RefusedValue> refused;
  AMX_SetLanguage(language_);
  CheckAccepted(AMX_SetAccountID(Wide2UTF8(accountID_).c_str()), L"accountID", refused);
  CheckAccepted(AMX_SetEmailAddress(Wide2UTF8(email_).c_str()), L"email", refused);
  CheckAccepted(AMX_SetInstallationCode(Wide2UTF8(installCode_).c_str()), L"installCode", refused);
  AMX_SetTimeouts(5000, 30000);
  // std::to_string: no digit grouping whatever the user's locale.
  const std::string country = countryCode_ <= 0 ? std::string() : std::to_string(countryCode_);
  CheckAccepted(AMX_SetMobileNumber(Wide2UTF8(mobile_).c_str(), country.c_str()), L"mobile",
                refused);
  switch (proxyType_) {
  case ProxyDirect:
    // The library keeps a proxy for the whole run; a switch back to the
    // direct connection has to drop it.
    AMX_SetProxyDetails("", 0, "", "");
    break;
  case ProxySystem: AMX_SetProxyDetails("IE", 8080, "", ""); break;
  case ProxyManual:
    AMX_SetProxyDetails(Wide2UTF8(proxyAddress_).c_str(), static_cast<int>(proxyPort_),
                        Wide2UTF8(proxyUser_).c_str(), Wide2UTF8(proxyPassword_).c_str());
    CheckAccepted(AMX_GetLastErrorCode() == AMX_ERR_None, L"proxyAddress", refused);
    break;
  default: LOG_ERROR(L"Internal error - unsupported proxy type " << LV(proxyType_)); break;
  }
  return refused;
}
