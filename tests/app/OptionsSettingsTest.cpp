// The settings pages of the options window in-process on the private
// display: every control against its setting in both directions, the
// language message, the country list, the proxy and logging fields, what OK
// does when the file cannot be written or the gateway library refuses a
// value, the About page, and that every page fits the window in every
// interface language.
#include "AppTestHome.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "app/Sendora.h"
#include "mlog/Log.h"
#include "platform/Autostart.h"
#include "ui/AccountManagementDlg.h"
#include "ui/OptionsDlg.h"

#include "GuiWait.h"
#include "NamedCases.h"
#include "Screenshot.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <set>

namespace fs = std::filesystem;
using AMX::Convert::UTF82Wide;

namespace {

using sendora_test::operator<<;

// Fixture for every test here. SetUpTestSuite picks a private home once. SetUp then clears the
// settings file and the autostart folder and resets the settings in memory, so what one test
// stores never reaches the next. Tests change app_.Settings() before the first Options() call,
// because the window loads the settings when it is built.
class OptionsSettingsTest : public testing::Test {
protected:
  // home_ must be set before any SetUp, since DataFolder() and the autostart paths are all built
  // from it.
  static void SetUpTestSuite() { home_ = UseAppTestHome("sendora-settings"); }

  void SetUp() override {
    // remove_all rather than remove, because AFailedWriteIsShownAndNothingIsApplied leaves a
    // folder at the settings file's path.
    fs::create_directories(DataFolder());
    fs::remove_all(DataFolder() / "Settings.dat");
    fs::remove_all(fs::path(home_) / "config" / "autostart");
    // Settings are reset before the file name is set, so OK writes into the private data folder
    // that Stored() reads back.
    app_.Settings() = CSettings();
    app_.Settings().fileName_ = (DataFolder() / "Settings.dat").wstring();
    // Language 1 is the interface language every test starts in; the language tests compare
    // against it.
    app_.Resources().SetLanguage(1);
  }

  // Closes a window a test left open and clears the app's pointer, so the next test's Options()
  // builds a new window over that test's own settings.
  void TearDown() override {
    if (app_.optionsDialog_)
      app_.optionsDialog_->CloseForExit();
    app_.optionsDialog_ = nullptr;
    app_.Resources().SetLanguage(1);
    // Lets pending window events run before the next test starts.
    wxYield();
  }

  static fs::path DataFolder() { return fs::path(home_) / "data" / "sendora"; }

  // The options window over the settings as they are now.
  COptionsDialog& Options() {
    // The window is built lazily and kept, so repeated calls in one test return the same window,
    // with edits still in place.
    if (!app_.optionsDialog_)
      app_.CreateOptionsWindow();
    return *app_.optionsDialog_;
  }

  static void PressOK(COptionsDialog& options) {
    // Sends the button event straight to the OK button, so the OK handler runs synchronously, with
    // no real click. Any message box it opens must be answered through wxTEST_DIALOG.
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(options.okButton_);
    options.okButton_->ProcessWindowEvent(click);
  }

  // SetValue alone raises no event in wxWidgets. The event is sent as well so that handlers which
  // enable or disable fields run, as they would on a click.
  static void Choose(wxRadioButton* radio) {
    radio->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
    event.SetEventObject(radio);
    event.SetInt(1);
    radio->ProcessWindowEvent(event);
  }

  // Same as Choose for check boxes; SetInt carries the new state, as a real click's event does.
  static void Tick(wxCheckBox* box, bool on) {
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->ProcessWindowEvent(event);
  }

  // What the file holds now.
  static CSettings Stored() {
    // A fresh object loaded from the file shows what OK wrote, apart from what is held in memory.
    CSettings stored;
    stored.Load((DataFolder() / "Settings.dat").wstring());
    return stored;
  }

  // Looks up a text in a given language, whatever the interface language is. This lets the
  // language test build the expected message in both languages.
  std::wstring Text(const std::wstring& key, AMX_LanguageID language) const {
    return app_.Resources().GetString(key, L"", language);
  }

  SendoraApp& app_ = wxGetApp();
  static inline std::string home_;
};

// Answers a message box after checking its text.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog> {
public:
  // Used with wxTEST_DIALOG: when the code under test shows a wxMessageDialog modally, OnInvoked
  // runs check_ on it and returns answer_, as if the user had pressed that button. The default
  // answer is wxID_OK.
  explicit ExpectMessage(std::function<void(wxMessageDialog*)> check, int answer = wxID_OK)
      : check_(std::move(check)), answer_(answer) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    check_(dialog);
    return answer_;
  }

private:
  std::function<void(wxMessageDialog*)> check_;
  int answer_;
};

// A port field's text and the number it should yield.
struct PortCase {
  const wchar_t* text;
  uint32_t value;
};

// Lets gtest print a failing case readably; the wide text is converted to UTF-8 for the stream.
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << '"' << AMX::Convert::Wide2UTF8(c.text) << "\" => " << c.value;
}

class PortValueTest : public testing::TestWithParam<PortCase> {};

// Only leading decimal digits count. "12ab" stops at 'a' and gives 12. " 25" and "-1" give 0,
// since their first character is no digit. "0080" gives 80. "99999999999" exceeds uint32_t and
// yields 4294967295, its largest value.
TEST_P(PortValueTest, TakesTheLeadingDigits) {
  EXPECT_EQ(AMX_Sendora::PortValue(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortValueTest,
                         testing::Values(PortCase{L"465", 465}, PortCase{L"", 0},
                                         PortCase{L"12ab", 12}, PortCase{L" 25", 0},
                                         PortCase{L"-1", 0}, PortCase{L"0080", 80},
                                         PortCase{L"99999999999", 4294967295u}));

// Language 1 is shown by its name alone; the others add the English name in parentheses. The
// language test finds its list entry through this text.
TEST(LanguageEntryText, NamesEnglishAloneAndOthersWithTheirEnglishName) {
  EXPECT_EQ(AMX_Sendora::LanguageEntryText(1), L"English");
  EXPECT_EQ(AMX_Sendora::LanguageEntryText(11), L"Русский (Russian)");
  EXPECT_EQ(AMX_Sendora::LanguageEntryText(5), L"Español (Spanish)");
}

// One control and its setting: given, what the loaded window shows; after
// edit and OK, what is stored (in memory and in the file).
struct FieldCase {
  // Identifies the case in the test names through CaseName.
  const char* name;
  // Runs on the settings before the window exists, so the window loads its result.
  std::function<void(CSettings&)> given;
  std::function<bool(COptionsDialog&)> shown;
  // Edits set controls directly and raise no events, so each case also shows that OK reads the
  // controls as they are when it is pressed.
  std::function<void(COptionsDialog&)> edit;
  std::function<bool(const CSettings&)> stored;
};

class ControlSettingTest : public OptionsSettingsTest,
                           public testing::WithParamInterface<FieldCase> {};

// Given settings, then the loaded window, then an edit and OK; the result must hold in memory and
// in the written file alike.
TEST_P(ControlSettingTest, LoadsAndStores) {
  const FieldCase& c = GetParam();
  c.given(app_.Settings());
  COptionsDialog& options = Options();
  EXPECT_TRUE(c.shown(options)) << "loaded";
  c.edit(options);
  PressOK(options);
  // A successful OK hides the window.
  EXPECT_FALSE(options.IsShown());
  EXPECT_TRUE(c.stored(app_.Settings())) << "in memory";
  EXPECT_TRUE(c.stored(Stored())) << "in the file";
}

using D = COptionsDialog;
using S = CSettings;

// Transport selection 0 stands for HTTP and 1 for SMTP, as the first two cases show. The cases
// with an empty given and an always-true shown check only test parsing of the edited text.
// SmtpUnknownSecurityShowsPlain loads an out-of-range value, which the window shows as Plain and
// OK stores as Plain with no edit.
const FieldCase kFieldCases[] = {
    {"TransportSmtp", [](S& s) { s.useSMTP_ = true; },
     [](D& d) { return d.transport_->GetSelection() == 1; },
     [](D& d) { d.transport_->SetSelection(0); }, [](const S& s) { return !s.useSMTP_; }},
    {"TransportHttp", [](S& s) { s.useSMTP_ = false; },
     [](D& d) { return d.transport_->GetSelection() == 0; },
     [](D& d) { d.transport_->SetSelection(1); }, [](const S& s) { return s.useSMTP_; }},
    {"ProxyDirectToSystem", [](S& s) { s.proxyType_ = S::ProxyDirect; },
     [](D& d) { return d.proxyNone_->GetValue(); }, [](D& d) { d.proxySystem_->SetValue(true); },
     [](const S& s) { return s.proxyType_ == S::ProxySystem; }},
    {"ProxySystemToManual", [](S& s) { s.proxyType_ = S::ProxySystem; },
     [](D& d) { return d.proxySystem_->GetValue(); }, [](D& d) { d.proxyManual_->SetValue(true); },
     [](const S& s) { return s.proxyType_ == S::ProxyManual; }},
    {"ProxyManualToDirect",
     [](S& s) {
       s.proxyType_ = S::ProxyManual;
       s.proxyAddress_ = L"proxy.example";
       s.proxyPort_ = 3128;
     },
     [](D& d) { return d.proxyManual_->GetValue(); }, [](D& d) { d.proxyNone_->SetValue(true); },
     [](const S& s) { return s.proxyType_ == S::ProxyDirect; }},
    {"ProxyFields",
     [](S& s) {
       s.proxyType_ = S::ProxyManual;
       s.proxyAddress_ = L"proxy.example";
       s.proxyPort_ = 3128;
       s.proxyUser_ = L"anna";
       s.proxyPassword_ = L"geheim";
     },
     [](D& d) {
       return d.proxyAddress_->GetValue() == "proxy.example" &&
              d.proxyPort_->GetValue() == "3128" && d.proxyUser_->GetValue() == "anna" &&
              d.proxyPassword_->GetValue() == "geheim";
     },
     [](D& d) {
       d.proxyAddress_->SetValue("other.example");
       d.proxyPort_->SetValue("8888");
       // A non-ASCII user name and a password with a space check that wide text survives the file.
       d.proxyUser_->SetValue(L"bjørn");
       d.proxyPassword_->SetValue("x y");
     },
     [](const S& s) {
       return s.proxyAddress_ == L"other.example" && s.proxyPort_ == 8888 &&
              s.proxyUser_ == L"bjørn" && s.proxyPassword_ == L"x y";
     }},
    {"SmtpFields",
     [](S& s) {
       s.smtpAddress_ = L"mail.example";
       s.smtpUser_ = L"me";
       s.smtpPassword_ = L"pw";
     },
     [](D& d) {
       return d.smtpAddress_->GetValue() == "mail.example" && d.smtpUser_->GetValue() == "me" &&
              d.smtpPassword_->GetValue() == "pw";
     },
     [](D& d) {
       d.smtpAddress_->SetValue("smtp.example");
       d.smtpUser_->SetValue("you");
       d.smtpPassword_->SetValue("pw2");
     },
     [](const S& s) {
       return s.smtpAddress_ == L"smtp.example" && s.smtpUser_ == L"you" &&
              s.smtpPassword_ == L"pw2";
     }},
    {"SmtpPort465", [](S& s) { s.smtpPort_ = 25; },
     [](D& d) { return d.smtpPort_->GetValue() == "25"; },
     [](D& d) { d.smtpPort_->SetValue("465"); }, [](const S& s) { return s.smtpPort_ == 465; }},
    {"SmtpPortEmpty", [](S&) {}, [](D&) { return true; }, [](D& d) { d.smtpPort_->SetValue(""); },
     [](const S& s) { return s.smtpPort_ == 0; }},
    {"SmtpPortLeadingDigits", [](S&) {}, [](D&) { return true; },
     [](D& d) { d.smtpPort_->SetValue("12ab"); }, [](const S& s) { return s.smtpPort_ == 12; }},
    {"ProxyPortLeadingDigits", [](S&) {}, [](D&) { return true; },
     [](D& d) { d.proxyPort_->SetValue("80x80"); }, [](const S& s) { return s.proxyPort_ == 80; }},
    {"SmtpPlainToTls", [](S& s) { s.smtpSecure_ = S::SMTPPlain; },
     [](D& d) { return d.smtpPlain_->GetValue(); }, [](D& d) { d.smtpTls_->SetValue(true); },
     [](const S& s) { return s.smtpSecure_ == S::SMTPTLS; }},
    {"SmtpTlsToStartTls", [](S& s) { s.smtpSecure_ = S::SMTPTLS; },
     [](D& d) { return d.smtpTls_->GetValue(); }, [](D& d) { d.smtpStartTls_->SetValue(true); },
     [](const S& s) { return s.smtpSecure_ == S::SMTPStartTls; }},
    {"SmtpStartTlsToPlain", [](S& s) { s.smtpSecure_ = S::SMTPStartTls; },
     [](D& d) { return d.smtpStartTls_->GetValue(); }, [](D& d) { d.smtpPlain_->SetValue(true); },
     [](const S& s) { return s.smtpSecure_ == S::SMTPPlain; }},
    {"SmtpUnknownSecurityShowsPlain", [](S& s) { s.smtpSecure_ = static_cast<S::SMTPSecurity>(7); },
     [](D& d) { return d.smtpPlain_->GetValue(); }, [](D&) {},
     [](const S& s) { return s.smtpSecure_ == S::SMTPPlain; }},
    {"SendOneByOne", [](S& s) { s.sendLump_ = false; },
     [](D& d) { return d.sendOneByOne_->GetValue() && !d.sendLump_->GetValue(); },
     [](D& d) { d.sendLump_->SetValue(true); }, [](const S& s) { return s.sendLump_; }},
    {"NameAndSignature",
     [](S& s) {
       s.name4email_ = L"Anna";
       s.signature_ = L"-- A";
     },
     [](D& d) { return d.name4email_->GetValue() == "Anna" && d.signature_->GetValue() == "-- A"; },
     [](D& d) {
       // Non-Latin name and signature, stored as wide strings and read back unchanged.
       d.name4email_->SetValue(L"Jūratė");
       d.signature_->SetValue(L"Привет");
     },
     [](const S& s) { return s.name4email_ == L"Jūratė" && s.signature_ == L"Привет"; }},
    {"PersonalChecks",
     [](S& s) {
       s.showMainWindow_ = true;
       s.fillCacheFromAddrBook_ = false;
       s.printPreview_ = true;
     },
     [](D& d) {
       return d.showMainWindow_->GetValue() && !d.fillCacheFromAddrBook_->GetValue() &&
              d.printPreview_->GetValue();
     },
     [](D& d) {
       d.showMainWindow_->SetValue(false);
       d.fillCacheFromAddrBook_->SetValue(true);
       d.printPreview_->SetValue(false);
     },
     [](const S& s) { return !s.showMainWindow_ && s.fillCacheFromAddrBook_ && !s.printPreview_; }},
    {"RepliesToEmail", [](S& s) { s.defReplyToPhone_ = false; },
     [](D& d) { return d.replies_->GetSelection() == 1; },
     [](D& d) { d.replies_->SetSelection(0); }, [](const S& s) { return s.defReplyToPhone_; }},
    {"MessageDefaults",
     [](S& s) {
       s.defCCtoEmail_ = true;
       s.defReqDeliveryReceipt_ = false;
     },
     [](D& d) { return d.defCCtoEmail_->GetValue() && !d.defReqDeliveryReceipt_->GetValue(); },
     [](D& d) {
       d.defCCtoEmail_->SetValue(false);
       d.defReqDeliveryReceipt_->SetValue(true);
     },
     [](const S& s) { return !s.defCCtoEmail_ && s.defReqDeliveryReceipt_; }},
};

INSTANTIATE_TEST_SUITE_P(Table, ControlSettingTest, testing::ValuesIn(kFieldCases),
                         sendora_test::CaseName());

// A new language is announced by one box: the message in the new language, a blank line, then the
// same message in the old one; the title is the new text with the old one in parentheses.
TEST_F(OptionsSettingsTest, ANewLanguageIsAnnouncedInBothLanguagesOnce) {
  COptionsDialog& options = Options();
  // The entry is found by the text LanguageEntryText builds, so the list must use the same
  // wording.
  const int german = options.language_->FindString(AMX_Sendora::LanguageEntryText(2));
  ASSERT_NE(german, wxNOT_FOUND);
  EXPECT_EQ(options.language_->GetStringSelection(), "English");
  options.language_->SetSelection(german);
  const std::wstring expected =
      Text(L"IDS_OD_LanguageChanged", 2) + L"\n\n" + Text(L"IDS_OD_LanguageChanged", 1);
  const std::wstring title = Text(L"IDS_OD_LanguageChangedTitle", 2) + L" (" +
                             Text(L"IDS_OD_LanguageChangedTitle", 1) + L")";
  // The two texts must differ, or the check could not tell which language comes first.
  ASSERT_NE(Text(L"IDS_OD_LanguageChanged", 2), Text(L"IDS_OD_LanguageChanged", 1));
  wxTEST_DIALOG(PressOK(options), ExpectMessage([&](wxMessageDialog* box) {
                  EXPECT_EQ(box->GetMessage().ToStdWstring(), expected);
                  EXPECT_EQ(box->GetTitle().ToStdWstring(), title);
                }));
  EXPECT_EQ(app_.Settings().language_, 2);
  EXPECT_EQ(Stored().language_, 2);
  // The second OK is pressed from another page with the language unchanged; no box is expected
  // this time.
  options.ShowPage(OptionsDlg_::PagePersonal);
  PressOK(options); // no dialog expected: the language is already stored
}

// countryCode and countryDomain as loaded => the selected entry and what
// the settings hold after OK.
struct CountryCase {
  const char* name;
  int32_t code;
  const char* domain;
  // A loaded domain that matches no entry selects nothing.
  const wchar_t* selected; // nullptr: none
  int32_t storedCode;
  const char* storedDomain;
};

class CountryTest : public OptionsSettingsTest, public testing::WithParamInterface<CountryCase> {};

// ByDomain: domain "de" wins over code 61, so Germany (+49) is selected and OK stores code 49.
// ByCodeFillsDomain: with no domain, code 61 selects Australia and OK fills in "au".
// UnknownDomainKeepsBoth: "zz" selects nothing, and both loaded values are stored unchanged.
TEST_P(CountryTest, SelectsAndStores) {
  const CountryCase& c = GetParam();
  app_.Settings().countryCode_ = c.code;
  app_.Settings().countryDomain_ = c.domain;
  COptionsDialog& options = Options();
  if (c.selected)
    EXPECT_EQ(options.country_->GetStringSelection().ToStdWstring(), c.selected);
  else
    EXPECT_EQ(options.country_->GetSelection(), wxNOT_FOUND);
  PressOK(options);
  EXPECT_EQ(Stored().countryCode_, c.storedCode);
  EXPECT_EQ(Stored().countryDomain_, c.storedDomain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountryTest,
    testing::Values(CountryCase{"ByDomain", 61, "de", L"Germany (+49)", 49, "de"},
                    CountryCase{"ByCodeFillsDomain", 61, "", L"Australia (+61)", 61, "au"},
                    CountryCase{"UnknownDomainKeepsBoth", 61, "zz", nullptr, 61, "zz"}),
    sendora_test::CaseName());

// In language 2 the country names are localized and sorted so that a leading Ä sorts with A:
// Ägypten comes before Albanien, and Zypern comes after both.
TEST_F(OptionsSettingsTest, CountryNamesFollowTheInterfaceLanguage) {
  app_.Resources().SetLanguage(2);
  app_.Settings().countryDomain_ = "at";
  COptionsDialog& options = Options();
  EXPECT_EQ(options.country_->GetStringSelection().ToStdWstring(), L"Österreich (+43)");
  const int egypt = options.country_->FindString(L"Ägypten (+20)");
  const int albania = options.country_->FindString(L"Albanien (+355)");
  const int cyprus = options.country_->FindString(L"Zypern (+357)");
  ASSERT_NE(egypt, wxNOT_FOUND);
  EXPECT_LT(egypt, albania) << "Ä sorts as A";
  EXPECT_LT(albania, cyprus);
}

// choice points at the radio button to press, and enabled is the state expected for every proxy
// field afterwards.
struct ProxyCase {
  const char* name;
  wxRadioButton* D::*choice;
  bool enabled;
};

class ProxyFieldsTest : public OptionsSettingsTest,
                        public testing::WithParamInterface<ProxyCase> {};

// Manual starts from Direct, so the fields are disabled after loading and must be enabled by the
// choice. Direct and System start from Manual and must disable them.
TEST_P(ProxyFieldsTest, AreEnabledForTheManualProxyOnly) {
  // Start from the opposite state, so the choice has to change it.
  app_.Settings().proxyType_ = GetParam().enabled ? S::ProxyDirect : S::ProxyManual;
  COptionsDialog& options = Options();
  ASSERT_EQ(options.proxyAddress_->IsEnabled(), !GetParam().enabled) << "after loading";
  Choose(options.*GetParam().choice);
  for (wxWindow* w : std::initializer_list<wxWindow*>{
           options.proxyAddressLabel_, options.proxyAddress_, options.proxyPort_,
           options.proxyUserLabel_, options.proxyUser_, options.proxyPassword_})
    EXPECT_EQ(w->IsEnabled(), GetParam().enabled) << w->GetName();
}

INSTANTIATE_TEST_SUITE_P(Choices, ProxyFieldsTest,
                         testing::Values(ProxyCase{"Direct", &D::proxyNone_, false},
                                         ProxyCase{"System", &D::proxySystem_, false},
                                         ProxyCase{"Manual", &D::proxyManual_, true}),
                         sendora_test::CaseName());

// When logging is on in memory and no file is chosen, the box shows ticked but the picker stays
// disabled until the box is ticked again.
TEST_F(OptionsSettingsTest, TheLogFilePickerFollowsEnableLoggingAndOkSetsUpTheLog) {
  app_.Settings().loggingEnabled_ = true; // as from the command line
  COptionsDialog& options = Options();
  EXPECT_TRUE(options.enableLogging_->GetValue());
  EXPECT_FALSE(options.logFile_->IsEnabled());
  Tick(options.enableLogging_, false);
  EXPECT_FALSE(options.logFile_->IsEnabled());
  Tick(options.enableLogging_, true);
  EXPECT_TRUE(options.logFile_->IsEnabled());

  // OK sets up logging at this path with ".log" appended, as the exists check below expects.
  const fs::path log = fs::path(home_) / "trace";
  options.logFile_->SetPath(log.string());
  PressOK(options);
  EXPECT_TRUE(app_.Settings().loggingEnabled_);
  LOG_ERROR(L"a record for the log file");
  EXPECT_TRUE(fs::exists(log.string() + ".log"));
  // Logging is applied in memory but never written to the settings file.
  EXPECT_FALSE(Stored().loggingEnabled_) << "never archived";

  Tick(options.enableLogging_, false);
  PressOK(options);
  EXPECT_FALSE(app_.Settings().loggingEnabled_);
  // Once logging is off, a new record must leave the file's size as it was.
  const auto size = fs::file_size(log.string() + ".log");
  LOG_ERROR(L"a record for no file");
  EXPECT_EQ(fs::file_size(log.string() + ".log"), size);
}

TEST_F(OptionsSettingsTest, AFailedWriteIsShownAndNothingIsApplied) {
  // A folder at the settings file's path makes the write fail.
  fs::create_directory(DataFolder() / "Settings.dat"); // a folder where the file goes
  COptionsDialog& options = Options();
  // Shown, so that IsShown afterwards tells whether OK closed the window.
  options.Show();
  options.smtpAddress_->SetValue("changed.example");
  // Applied, this would be refused and shown in a second box.
  Choose(options.proxyManual_);
  options.proxyPort_->SetValue("0");
  const fs::path log = fs::path(home_) / "never";
  Tick(options.enableLogging_, true);
  options.logFile_->SetPath(log.string());
  Tick(options.autostart_, true);
  wxTEST_DIALOG(PressOK(options), ExpectMessage([](wxMessageDialog* box) {
                  EXPECT_NE(box->GetMessage().find("Can't create file"), wxString::npos)
                      << box->GetMessage();
                }));
  // After a failed write, none of the edits reach memory, logging, or the autostart entry.
  EXPECT_TRUE(options.IsShown()) << "the window stays open";
  EXPECT_EQ(app_.Settings().smtpAddress_, CSettings().smtpAddress_);
  EXPECT_FALSE(app_.Settings().loggingEnabled_);
  LOG_ERROR(L"a record for no file");
  EXPECT_FALSE(fs::exists(log.string() + ".log"));
  EXPECT_FALSE(AMX_Sendora::IsAutostartOn());
}

// Escape closes the window without applying. Edits pending: the question
// decides whether they are applied (Yes), dropped (No) or kept in the still
// open window (Cancel). Without edits it just closes.
struct EscapeCase {
  const char* name;
  bool edit;
  int answer; // wxID_NONE: no question expected
  bool shown;
  const wchar_t* field; // the SMTP address shown afterwards
  const wchar_t* stored;
};

class EscapeTest : public OptionsSettingsTest, public testing::WithParamInterface<EscapeCase> {
protected:
  // wxEVT_CHAR_HOOK goes up from the focused field to the dialog, which handles Escape.
  static void PressEscape(COptionsDialog& options) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(options.smtpAddress_);
    options.smtpAddress_->ProcessWindowEvent(key);
  }
};

// Without edits, no question appears and the window closes. DropTheEdits closes it and puts the
// loaded address back in the field. ApplyTheEdits writes the file. KeepEditing leaves the window
// open with the edit in the field and the settings unchanged.
TEST_P(EscapeTest, AppliesNothingUnlessTheUserSaysSo) {
  const EscapeCase& c = GetParam();
  app_.Settings().smtpAddress_ = L"old.example";
  COptionsDialog& options = Options();
  options.ShowPage(OptionsDlg_::PageSending);
  if (c.edit)
    options.smtpAddress_->SetValue("new.example");
  if (c.answer == wxID_NONE)
    PressEscape(options);
  else
    wxTEST_DIALOG(PressEscape(options),
                  ExpectMessage(
                      [&](wxMessageDialog* box) {
                        EXPECT_EQ(box->GetMessage().ToStdWstring(),
                                  app_.GetText(L"IDS_OD_ConfirmApplyChanges"));
                      },
                      c.answer));
  EXPECT_EQ(options.IsShown(), c.shown);
  EXPECT_EQ(options.smtpAddress_->GetValue().ToStdWstring(), c.field);
  EXPECT_EQ(app_.Settings().smtpAddress_, c.stored);
  // The file is written only when the answer is Yes.
  if (c.answer == wxID_YES)
    EXPECT_EQ(Stored().smtpAddress_, L"new.example");
  else
    EXPECT_FALSE(fs::exists(DataFolder() / "Settings.dat")) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTest,
    testing::Values(
        EscapeCase{"Unchanged", false, wxID_NONE, false, L"old.example", L"old.example"},
        EscapeCase{"DropTheEdits", true, wxID_NO, false, L"old.example", L"old.example"},
        EscapeCase{"ApplyTheEdits", true, wxID_YES, false, L"new.example", L"new.example"},
        EscapeCase{"KeepEditing", true, wxID_CANCEL, true, L"new.example", L"old.example"}),
    sendora_test::CaseName());

// The warning to fill in the SMTP settings stands only while they are empty.
TEST_F(OptionsSettingsTest, TheSmtpWarningStandsOnlyWithoutAnSmtpServer) {
  // The warning follows each change of the field, since SetValue on a text control raises a text
  // event. An address of only spaces counts as empty.
  app_.Settings().smtpAddress_ = L"mail.example";
  COptionsDialog& options = Options();
  options.ShowPage(OptionsDlg_::PageSending);
  EXPECT_FALSE(options.smtpWarning_->IsShown()) << "filled in";
  options.smtpAddress_->SetValue("  ");
  EXPECT_TRUE(options.smtpWarning_->IsShown()) << "emptied";
  options.smtpAddress_->SetValue("smtp.example");
  EXPECT_FALSE(options.smtpWarning_->IsShown()) << "filled again";
}

// What "No" means stands under the choices, whole and on the page.
TEST_F(OptionsSettingsTest, TheSendingPageSaysWhatNoSecurityMeans) {
  COptionsDialog& options = Options();
  options.Show();
  options.ShowPage(OptionsDlg_::PageSending);
  // The hint is wrapped to fit, so line breaks are turned into spaces before it is compared with
  // the text.
  wxStaticText* hint = options.smtpPlainHint_;
  ASSERT_NE(hint, nullptr);
  std::wstring shown = hint->GetLabel().ToStdWstring();
  std::replace(shown.begin(), shown.end(), L'\n', L' ');
  EXPECT_EQ(shown, app_.GetText(L"OD_SMTPSecureNoHint"));
  EXPECT_NE(shown.find(L"STARTTLS"), std::wstring::npos) << shown;
  EXPECT_TRUE(hint->IsShownOnScreen());
  // The hint must lie wholly within the page's screen area, not only be shown.
  const wxRect page = options.pages_[OptionsDlg_::PageSending]->GetScreenRect();
  EXPECT_TRUE(page.Contains(hint->GetScreenRect())) << "cut off by the page";
}

// In manual mode, port 0 is refused. The box starts with the refused-settings text and holds one
// line naming the field and the reason, and the window stays open.
TEST_F(OptionsSettingsTest, ARefusedValueIsShownByNameAndTheWindowStaysOpen) {
  COptionsDialog& options = Options();
  options.Show();
  Choose(options.proxyManual_);
  options.proxyAddress_->SetValue("proxy.example");
  options.proxyPort_->SetValue("0");
  wxTEST_DIALOG(PressOK(options), ExpectMessage([&](wxMessageDialog* box) {
                  const std::wstring text = box->GetMessage().ToStdWstring();
                  EXPECT_EQ(text.rfind(Text(L"IDS_OD_ERR_RefusedSettings", 1), 0), 0u) << text;
                  EXPECT_NE(text.find(L"\nproxyAddress: Invalid proxy details"), std::wstring::npos)
                      << text;
                }));
  EXPECT_TRUE(options.IsShown());
  // The file was written before the gateway refused the value, so it already holds port 0.
  EXPECT_EQ(Stored().proxyPort_, 0u) << "written before it was applied";

  options.proxyPort_->SetValue("3128");
  // Once the port is mended, OK shows no box and closes the window.
  PressOK(options); // mended: no box
  EXPECT_FALSE(options.IsShown());
  // Switches back to a direct connection and applies it, so no manual proxy stays applied after
  // the test.
  Choose(options.proxyNone_);
  PressOK(options);
}

// Ticking and pressing OK writes the entry from AutostartEntry(); a new window shows it ticked;
// unticking removes the file.
TEST_F(OptionsSettingsTest, TheAutostartCheckBoxWritesAndRemovesTheEntry) {
  COptionsDialog& options = Options();
  EXPECT_FALSE(options.autostart_->GetValue());
  options.autostart_->SetValue(true);
  PressOK(options);
  const fs::path entry = fs::path(home_) / "config" / "autostart" / "sendora.desktop";
  EXPECT_EQ(sendora_test::ReadFile(entry.string()), AMX_Sendora::AutostartEntry());

  // The window is closed and rebuilt, so the check box is read from the disk and not left over
  // from the first window.
  app_.optionsDialog_->CloseForExit();
  app_.optionsDialog_ = nullptr;
  wxYield();
  COptionsDialog& again = Options();
  EXPECT_TRUE(again.autostart_->GetValue()) << "checked when the entry exists";
  again.autostart_->SetValue(false);
  PressOK(again);
  EXPECT_FALSE(fs::exists(entry));
}

// A plain file where the autostart folder belongs makes the entry fail with a folder error. The
// settings are still stored, and the check box falls back to what is on the disk.
TEST_F(OptionsSettingsTest, AnAutostartEntryThatCannotBeWrittenIsShown) {
  fs::create_directories(fs::path(home_) / "config");
  sendora_test::WriteFile((fs::path(home_) / "config" / "autostart").string(),
                          "a file where the folder belongs");
  COptionsDialog& options = Options();
  options.Show();
  options.autostart_->SetValue(true);
  wxTEST_DIALOG(PressOK(options), ExpectMessage([](wxMessageDialog* box) {
                  EXPECT_NE(box->GetMessage().find("Can't create folder"), wxString::npos)
                      << box->GetMessage();
                }));
  EXPECT_TRUE(options.IsShown());
  EXPECT_FALSE(options.autostart_->GetValue()) << "shows what is on the disk";
  EXPECT_TRUE(fs::exists(DataFolder() / "Settings.dat")) << "the settings were stored";
}

TEST_F(OptionsSettingsTest, TheAboutPageShowsTheProductTexts) {
  COptionsDialog& options = Options();
  // Each About label must show its whole resource text once wrapping is undone, and each text must
  // exist.
  for (auto [label, key] : {std::pair{options.productName_, L"ProductName"},
                            {options.productVersion_, L"ProductVersion"},
                            {options.productCopyright_, L"IDS_AD_ProductCopyright"},
                            {options.productDescription_, L"IDS_AD_ProductDescription"}}) {
    ASSERT_FALSE(app_.GetText(key).empty());
    wxString shown = label->GetLabel();
    shown.Replace("\n", " "); // wrapped
    EXPECT_EQ(shown.ToStdWstring(), app_.GetText(key)) << key;
  }
  EXPECT_TRUE(options.productName_->GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
  options.Show();
  // Sizes are final only once the window is on screen.
  WaitFor([&] { return options.productName_->IsShownOnScreen(); });
  // The label's width must hold its bold text as measured in its own font.
  EXPECT_GE(options.productName_->GetSize().x,
            options.productName_->GetTextExtent(options.productName_->GetLabel()).x)
      << "the bold name is not clipped";
  EXPECT_EQ(options.productSite_->GetLabel().ToStdWstring(),
            app_.GetText(L"IDS_AD_ProductSiteTitle"));
  EXPECT_EQ(options.productSite_->GetURL().ToStdWstring(), app_.GetText(L"ProductSite"));
  EXPECT_TRUE(options.aboutPicture_->GetBitmap().IsOk());
}

TEST_F(OptionsSettingsTest, AMissingProductVersionShowsTheKey) {
  // Renames every ">ProductVersion<" (16 characters) in the resources, so the lookup fails. The
  // search starts again at at, and the renamed text no longer matches there, so the loop ends.
  const std::string full = app_.Resources().ToXml();
  std::string without = full;
  for (size_t at = without.find(">ProductVersion<"); at != std::string::npos;
       at = without.find(">ProductVersion<", at))
    without.replace(at, 16, ">ProductVersionX<");
  // Stops before loading anything if no key was renamed, so nothing needs restoring.
  ASSERT_NE(without, full);
  app_.Resources().LoadXml(without);
  COptionsDialog& options = Options();
  // A missing text is shown as its key.
  EXPECT_EQ(options.productVersion_->GetLabel(), "ProductVersion");
  // Restores the full resources for later tests; EXPECT above does not return early, so this
  // always runs once loading has happened.
  app_.Resources().LoadXml(full);
}

// Every label, check box, radio button and button shown in window has room
// for its whole text, and every list column for its header.
void ExpectNothingClipped(wxWindow* window, const std::string& where) {
  for (wxWindow* child : window->GetChildren()) {
    if (!child->IsShown())
      continue;
    if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxCheckBox*>(child) ||
        dynamic_cast<wxRadioButton*>(child) || dynamic_cast<wxButton*>(child)) {
      const wxSize best = child->GetBestSize();
      const wxSize size = child->GetSize();
      EXPECT_TRUE(size.x >= best.x && size.y >= best.y)
          << where << ": \"" << child->GetLabel() << "\" has " << size.x << " x " << size.y
          << " for " << best.x << " x " << best.y;
    }
    if (auto* list = dynamic_cast<wxListCtrl*>(child))
      for (int column = 0; column < list->GetColumnCount(); ++column) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(column, header);
        EXPECT_GE(list->GetColumnWidth(column), list->GetTextExtent(header.GetText()).x + 16)
            << where << ": column \"" << header.GetText() << "\"";
      }
    ExpectNothingClipped(child, where);
  }
}

// The account management dialog as it opens, in every interface language.
TEST_F(OptionsSettingsTest, TheAccountDialogShowsEveryLabelInEveryLanguage) {
  // Language 0 is skipped. Each language gets a new dialog built with its texts, so the check
  // covers layout as it first opens.
  for (AMX_LanguageID language : app_.Resources().GetSupportedLanguages()) {
    if (language == 0)
      continue;
    app_.Resources().SetLanguage(language);
    CAccountManagementDialog dialog(
        nullptr, [this](const std::wstring& key) { return app_.GetText(key); },
        [this](const std::wstring& key) { return app_.GetBitmap(key); },
        AccountServices{&app_.Settings(), nullptr, nullptr});
    dialog.Show();
    // Waits until layout has given the OK button a real width, since sizes before that mean
    // nothing.
    WaitFor([&] { return dialog.IsShownOnScreen() && dialog.okButton_->GetSize().x > 1; });
    ExpectNothingClipped(&dialog, "account dialog in language " + std::to_string(language));
    if (language == 1 || language == 11)
      Screenshot(&dialog, ("account-management-" + AMX_Sendora::LocaleName(language)).c_str());
    dialog.Hide();
  }
}

// Every page's best size within the page in every interface language, at the
// window's default size; shows each page for the screenshots.
TEST_F(OptionsSettingsTest, EveryPageFitsInEveryLanguage) {
  // The names follow the page indices 0 to PageCount - 1 and label the failures and screenshots.
  static const char* const kPageNames[] = {"about",    "account",  "sending",        "personal",
                                           "messages", "contacts", "troubleshooting"};
  // Grows to the largest best size of any page or window in any language, printed at the end.
  wxSize largest;
  for (AMX_LanguageID language : app_.Resources().GetSupportedLanguages()) {
    if (language == 0)
      continue;
    app_.Resources().SetLanguage(language);
    COptionsDialog& options = Options();
    // The window may start larger than the default size, never smaller.
    const wxSize starting = options.GetSize();
    EXPECT_GE(starting.x, OptionsDlg_::kDefaultSize.x);
    EXPECT_GE(starting.y, OptionsDlg_::kDefaultSize.y);
    options.Show();
    for (int page = 0; page < OptionsDlg_::PageCount; ++page) {
      options.notebook_->SetSelection(page);
      wxWindow* panel = options.pages_[page];
      // The page must be on screen with a real size before its best size is compared with its
      // size.
      WaitFor([&] { return panel->IsShownOnScreen() && panel->GetSize().x > 1; });
      const wxSize best = panel->GetBestSize();
      largest.IncTo(best);
      EXPECT_LE(best.x, panel->GetSize().x) << kPageNames[page] << " in language " << language;
      EXPECT_LE(best.y, panel->GetSize().y) << kPageNames[page] << " in language " << language;
      ExpectNothingClipped(panel, kPageNames[page] + std::string(" in language ") +
                                      std::to_string(language));
      if (language == 1 || language == 11)
        Screenshot(&options, ("options-" + std::string(kPageNames[page]) + "-" +
                              AMX_Sendora::LocaleName(language))
                                 .c_str());
    }
    // Every tab is on the tab row, none scrolled out of it.
    std::set<int> tabs;
    // Scans the tab row every 2 pixels at three heights and collects each tab index it hits; a tab
    // scrolled out of the row is never hit.
    for (int x = 0; x < options.notebook_->GetSize().x; x += 2)
      for (int y : {8, 16, 24})
        if (int tab = options.notebook_->HitTest(wxPoint(x, y)); tab != wxNOT_FOUND)
          tabs.insert(tab);
    EXPECT_EQ(tabs.size(), static_cast<size_t>(OptionsDlg_::PageCount))
        << "tabs in language " << language;
    // The tabs and the OK button as well, and all of it within the size the
    // window starts with: a font that needs more room than the default size
    // gives makes the window start larger, it never clips.
    const wxSize best = options.GetBestSize();
    largest.IncTo(best);
    EXPECT_LE(best.x, starting.x) << "tabs in language " << language;
    EXPECT_LE(best.y, starting.y) << "language " << language;
    // A new window for the next language, so the pages are built with that language's texts.
    app_.optionsDialog_->CloseForExit();
    app_.optionsDialog_ = nullptr;
    wxYield();
  }
  // The figure to take as the default size after a change of the pages.
  std::cout << "largest best size " << largest.x << " x " << largest.y << "\n";
}

} // namespace
