// The user's settings and their file, Settings.dat in the data folder.
//
// The file is a Boost XML archive (root "settings", class version 2),
// written enciphered and read plain or enciphered. The installation code
// and the two passwords are stored sealed with the per-user credential
// protection; an older file's plain value is taken as it is. Files of
// class versions 0 and 1 load: version 1 added "countryDomain", version 2
// "gatewayMailAddress" (both last, in that order).
//
// The SMTP defaults and the empty gateway mail address (the resources'
// default) reach the mail intake that the run command starts on this
// computer.
//
//   CSettings s;  s.Load(L"Settings.dat");   // $XDG_DATA_HOME/sendora/Settings.dat
//   s.accountID_ = L"4711";  s.Save();       // same file again
//   s.Apply();                               // hands account, number, proxy to the gateway
//
// Loading reads the fields in place: when an archive turns out damaged
// half-way, the fields read before the damage keep their new values.
// GUI thread only.
#pragma once

#include "gateway/AMX_LanguageID.h"

#include <cstdint>
#include <string>
#include <vector>

#include <boost/serialization/version.hpp>

namespace boost {
namespace serialization {
class access;
}
} // namespace boost

class CSettings {
public:
  enum ProxyType : int32_t {
    ProxyDirect = 0,
    ProxySystem = 1, // the system proxy environment
    ProxyManual = 2,
  };

  // Any other stored value behaves as SMTPPlain.
  enum SMTPSecurity : int32_t {
    SMTPPlain = 0,
    SMTPTLS = 1,      // TLS from the start of the connection
    SMTPStartTls = 2, // plain connection upgraded with STARTTLS after EHLO
  };

  // The highest class version this program reads and the one it writes.
  static const unsigned int classVersion = 2;

  // fileName is resolved in the data folder (created when missing); an
  // absolute path is used as given. Raises CAMXException "Can't open file
  // ..." or "Error occured while loading settings: <reason>".
  void Load(const std::wstring& fileName);

  // Writes the archive enciphered to the file of the last Load. Raises
  // CAMXException "Error occured while saving settings: <reason>" or the
  // file helper's "Can't create file ...".
  void Save() const;

  // A value the gateway library refused: the setting's name as in the
  // file ("email", "mobile", "proxyAddress", ...) and the library's reason.
  struct RefusedValue {
    std::wstring setting;
    std::wstring reason;
  };

  // Hands the settings to the gateway library: language, account ID,
  // e-mail, installation code, time-outs, mobile number, proxy. Raises
  // nothing; a value the library refuses is logged and returned, and the
  // library holds no value for it (not the one before) until it is fixed.
  // Defined in target records_apply, the one part of the settings that
  // needs the gateway library: the stores and the data tool link without it.
  std::vector<RefusedValue> Apply() const;

  // Where SMS go by mail: gatewayMailAddress_ with blanks trimmed, or the
  // given default (the resource "gatewayMailAddress") when that is empty.
  //   gatewayMailAddress_ L"" => standard;  L" sms@gw.org " => L"sms@gw.org"
  std::wstring GatewayMailAddress(const std::wstring& standard) const;

  // The plain archive text (UTF-8), credentials sealed as in the file.
  std::string ToXml() const;

  // Reads a plain archive text (UTF-8) over the current values. Raises
  // CAMXException "Error occured while loading settings: <reason>".
  void LoadXml(const std::string& utf8);

  std::wstring fileName_;
  std::wstring accountID_;
  std::wstring email_;
  std::wstring installCode_;
  std::wstring mobile_;
  ProxyType proxyType_ = ProxyDirect;
  std::wstring proxyAddress_;
  uint32_t proxyPort_ = 8080;
  std::wstring proxyUser_;
  std::wstring proxyPassword_;
  bool sendLump_ = true;
  AMX_LanguageID language_ = 1;
  int32_t countryCode_ = 61;
  std::string countryDomain_;
  bool useSMTP_ = false;
  std::wstring smtpAddress_ = L"localhost";
  uint32_t smtpPort_ = 2525;
  std::wstring smtpUser_;
  std::wstring smtpPassword_;
  SMTPSecurity smtpSecure_ = SMTPPlain;
  std::wstring name4email_;
  std::wstring signature_;
  bool showMainWindow_ = false;
  bool fillCacheFromAddrBook_ = true;
  bool printPreview_ = true;
  bool defReplyToPhone_ = true;
  bool defCCtoEmail_ = false;
  bool defReqDeliveryReceipt_ = false;
  bool loggingEnabled_ = false; // switched on for this run only, never stored
  // The SMS-by-mail gateway's address as the user set it; empty follows the
  // program's default, so a new release can move it.
  std::wstring gatewayMailAddress_;

private:
  friend class boost::serialization::access;

  template <class Archive> void serialize(Archive& ar, const unsigned int version);
};

BOOST_CLASS_VERSION(CSettings, CSettings::classVersion)
