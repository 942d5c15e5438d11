/*
 * Stores the settings as a Boost XML archive in UTF-8. Save writes ToXml's text to the data file,
 * and Load reads that file and hands its bytes to LoadXml. Both directions run through the one
 * serialize template, so its sequence of fields is the file layout, and credential fields pass
 * through SerializeCredential on the way. On load, the class version stored in the file decides
 * which later fields are read, and a version above classVersion is refused. Both ToXml and LoadXml
 * use the classic locale, so numbers keep the same form in both directions.
 */
#include "records/Settings.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "mlog/Log.h"
#include "platform/CredentialProtect.h"
#include "platform/Paths.h"
#include "text/Trim.h"

#include <vector>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <algorithm>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>

using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2UTF8;
using boost::serialization::make_nvp;

namespace {

// ToXml and LoadXml both use this name, so saving and loading agree on the element that wraps the
// settings.
const char* const rootElement = "settings";
const wchar_t* const loadError = L"Error occured while loading settings: ";
const wchar_t* const saveError = L"Error occured while saving settings: ";

// Credentials never reach the file in the clear; a plain value from an
// older file is taken as it is.
template <class Archive>
void SerializeCredential(Archive& ar, const char* name, std::wstring& value) {
  // if constexpr compiles only the branch for the archive's direction. Saving seals a local copy,
  // so the member keeps its plain value in memory.
  if constexpr (Archive::is_saving::value) {
    std::wstring sealed = AMX_Sendora::ProtectCredential(value);
    ar& make_nvp(name, sealed);
  } else {
    std::wstring stored;
    ar& make_nvp(name, stored);
    value = AMX_Sendora::UnprotectCredential(stored);
  }
}

// The input archive checks the closing root tag in its destructor, where a
// failure cannot be reported (it ends the process). Check it here instead
// and leave the stream failed, which makes the destructor skip its check.
void ConsumeArchiveEnd(std::wistream& stream) {
  // Takes every character left after the settings element, up to the end of the text.
  std::wstring rest{std::istreambuf_iterator<wchar_t>(stream), std::istreambuf_iterator<wchar_t>()};
  stream.setstate(std::ios::failbit);
  // Zero bytes after the root are the cipher's padding.
  auto blankOrZero = [](wchar_t c) {
    return c == L'\0' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
  };
  // Example: "\n</boost_serialization>\0\0" becomes exactly "</boost_serialization>" and passes. A
  // second settings element or any other trailing text throws.
  rest.erase(std::remove_if(rest.begin(), rest.end(), blankOrZero), rest.end());
  if (rest != L"</boost_serialization>")
    throw std::runtime_error("the archive does not end after the settings");
}

} // namespace

template <class Archive> void CSettings::serialize(Archive& ar, const unsigned int version) {
  // On load, version is the one stored in the file. Example: a file of version 3 when classVersion
  // is 2 throws here, and LoadXml logs and raises it as a load error.
  if (Archive::is_loading::value && version > classVersion)
    throw std::runtime_error("the file was written by a newer program (class version " +
                             std::to_string(version) + ", this program reads up to " +
                             std::to_string(classVersion) + ")");
  // The order is the file format: "mobile" before "installCode", then
  // what later versions added: "countryDomain" (1), "gatewayMailAddress" (2).
  ar& make_nvp("accountID", accountID_);
  ar& make_nvp("email", email_);
  ar& make_nvp("mobile", mobile_);
  SerializeCredential(ar, "installCode", installCode_);
  ar& make_nvp("proxyType", proxyType_);
  ar& make_nvp("proxyAddress", proxyAddress_);
  ar& make_nvp("proxyPort", proxyPort_);
  ar& make_nvp("proxyUser", proxyUser_);
  SerializeCredential(ar, "proxyPassword", proxyPassword_);
  ar& make_nvp("sendLump", sendLump_);
  ar& make_nvp("language", language_);
  ar& make_nvp("countryCode", countryCode_);
  ar& make_nvp("useSMTP", useSMTP_);
  ar& make_nvp("smtpAddress", smtpAddress_);
  ar& make_nvp("smtpPort", smtpPort_);
  ar& make_nvp("smtpUser", smtpUser_);
  SerializeCredential(ar, "smtpPassword", smtpPassword_);
  ar& make_nvp("smtpSecure", smtpSecure_);
  ar& make_nvp("name4email", name4email_);
  ar& make_nvp("signature", signature_);
  ar& make_nvp("showMainWindow", showMainWindow_);
  ar& make_nvp("fillCacheFromAddrBook", fillCacheFromAddrBook_);
  ar& make_nvp("printPreview", printPreview_);
  ar& make_nvp("defReplyToPhone", defReplyToPhone_);
  ar& make_nvp("defCCtoEmail", defCCtoEmail_);
  ar& make_nvp("defReqDeliveryReceipt", defReqDeliveryReceipt_);
  // Saving always writes both later fields. A version 0 file reads neither, and a version 1 file
  // reads countryDomain only; a field that is not read keeps its current value.
  if (Archive::is_saving::value || version >= 1)
    ar& make_nvp("countryDomain", countryDomain_);
  if (Archive::is_saving::value || version >= 2)
    ar& make_nvp("gatewayMailAddress", gatewayMailAddress_);
}

std::wstring CSettings::GatewayMailAddress(const std::wstring& standard) const {
  // An address of only blanks, such as "  ", trims to empty, so the standard address is returned.
  const std::wstring_view address = Text::Trim(gatewayMailAddress_);
  return address.empty() ? standard : std::wstring(address);
}

void CSettings::Load(const std::wstring& fileName) {
  MLOG_SCOPE(L"CSettings::Load");
  fileName_ = AMX_Sendora::DataFilePath(fileName);
  LOG_DEBUG(L"Called " << LV(fileName_));
  LoadXml(AMX::Utilites::LoadFile2String(fileName_, "<?xml version="));
}

void CSettings::Save() const {
  MLOG_SCOPE(L"CSettings::Save");
  LOG_DEBUG(L"Called " << LV(fileName_));
  // ToXml runs before the file is touched, so a failed serialization raises and leaves the old
  // file in place.
  AMX::Utilites::SaveString2File(ToXml(), fileName_);
}

std::string CSettings::ToXml() const {
  MLOG_SCOPE(L"CSettings::ToXml");
  // A user locale with digit grouping would write "8,080", which no
  // longer loads.
  std::wostringstream stream;
  stream.imbue(std::locale::classic());
  try {
    // The archive writes the closing root tag when it is destroyed.
    boost::archive::xml_woarchive ar(stream, boost::archive::no_codecvt);
    ar << make_nvp(rootElement, *this);
  } catch (const std::exception& e) {
    AMX_RAISE_LOGGED(saveError + UTF82Wide(e.what()), -1);
  } catch (const CAMXException& e) {
    AMX_RAISE_LOGGED(saveError + e.text(), -1);
  }
  // The stream is read only after the archive's scope has closed, so the text includes the closing
  // root tag.
  return Wide2UTF8(stream.str());
}

void CSettings::LoadXml(const std::string& utf8) {
  MLOG_SCOPE(L"CSettings::LoadXml");
  std::wistringstream stream(UTF82Wide(utf8));
  stream.imbue(std::locale::classic());
  try {
    boost::archive::xml_wiarchive ar(stream, boost::archive::no_codecvt);
    try {
      // Members are overwritten as they are read, so when a later field fails, the fields read
      // before it already hold the file's values.
      ar >> make_nvp(rootElement, *this);
      ConsumeArchiveEnd(stream);
    } catch (...) {
      // Any failure, including one from ConsumeArchiveEnd, marks the stream failed before the
      // archive is destroyed during unwinding.
      stream.setstate(std::ios::failbit);
      throw;
    }
  } catch (const std::exception& e) {
    AMX_RAISE_LOGGED(loadError + UTF82Wide(e.what()), -1);
  }
  // The credential fields are logged only as LOG_MASK, never as their values.
  LOG_DEBUG(
      L"Loaded " << LVN(L"APP_SET.accountID_", accountID_) << LVN(L"APP_SET.email_", email_)
                 << LVN(L"APP_SET.installCode_", LOG_MASK) << LVN(L"APP_SET.mobile_", mobile_)
                 << LVN(L"APP_SET.proxyType_", proxyType_)
                 << LVN(L"APP_SET.proxyAddress_", proxyAddress_)
                 << LVN(L"APP_SET.proxyPort_", proxyPort_) << LVN(L"APP_SET.proxyUser_", proxyUser_)
                 << LVN(L"APP_SET.proxyPassword_", LOG_MASK) << LVN(L"APP_SET.language_", language_)
                 << LVN(L"APP_SET.countryCode_", countryCode_) << LVN(L"APP_SET.useSMTP_", useSMTP_)
                 << LVN(L"APP_SET.smtpAddress_", smtpAddress_)
                 << LVN(L"APP_SET.smtpPort_", smtpPort_) << LVN(L"APP_SET.smtpUser_", smtpUser_)
                 << LVN(L"APP_SET.smtpPassword_", LOG_MASK)
                 << LVN(L"APP_SET.smtpSecure_", smtpSecure_)
                 << LVN(L"APP_SET.gatewayMailAddress_", gatewayMailAddress_));
}
