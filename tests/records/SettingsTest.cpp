// The settings record: defaults, the settings file (enciphered, sealed
// credentials, older and damaged archives) and what Apply hands to the
// gateway library.
#include "records/Settings.h"
#include "amx/AMXException.h"
#include "amx/AMX_FileUtilites.h"
#include "gateway/AMX_Internal.h"

#include "Failure.h"
#include "GatewayCallJournal.h"
#include "NamedCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using AMX_Gateway::ProxyMode;
using sendora_test::ReadFile;

namespace {

using sendora_test::operator<<;

// This start of the XML declaration is handed to LoadFile2String when the enciphered settings file
// is read back as text.
const std::string marker = "<?xml version=";

// Data and config folders (and so the credential key) live in a fresh
// temporary folder for each test process.
class TempHome : public ::testing::Environment {
public:
  // gtest runs a global environment's SetUp once, before any test, so every test sees HOME,
  // XDG_DATA_HOME and XDG_CONFIG_HOME inside one temporary folder. root_ is static so that tests
  // can build the paths they expect.
  void SetUp() override {
    dir_.emplace("sendora-settings");
    root_ = dir_->Path();
    home_.emplace("HOME", root_.c_str());
    data_.emplace("XDG_DATA_HOME", (root_ / "data").c_str());
    config_.emplace("XDG_CONFIG_HOME", (root_ / "config").c_str());
  }
  // The variables are restored in reverse order, and the temporary folder goes last.
  void TearDown() override {
    config_.reset();
    data_.reset();
    home_.reset();
    dir_.reset();
  }
  static fs::path root_;

private:
  std::optional<sendora_test::TempDir> dir_;
  std::optional<sendora_test::ScopedEnv> home_, data_, config_;
};
fs::path TempHome::root_;
::testing::Environment* const tempHome = ::testing::AddGlobalTestEnvironment(new TempHome);

// Fixture returns a test data file's bytes, and FixturePath returns its full path for Load.
std::string Fixture(const char* name) {
  return ReadFile(fs::path(SENDORA_TEST_DATA) / name);
}

std::wstring FixturePath(const char* name) {
  return (fs::path(SENDORA_TEST_DATA) / name).wstring();
}

// Every stored field differs from its default. The values include non-ASCII text, a character
// beyond the Basic Multilingual Plane, and XML special characters, so a round trip also tests
// escaping and encoding.
CSettings Customised() {
  CSettings s;
  s.accountID_ = L"J\u00FCrgen \U0001F600";
  s.email_ = L"j\u00FCrgen@example.org";
  s.installCode_ = L"install-secret-42";
  s.mobile_ = L"0400 123 456";
  s.proxyType_ = CSettings::ProxyManual;
  s.proxyAddress_ = L"proxy.example.org";
  s.proxyPort_ = 3128;
  s.proxyUser_ = L"proxy <user> & \"co\"";
  s.proxyPassword_ = L"proxy-secret-\u00E9";
  s.sendLump_ = false;
  s.language_ = 11;
  s.countryCode_ = 7;
  s.countryDomain_ = "ru";
  s.useSMTP_ = true;
  s.smtpAddress_ = L"smtp.example.org";
  s.smtpPort_ = 465;
  s.smtpUser_ = L"smtp-user";
  s.smtpPassword_ = L"smtp-secret";
  s.smtpSecure_ = CSettings::SMTPTLS;
  s.name4email_ = L"\u0418\u0432\u0430\u043D";
  s.signature_ = L"-- \n\u0418\u0432\u0430\u043D & <Co>";
  s.showMainWindow_ = true;
  s.fillCacheFromAddrBook_ = false;
  s.printPreview_ = false;
  s.defReplyToPhone_ = false;
  s.defCCtoEmail_ = true;
  s.defReqDeliveryReceipt_ = true;
  s.gatewayMailAddress_ = L"sms@gateway.example.org";
  return s;
}

// fileName_ and loggingEnabled_ are left out because the file does not store them. The round trip
// test shows loggingEnabled_ coming back false.
void ExpectSameStoredFields(const CSettings& a, const CSettings& b) {
  EXPECT_EQ(a.accountID_, b.accountID_);
  EXPECT_EQ(a.email_, b.email_);
  EXPECT_EQ(a.installCode_, b.installCode_);
  EXPECT_EQ(a.mobile_, b.mobile_);
  EXPECT_EQ(a.proxyType_, b.proxyType_);
  EXPECT_EQ(a.proxyAddress_, b.proxyAddress_);
  EXPECT_EQ(a.proxyPort_, b.proxyPort_);
  EXPECT_EQ(a.proxyUser_, b.proxyUser_);
  EXPECT_EQ(a.proxyPassword_, b.proxyPassword_);
  EXPECT_EQ(a.sendLump_, b.sendLump_);
  EXPECT_EQ(a.language_, b.language_);
  EXPECT_EQ(a.countryCode_, b.countryCode_);
  EXPECT_EQ(a.countryDomain_, b.countryDomain_);
  EXPECT_EQ(a.gatewayMailAddress_, b.gatewayMailAddress_);
  EXPECT_EQ(a.useSMTP_, b.useSMTP_);
  EXPECT_EQ(a.smtpAddress_, b.smtpAddress_);
  EXPECT_EQ(a.smtpPort_, b.smtpPort_);
  EXPECT_EQ(a.smtpUser_, b.smtpUser_);
  EXPECT_EQ(a.smtpPassword_, b.smtpPassword_);
  EXPECT_EQ(a.smtpSecure_, b.smtpSecure_);
  EXPECT_EQ(a.name4email_, b.name4email_);
  EXPECT_EQ(a.signature_, b.signature_);
  EXPECT_EQ(a.showMainWindow_, b.showMainWindow_);
  EXPECT_EQ(a.fillCacheFromAddrBook_, b.fillCacheFromAddrBook_);
  EXPECT_EQ(a.printPreview_, b.printPreview_);
  EXPECT_EQ(a.defReplyToPhone_, b.defReplyToPhone_);
  EXPECT_EQ(a.defCCtoEmail_, b.defCCtoEmail_);
  EXPECT_EQ(a.defReqDeliveryReceipt_, b.defReqDeliveryReceipt_);
}

// Input that loads returns "(loaded)", which fails the prefix check of the bad-input tests and
// shows in the message.
std::wstring LoadErrorOf(const std::string& text) {
  CSettings s;
  try {
    s.LoadXml(text);
  } catch (const CAMXException& e) {
    return e.text();
  }
  return L"(loaded)";
}

// Element names of the archive text in the order they open.
std::vector<std::string> ElementNames(const std::string& xml) {
  std::vector<std::string> names;
  const std::regex openTag("<([A-Za-z_][A-Za-z0-9_]*)[ >]");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), openTag);
       it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

TEST(Settings, DefaultsAreThoseOfAFirstRun) {
  const CSettings s;
  EXPECT_TRUE(s.fileName_.empty());
  EXPECT_TRUE(s.accountID_.empty() && s.email_.empty() && s.installCode_.empty() &&
              s.mobile_.empty());
  EXPECT_EQ(s.proxyType_, CSettings::ProxyDirect);
  EXPECT_TRUE(s.proxyAddress_.empty() && s.proxyUser_.empty() && s.proxyPassword_.empty());
  EXPECT_EQ(s.proxyPort_, 8080u);
  EXPECT_TRUE(s.sendLump_);
  EXPECT_EQ(s.language_, 1);
  EXPECT_EQ(s.countryCode_, 61);
  EXPECT_TRUE(s.countryDomain_.empty());
  EXPECT_FALSE(s.useSMTP_);
  // The mail intake that the run command starts on this computer.
  EXPECT_EQ(s.smtpAddress_, L"localhost");
  EXPECT_EQ(s.smtpPort_, 2525u);
  EXPECT_TRUE(s.smtpUser_.empty() && s.smtpPassword_.empty());
  EXPECT_TRUE(s.gatewayMailAddress_.empty());
  EXPECT_EQ(s.smtpSecure_, CSettings::SMTPPlain);
  EXPECT_TRUE(s.name4email_.empty() && s.signature_.empty());
  EXPECT_FALSE(s.showMainWindow_);
  EXPECT_TRUE(s.fillCacheFromAddrBook_);
  EXPECT_TRUE(s.printPreview_);
  EXPECT_TRUE(s.defReplyToPhone_);
  EXPECT_FALSE(s.defCCtoEmail_);
  EXPECT_FALSE(s.defReqDeliveryReceipt_);
  EXPECT_FALSE(s.loggingEnabled_);
}

// A bare file name is placed under XDG_DATA_HOME/sendora, and that folder is made even though the
// file does not exist. The path is kept for a later Save, and the defaults stay.
TEST(Settings, MissingFileKeepsDefaultsButRemembersThePath) {
  CSettings s;
  const CAMXException e = sendora_test::Failure([&] { s.Load(L"Settings.dat"); });
  EXPECT_EQ(e.text().rfind(L"Can't open file ", 0), 0u) << e.text();
  const fs::path expected = TempHome::root_ / "data" / "sendora" / "Settings.dat";
  EXPECT_EQ(s.fileName_, expected.wstring());
  EXPECT_TRUE(fs::is_directory(expected.parent_path()));
  EXPECT_EQ(s.countryCode_, 61);
}

TEST(Settings, RoundTripThroughTheEncipheredFile) {
  CSettings saved = Customised();
  saved.loggingEnabled_ = true;
  // No file yet: the load fails before reading and only sets the path.
  EXPECT_THROW(saved.Load(L"Settings.dat"), CAMXException);
  saved.Save();

  const std::string raw = ReadFile(fs::path(saved.fileName_));
  EXPECT_EQ(raw.find("boost_serialization"), std::string::npos) << "written in the clear";
  // The enciphered file is a whole number of 8-byte blocks.
  EXPECT_EQ(raw.size() % 8, 0u);

  CSettings loaded;
  loaded.Load(L"Settings.dat");
  ExpectSameStoredFields(saved, loaded);
  EXPECT_FALSE(loaded.loggingEnabled_);
}

TEST(Settings, CredentialsAreNeverInTheClear) {
  CSettings s = Customised();
  s.fileName_ = (TempHome::root_ / "creds.dat").wstring();
  s.Save();
  // Both the text deciphered from the file and the archive text are checked. The three secrets are
  // absent from both, while the SMTP user name stays readable.
  const std::string deciphered = AMX::Utilites::LoadFile2String(s.fileName_, marker);
  for (const std::string& text : {deciphered, s.ToXml()}) {
    EXPECT_EQ(text.find("install-secret-42"), std::string::npos);
    EXPECT_EQ(text.find("proxy-secret"), std::string::npos);
    EXPECT_EQ(text.find("smtp-secret"), std::string::npos);
    EXPECT_NE(text.find("<smtpUser>smtp-user</smtpUser>"), std::string::npos);
  }
}

TEST(Settings, ElementsAreWrittenInTheFileOrder) {
  const std::vector<std::string> expected = {"boost_serialization",
                                             "settings",
                                             "accountID",
                                             "email",
                                             "mobile",
                                             "installCode",
                                             "proxyType",
                                             "proxyAddress",
                                             "proxyPort",
                                             "proxyUser",
                                             "proxyPassword",
                                             "sendLump",
                                             "language",
                                             "countryCode",
                                             "useSMTP",
                                             "smtpAddress",
                                             "smtpPort",
                                             "smtpUser",
                                             "smtpPassword",
                                             "smtpSecure",
                                             "name4email",
                                             "signature",
                                             "showMainWindow",
                                             "fillCacheFromAddrBook",
                                             "printPreview",
                                             "defReplyToPhone",
                                             "defCCtoEmail",
                                             "defReqDeliveryReceipt",
                                             "countryDomain",
                                             "gatewayMailAddress"};
  const std::string xml = Customised().ToXml();
  EXPECT_EQ(ElementNames(xml), expected);
  EXPECT_NE(xml.find("<settings class_id=\"0\" tracking_level=\"0\" version=\"2\">"),
            std::string::npos);
  EXPECT_NE(xml.find("<gatewayMailAddress>sms@gateway.example.org</gatewayMailAddress>"),
            std::string::npos);
  EXPECT_NE(xml.find("<proxyPort>3128</proxyPort>"), std::string::npos);
  EXPECT_NE(xml.find("<sendLump>0</sendLump>"), std::string::npos);
  EXPECT_NE(xml.find("<countryDomain>ru</countryDomain>"), std::string::npos);
  // A character beyond the BMP is written as two three-byte surrogate forms.
  EXPECT_NE(xml.find("<accountID>J\xC3\xBCrgen \xED\xA0\xBD\xED\xB8\x80</accountID>"),
            std::string::npos);
}

// The values set before loading show which fields a version 0 file lacks: those fields keep what
// they had. A full path given to Load is kept as fileName_.
TEST(Settings, ClassVersionZeroFileLoadsAndIsWrittenAsTheCurrentVersion) {
  CSettings s;
  s.countryDomain_ = "nz";
  s.gatewayMailAddress_ = L"kept@example.org";
  s.Load(FixturePath("settings-v0.xml"));
  EXPECT_EQ(s.fileName_, FixturePath("settings-v0.xml"));
  EXPECT_EQ(s.accountID_, L"4711");
  EXPECT_EQ(s.email_, L"j\u00FCrgen@example.org");
  EXPECT_EQ(s.installCode_, L"OLD-PLAIN-CODE");
  EXPECT_EQ(s.proxyType_, CSettings::ProxyManual);
  EXPECT_EQ(s.proxyPort_, 3128u);
  EXPECT_EQ(s.proxyPassword_, L"old plain proxy");
  EXPECT_FALSE(s.sendLump_);
  EXPECT_EQ(s.language_, 2);
  EXPECT_EQ(s.countryCode_, 49);
  EXPECT_EQ(s.smtpPort_, 465u);
  EXPECT_EQ(s.smtpPassword_, L"old plain smtp");
  EXPECT_EQ(s.smtpSecure_, CSettings::SMTPTLS);
  EXPECT_EQ(s.name4email_, L"J\u00FCrgen M\u00FCller");
  EXPECT_EQ(s.signature_, L"-- \n<J\u00FCrgen> & Co");
  EXPECT_TRUE(s.defReqDeliveryReceipt_);
  EXPECT_EQ(s.countryDomain_, "nz") << "version 0 has no countryDomain";
  EXPECT_EQ(s.gatewayMailAddress_, L"kept@example.org") << "version 0 has no gatewayMailAddress";

  // Writing back uses class version 2. The old plain passwords are sealed then, so none of their
  // text is left in the archive.
  const std::string xml = s.ToXml();
  EXPECT_NE(xml.find("version=\"2\">"), std::string::npos);
  EXPECT_EQ(ElementNames(xml).back(), "gatewayMailAddress");
  EXPECT_EQ(xml.find("old plain"), std::string::npos);
}

TEST(Settings, PlainXmlFileLoadsAsItIs) {
  CSettings s;
  s.Load(FixturePath("settings-v1-plain.xml"));
  EXPECT_EQ(s.accountID_, L"5150");
  EXPECT_EQ(s.installCode_, L"PLAIN-CODE-5150");
  EXPECT_EQ(s.proxyType_, CSettings::ProxySystem);
  EXPECT_EQ(s.smtpPassword_, L"plain-smtp-5150");
  EXPECT_EQ(s.countryDomain_, "au");
  EXPECT_TRUE(s.gatewayMailAddress_.empty()) << "version 1 has no gatewayMailAddress";
}

TEST(Settings, GatewayMailAddressFallsBackToTheDefault) {
  CSettings s;
  EXPECT_EQ(s.GatewayMailAddress(L"sms@localhost"), L"sms@localhost");
  s.gatewayMailAddress_ = L" \t";
  EXPECT_EQ(s.GatewayMailAddress(L"sms@localhost"), L"sms@localhost");
  s.gatewayMailAddress_ = L" sms@gw.example.org\n";
  EXPECT_EQ(s.GatewayMailAddress(L"sms@localhost"), L"sms@gw.example.org");
}

// A user locale with digit grouping must not leak into the file.
struct GroupingPunct : std::numpunct<wchar_t> {
  wchar_t do_thousands_sep() const override { return L'.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(Settings, DigitGroupingOfTheUserLocaleStaysOut) {
  // std::locale::global returns the locale it replaces, so it can be put back after the round
  // trip.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
  CSettings s = Customised();
  s.proxyPort_ = 8080;
  s.countryCode_ = 1234;
  const std::string xml = s.ToXml();
  CSettings loaded;
  loaded.LoadXml(xml);
  std::locale::global(previous);
  EXPECT_NE(xml.find("<proxyPort>8080</proxyPort>"), std::string::npos);
  // 1234 would have become "1.234" if the grouping had reached the file.
  EXPECT_EQ(loaded.countryCode_, 1234);
}

struct BadInput {
  const char* name;
  std::string text;
  const wchar_t* reasonPart; // nullptr: any reason
};

std::string ValidText() {
  return Customised().ToXml();
}

// extra counts past the start of what. CutBefore(valid, "<smtpPort>", 12) keeps the 10-character
// tag and the first two digits of 465, cutting inside the value.
std::string CutBefore(const std::string& text, const std::string& what, size_t extra = 0) {
  return text.substr(0, text.find(what) + extra);
}

std::vector<BadInput> BadInputs() {
  const std::string valid = ValidText();
  std::vector<BadInput> cases = {
      {"Empty", "", nullptr},
      {"Malformed", Fixture("settings-malformed.xml"), nullptr},
      {"WrongElementName", Fixture("settings-wrong-element.xml"), nullptr},
      {"FutureClassVersion", Fixture("settings-future-version.xml"),
       L"newer program (class version 3"},
      {"GroupedDigits", Fixture("settings-grouped-port.xml"), nullptr},
      {"NotXml", "Settings: accountID=4711\n", nullptr},
      {"TruncatedInHeader", valid.substr(0, 60), nullptr},
      {"TruncatedInValue", CutBefore(valid, "<smtpPort>", 12), nullptr},
      {"TruncatedBeforeSettingsEnd", CutBefore(valid, "</settings>"), nullptr},
      {"TruncatedBeforeRootEnd", CutBefore(valid, "</boost_serialization>"), L"does not end"},
      {"TruncatedInRootEnd", CutBefore(valid, "</boost_serialization>", 5), L"does not end"},
      {"JunkAfterRoot", valid + "<more/>", L"does not end"},
      {"NegativePort", std::regex_replace(valid, std::regex("<smtpPort>465"), "<smtpPort>-x"),
       nullptr},
      {"BoolAsWord", std::regex_replace(valid, std::regex("<sendLump>0"), "<sendLump>false"),
       nullptr},
  };
  // A fixed seed gives the same eight cases on every run. The first four are 1 to 700 random
  // bytes; the last four put the same kind of bytes after the first 200 to 599 characters of a
  // valid archive.
  std::mt19937 random(20240613);
  for (int i = 0; i < 8; ++i) {
    std::string bytes(1 + random() % 700, '\0');
    for (char& c : bytes)
      c = static_cast<char>(random());
    cases.push_back({i < 4 ? "RandomBytes" : "ValidHeadRandomTail",
                     i < 4 ? bytes : valid.substr(0, 200 + random() % 400) + bytes, nullptr});
  }
  return cases;
}

class SettingsBadInput : public ::testing::TestWithParam<BadInput> {};

// Every refused input throws an error whose text starts with the prefix and goes on with a reason.
// reasonPart, where set, must appear in that reason.
TEST_P(SettingsBadInput, IsRefusedWithTheLoadErrorText) {
  const std::wstring text = LoadErrorOf(GetParam().text);
  const std::wstring prefix = L"Error occured while loading settings: ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << std::string(text.begin(), text.end());
  EXPECT_GT(text.size(), prefix.size()) << "no reason given";
  if (GetParam().reasonPart) {
    EXPECT_NE(text.find(GetParam().reasonPart), std::wstring::npos)
        << std::string(text.begin(), text.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, SettingsBadInput, ::testing::ValuesIn(BadInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                           // Names such as RandomBytes occur more than once, so the index is added
                           // to keep every test name unique.
                           return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

TEST(Settings, FieldsReadBeforeTheDamageKeepTheirNewValues) {
  CSettings s;
  // LoadXml sets each field as it reads it, so a failure part way leaves a mix of old and new
  // values.
  EXPECT_THROW(s.LoadXml(Fixture("settings-wrong-element.xml")), CAMXException);
  EXPECT_EQ(s.accountID_, L"5150");
  // The damaged element comes before mobile, so mobile keeps its default empty value.
  EXPECT_EQ(s.mobile_, L"") << "read after the damaged element";
}

TEST(Settings, SaveToAFolderThatCannotBeMadeFails) {
  CSettings s;
  // Two missing folders lie between the temporary folder and the file, and Save fails with the
  // creation error rather than making them.
  s.fileName_ = (TempHome::root_ / "no-such-folder" / "deeper" / "Settings.dat").wstring();
  const CAMXException e = sendora_test::Failure([&] { s.Save(); });
  EXPECT_EQ(e.text().rfind(L"Can't create file ", 0), 0u);
}

TEST(Settings, CredentialThatCannotBeSealedFailsTheSave) {
  const fs::path blocker = TempHome::root_ / "config-is-a-file";
  std::ofstream(blocker) << "x";
  // With XDG_CONFIG_HOME pointing at an ordinary file, nothing can be made under it. Sealing the
  // password in ToXml then fails, and the error is reported as a save error. The variable is set
  // back for the later tests.
  setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  CSettings s;
  s.smtpPassword_ = L"must-not-be-stored-plain";
  const CAMXException e = sendora_test::Failure([&] { s.ToXml(); });
  EXPECT_EQ(e.text().rfind(L"Error occured while saving settings: ", 0), 0u);
  setenv("XDG_CONFIG_HOME", (TempHome::root_ / "config").c_str(), 1);
}

// ---- Apply ---------------------------------------------------------------

class SettingsApply : public ::testing::Test {
protected:
  // The gateway configuration is shared by the whole process. Resetting it before and after each
  // test keeps one test's values out of another's.
  void SetUp() override { AMX_Internal::ResetConfig(); }
  void TearDown() override { AMX_Internal::ResetConfig(); }

  sendora_test::GatewayCallJournal journal_;
};

TEST_F(SettingsApply, HandsEverythingOverInItsOrder) {
  CSettings s = Customised();
  s.Apply();
  const auto config = AMX_Internal::GetConfigSnapshot();
  // The journal records each gateway call in the order Apply made it.
  EXPECT_EQ(journal_.calls(),
            (std::vector<std::string>{"AMX_SetLanguage", "AMX_SetAccountID", "AMX_SetEmailAddress",
                                      "AMX_SetInstallationCode", "AMX_SetTimeouts",
                                      "AMX_SetMobileNumber", "AMX_SetProxyDetails"}));
  EXPECT_EQ(config.language, 11);
  // Each UTF-16 unit encoded on its own.
  EXPECT_EQ(config.accountID, "J\xC3\xBCrgen \xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(config.email, "j\xC3\xBCrgen@example.org");
  EXPECT_EQ(config.installCode, "install-secret-42");
  // The timeouts are not settings: Apply passes 5000 and 30000 milliseconds whatever the record
  // holds.
  EXPECT_EQ(config.transport.connectTimeoutMs, 5000u);
  EXPECT_EQ(config.transport.totalTimeoutMs, 30000u);
  // The spaces of "0400 123 456" are removed before the number is passed on, and countryCode_ 7
  // becomes the calling code "7".
  EXPECT_EQ(config.mobileNumber, "0400123456");
  EXPECT_EQ(config.callingCode, "7");
  EXPECT_EQ(config.transport.proxyMode, ProxyMode::Manual);
  EXPECT_EQ(config.transport.proxyHost, "proxy.example.org");
  EXPECT_EQ(config.transport.proxyPort, 3128);
  EXPECT_EQ(config.transport.proxyUser, "proxy <user> & \"co\"");
  EXPECT_EQ(config.transport.proxyPassword, "proxy-secret-\xC3\xA9");
}

TEST_F(SettingsApply, CountryCodeBecomesDecimalTextOrNothing) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, ""}, {61, "61"}, {1, "1"}, {1234, "1234"}};
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
  for (const auto& c : cases) {
    CSettings s;
    s.countryCode_ = c.first;
    s.Apply();
    EXPECT_EQ(AMX_Internal::GetConfigSnapshot().callingCode, c.second) << c.first;
  }
  std::locale::global(previous);
}

// called tells whether Apply calls AMX_SetProxyDetails itself. mode, host and port are what the
// gateway holds afterwards.
struct ProxyCase {
  const char* name;
  int32_t type;
  bool called;
  ProxyMode mode;
  std::string host;
  int port;
};

class SettingsApplyProxy : public ::testing::TestWithParam<ProxyCase> {
protected:
  void SetUp() override { AMX_Internal::ResetConfig(); }
  void TearDown() override { AMX_Internal::ResetConfig(); }

  sendora_test::GatewayCallJournal journal_;
};

TEST_P(SettingsApplyProxy, ProxyTypeChoosesTheCall) {
  CSettings s = Customised(); // manual fields filled in
  s.proxyType_ = static_cast<CSettings::ProxyType>(GetParam().type);
  // This earlier call puts one AMX_SetProxyDetails in the journal, so a type Apply acts on makes
  // two. An unknown type makes one, and the earlier proxy stays in force.
  AMX_SetProxyDetails("earlier.example.org", 1080, "old", "old");
  s.Apply();
  const auto config = AMX_Internal::GetConfigSnapshot();
  const std::vector<std::string> calls = journal_.calls();
  const long proxyCalls = std::count(calls.begin(), calls.end(), "AMX_SetProxyDetails");
  EXPECT_EQ(proxyCalls, GetParam().called ? 2 : 1);
  EXPECT_EQ(config.transport.proxyMode, GetParam().mode);
  EXPECT_EQ(config.transport.proxyHost, GetParam().host);
  EXPECT_EQ(config.transport.proxyPort, GetParam().port);
  // A system proxy drops the manual user and password even though Customised filled them in.
  if (GetParam().type == CSettings::ProxySystem) {
    EXPECT_EQ(config.transport.proxyUser, "");
    EXPECT_EQ(config.transport.proxyPassword, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, SettingsApplyProxy,
    ::testing::Values(ProxyCase{"DirectDropsTheProxy", 0, true, ProxyMode::None, "", 0},
                      ProxyCase{"SystemIgnoresManualFields", 1, true, ProxyMode::System, "", 0},
                      ProxyCase{"Manual", 2, true, ProxyMode::Manual, "proxy.example.org", 3128},
                      ProxyCase{"UnknownMakesNoCall", 3, false, ProxyMode::Manual,
                                "earlier.example.org", 1080},
                      ProxyCase{"NegativeMakesNoCall", -1, false, ProxyMode::Manual,
                                "earlier.example.org", 1080}),
    sendora_test::CaseName());

} // namespace
