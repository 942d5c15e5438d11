// The Account page of the options window and the account management
// dialog against the real gateway service: the account created, confirmed
// and verified over HTTP and, with SMTP as the transport, mailed through a
// real SMTP server on loopback to the service's mail intake; the questions
// and refusals on the way; the installation code kept out of the log.
#include "AppTestHome.h"
#include "CollectingSink.h"
#include "GatewayCallJournal.h"
#include "GatewayTestSupport.h"
#include "GuiWait.h"
#include "NamedCases.h"
#include "Screenshot.h"
#include "SmtpTestServer.h"
#include "TestSupport.h"

#include "amx/AMX_Convert.h"
#include "app/Sendora.h"
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "mlog/Log.h"
#include "mlog/LoggingSystem.h"
#include "ui/AccountManagementDlg.h"
#include "ui/OptionsDlg.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/utils.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>

namespace fs = std::filesystem;

namespace {

using sendora_test::operator<<;

const char kPython[] = "/usr/bin/python3";

// A message box: its text and title are the resource texts of the keys;
// answered with answer. busyAtShow tells whether the busy cursor was still
// on when the box came up.
class ExpectBox : public wxExpectModalBase<wxMessageDialog> {
public:
  ExpectBox(std::wstring textKey, std::wstring titleKey, int answer = wxID_OK,
            bool* busyAtShow = nullptr)
      : textKey_(std::move(textKey)), titleKey_(std::move(titleKey)), answer_(answer),
        busyAtShow_(busyAtShow) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    SendoraApp& app = wxGetApp();
    EXPECT_EQ(app.GetText(textKey_), dialog->GetMessage().ToStdWstring()) << textKey_;
    EXPECT_EQ(titleKey_.empty() ? std::wstring() : app.GetText(titleKey_),
              dialog->GetTitle().ToStdWstring())
        << textKey_;
    if (busyAtShow_)
      *busyAtShow_ = wxIsBusy();
    return answer_;
  }

private:
  std::wstring textKey_, titleKey_;
  int answer_;
  bool* busyAtShow_;
};

// An error box whose text the gateway made; its title is checked, its text
// kept for the test.
class ExpectError : public wxExpectModalBase<wxMessageDialog> {
public:
  ExpectError(std::wstring titleKey, std::wstring* text, bool* busyAtShow = nullptr)
      : titleKey_(std::move(titleKey)), text_(text), busyAtShow_(busyAtShow) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ(wxGetApp().GetText(titleKey_), dialog->GetTitle().ToStdWstring());
    *text_ = dialog->GetMessage().ToStdWstring();
    if (busyAtShow_)
      *busyAtShow_ = wxIsBusy();
    return wxID_OK;
  }

private:
  std::wstring titleKey_;
  std::wstring* text_;
  bool* busyAtShow_;
};

// The account management dialog, driven by the test while it is "up".
using DialogScript = std::function<int(CAccountManagementDialog&)>;

class DriveAccountDialog : public wxExpectModalBase<CAccountManagementDialog> {
public:
  explicit DriveAccountDialog(DialogScript script) : script_(std::move(script)) {}

protected:
  int OnInvoked(CAccountManagementDialog* dialog) const override { return script_(*dialog); }

private:
  DialogScript script_;
};

void Click(wxButton* button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

// OK through the standard handling, which hides a dialog that runs no
// modal loop; the loop would have ended with OK.
int PressOK(CAccountManagementDialog& dialog) {
  Click(dialog.okButton_);
  EXPECT_FALSE(dialog.IsShown());
  return wxID_OK;
}

void Type(CAccountManagementDialog& dialog, const char* accountID, const char* mobile,
          const char* email) {
  dialog.accountIDText_->SetValue(accountID);
  dialog.mobileText_->SetValue(mobile);
  dialog.emailText_->SetValue(email);
}

class AccountPageTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!home_.empty())
      return; // the derived suites share the home and the log
    home_ = UseAppTestHome("sendora-account");
    // Everything the program and the gateway library log at any level.
    mlog::LoggingSystem& logging = AMX::Logger::GetLoggingSystem();
    logging.logger_.add_sink(log_);
    SetupLogging(std::string(), logging, false);
    AMX_SetLogger(AMX::Logger::GetLogger());
  }

  void SetUp() override {
    if (gateway_test::GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    fs::create_directories(fs::path(home_) / "data" / "sendora");
    service_dir_ = fs::path(home_) / "gateway";
    fs::remove_all(service_dir_);
    fs::create_directories(service_dir_);
    app_.Settings() = CSettings();
    app_.Settings().countryCode_ = 61;
    fs::remove_all(SettingsFile());
    app_.Settings().fileName_ = SettingsFile().wstring();
    AMX_Internal::ResetConfig();
    AMX_SetLogger(AMX::Logger::GetLogger());
  }

  void TearDown() override {
    if (app_.optionsDialog_)
      app_.optionsDialog_->CloseForExit();
    app_.optionsDialog_ = nullptr;
    wxYield();
    service_.reset();
    intake_.reset();
  }

  void StartService(const std::vector<std::string>& extra = {}) {
    service_ = std::make_unique<gateway_test::Gatewayd>(service_dir_.string(), extra);
    AMX_ClearServerAddressList();
    AMX_AddServerAddress("127.0.0.1", service_->port(), false);
  }

  // A real SMTP server that drops what it receives into a Maildir, which
  // the service reads as its mail intake; the settings send through it.
  void StartServiceWithMailIntake() {
    const fs::path intake = service_dir_ / "intake";
    for (const char* sub : {"tmp", "new", "cur"})
      fs::create_directories(intake / sub);
    const int port = sendora_test::FreePort();
    intake_ = std::make_unique<sendora_test::ChildProcess>(std::vector<std::string>{
        kPython, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port), "-c",
        "aiosmtpd.handlers.Mailbox", intake.string()});
    ASSERT_TRUE(sendora_test::WaitForListener(port, 20000) && intake_->Running());
    StartService({"--mail-in", intake.string(), "--credit", "1000"});
    app_.Settings().useSMTP_ = true;
    app_.Settings().smtpAddress_ = L"127.0.0.1";
    app_.Settings().smtpPort_ = static_cast<uint32_t>(port);
    app_.Settings().name4email_ = L"Ann";
  }

  std::size_t HandledMails() const {
    const fs::path cur = service_dir_ / "intake" / "cur";
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(cur), fs::directory_iterator()));
  }

  std::string ServiceLog() const {
    return sendora_test::FileExists(service_->log()) ? sendora_test::ReadFile(service_->log())
                                                     : std::string();
  }

  std::string MailedCode() const {
    std::string code;
    WaitFor(
        [&] {
          code = gateway_test::InstallationCodeFromMail(service_->mailDir());
          return !code.empty();
        },
        15000);
    return code;
  }

  COptionsDialog& Options() {
    if (!app_.optionsDialog_)
      app_.CreateOptionsWindow();
    return *app_.optionsDialog_;
  }

  std::wstring StatusText() { return Options().accountStatusText_->GetValue().ToStdWstring(); }

  static fs::path SettingsFile() { return fs::path(home_) / "data" / "sendora" / "Settings.dat"; }

  // What the settings file holds now.
  static CSettings Stored() {
    CSettings stored;
    stored.Load(SettingsFile().wstring());
    return stored;
  }

  SendoraApp& app_ = wxGetApp();
  fs::path service_dir_;
  std::unique_ptr<sendora_test::ChildProcess> intake_;
  std::unique_ptr<gateway_test::Gatewayd> service_;
  static inline std::string home_;
  static inline std::shared_ptr<sendora_test::CollectingSink> log_ =
      std::make_shared<sendora_test::CollectingSink>();
};

// "2026-12-15 - 2027-12-14 / 500 / 500 / 1000": a new account's status.
const std::wregex kNewAccountStatus(LR"(\d{4}-\d\d-\d\d - \d{4}-\d\d-\d\d / 500 / 500 / 1000)");

// The whole road over HTTP, started from Update with no account at all; the
// mobile number typed the national way, read with the user's country code.
TEST_F(AccountPageTest, CreatedConfirmedAndVerifiedOverHttpTheStatusIsShown) {
  StartService({"--credit", "1000"});
  app_.Settings().countryCode_ = 61;
  COptionsDialog& options = Options();
  std::string code;
  wxTEST_DIALOG(Click(options.updateStatusButton_),
                ExpectBox(L"IDS_OD_NoAccountSettings", L"", wxID_YES),
                DriveAccountDialog([&](CAccountManagementDialog& dialog) {
                  Type(dialog, "4711", "0400 123 456", "ann@example.org");
                  if (std::getenv("SENDORA_SCREENSHOTS")) {
                    dialog.Show();
                    Screenshot(&dialog, "account-management");
                    dialog.Hide();
                  }
                  Click(dialog.createButton_);
                  code = MailedCode();
                  EXPECT_FALSE(code.empty()) << "the installation code was mailed";
                  dialog.installCodeText_->SetValue(code);
                  Click(dialog.confirmButton_);
                  Click(dialog.verifyButton_);
                  return PressOK(dialog);
                }),
                ExpectBox(L"IDS_AMD_AccountCreateOk", L"IDS_AMD_Success"),
                ExpectBox(L"IDS_AMD_AccountConfirmOK", L"IDS_AMD_Success"),
                ExpectBox(L"IDS_AMD_AccountOK", L"IDS_AMD_AccountOKTitle"));

  EXPECT_TRUE(std::regex_match(StatusText(), kNewAccountStatus)) << StatusText();
  if (std::getenv("SENDORA_SCREENSHOTS")) {
    options.ShowPage(OptionsDlg_::PageAccount);
    Screenshot(&options, "options-account");
  }
  const CSettings& settings = app_.Settings();
  EXPECT_EQ(L"4711", settings.accountID_);
  EXPECT_EQ(L"ann@example.org", settings.email_);
  EXPECT_EQ(L"0400 123 456", settings.mobile_);
  EXPECT_EQ(AMX::Convert::UTF82Wide(code), settings.installCode_);
  const CSettings stored = Stored(); // Exit or a crash now loses nothing
  EXPECT_EQ(L"4711", stored.accountID_);
  EXPECT_EQ(AMX::Convert::UTF82Wide(code), stored.installCode_);
  EXPECT_EQ(L"ann@example.org", stored.email_);
  EXPECT_EQ("4711", AMX_Internal::GetConfigSnapshot().accountID) << "OK applied the settings";
  EXPECT_EQ(L"4711", options.accountIDText_->GetValue());
  EXPECT_EQ(L"ann@example.org", options.emailText_->GetValue());
  EXPECT_EQ(L"0400 123 456", options.mobileText_->GetValue());
  EXPECT_EQ(std::wstring::npos, log_->text.find(AMX::Convert::UTF82Wide(code)))
      << "the installation code is in the log";
  EXPECT_NE(std::wstring::npos, log_->text.find(L"installCode<" LOG_MASK L">"));
  EXPECT_FALSE(wxIsBusy());
}

// With SMTP as the transport the requests go as mail to the service's
// intake, which acts on them; status and verification are refused.
TEST_F(AccountPageTest, OverSmtpCreationAndConfirmationReachTheServiceByMail) {
  StartServiceWithMailIntake();
  // A first account: the settings hold no address yet, the mails go from
  // the one typed in the dialog, which the service answers.
  app_.Settings().email_.clear();
  COptionsDialog& options = Options();
  wxTEST_DIALOG(Click(options.accountManagementButton_),
                DriveAccountDialog([&](CAccountManagementDialog& dialog) {
                  Type(dialog, "4712", "+61 400 123 457", "bob@example.org");
                  Click(dialog.createButton_);
                  const std::string code = MailedCode();
                  EXPECT_FALSE(code.empty()) << "the service created the account from the mail\n"
                                             << ServiceLog();
                  dialog.installCodeText_->SetValue(code);
                  Click(dialog.confirmButton_);
                  EXPECT_TRUE(WaitFor([&] { return HandledMails() == 2; }, 15000));
                  Click(dialog.verifyButton_);
                  return PressOK(dialog);
                }),
                ExpectBox(L"IDS_AMD_AccountCreateOk", L"IDS_AMD_Success"),
                ExpectBox(L"IDS_AMD_AccountConfirmOK", L"IDS_AMD_Success"),
                ExpectBox(L"IDS_AMD_ERR_NoVerifyViaSMTP", L"IDS_AMD_ERR_NoVerifyViaSMTPTitle"));
  wxTEST_DIALOG(Click(options.updateStatusButton_),
                ExpectBox(L"IDS_OD_NoAccStatusViaSMTP", L"IDS_OD_NoAccStatusViaSMTPTitle"));
  EXPECT_TRUE(StatusText().empty());

  // The mailed confirmation made the account usable over HTTP; the mail
  // transport had switched the library's communications off.
  app_.Settings().useSMTP_ = false;
  Click(options.updateStatusButton_);
  EXPECT_TRUE(std::regex_match(StatusText(), kNewAccountStatus)) << StatusText();
}

// An SMTP server across a network (this machine's own non-loopback
// address) without encryption: the new account's request goes, the
// confirmation, which holds the installation code, does not, and the user
// reads why in the interface language.
TEST_F(AccountPageTest, OverSmtpTheCodeIsNotMailedInClearToAnotherMachine) {
  const std::string address = MailTest::NonLoopbackAddress();
  if (address.empty())
    GTEST_SKIP() << "this machine has no IPv4 address outside 127.0.0.0/8";
  MailTest::SmtpTestServer server({"--store", "--bind", address});
  ASSERT_TRUE(server.Ok());
  app_.Settings().useSMTP_ = true;
  app_.Settings().smtpAddress_ = AMX::Convert::UTF82Wide(address);
  app_.Settings().smtpPort_ = static_cast<uint32_t>(server.Port());
  app_.Settings().smtpUser_ = L"user";
  app_.Settings().smtpPassword_ = L"secret";
  std::wstring error;
  COptionsDialog& options = Options();
  wxTEST_DIALOG(Click(options.accountManagementButton_),
                DriveAccountDialog([&](CAccountManagementDialog& dialog) {
                  Type(dialog, "4713", "+61 400 123 458", "cy@example.org");
                  Click(dialog.createButton_);
                  dialog.installCodeText_->SetValue("K3F9-22QX");
                  Click(dialog.confirmButton_);
                  return PressOK(dialog);
                }),
                ExpectBox(L"IDS_AMD_AccountCreateOk", L"IDS_AMD_Success"),
                ExpectError(L"IDS_AMD_Error", &error));
  EXPECT_EQ(error.rfind(app_.GetText(L"IDS_ERR_SMTPCodeNotSent") + L"\n", 0), 0u) << error;
  const std::vector<std::string> mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u) << "the new account's request only";
  EXPECT_NE(mails[0].find("CA1:"), std::string::npos);
  EXPECT_EQ(mails[0].find("K3F9-22QX"), std::string::npos);
  EXPECT_TRUE(server.Logins().empty()) << "no login in clear";
}

// Incomplete account data: the question comes back after every dialog
// closed without completing it, until the user says No.
TEST_F(AccountPageTest, UpdateWithoutInstallationCodeAsksUntilTheAnswerIsNo) {
  StartService();
  app_.Settings().accountID_ = L"4711";
  app_.Settings().email_ = L"ann@example.org";
  COptionsDialog& options = Options();
  const sendora_test::GatewayCallJournal journal;
  wxTEST_DIALOG(Click(options.updateStatusButton_),
                ExpectBox(L"IDS_OD_NoAccountSettings", L"", wxID_YES),
                DriveAccountDialog([this](CAccountManagementDialog& dialog) {
                  EXPECT_EQ(&dialog, app_.activeModalWindow_) << "the exit command can end it";
                  EXPECT_EQ(L"4711", dialog.accountIDText_->GetValue());
                  EXPECT_TRUE(dialog.installCodeText_->GetValue().empty());
                  return wxID_CANCEL;
                }),
                ExpectBox(L"IDS_OD_NoAccountSettings", L"", wxID_NO));
  EXPECT_TRUE(StatusText().empty());
  // Cancel hands the stored values to the library again; nothing else.
  for (const std::string& call : journal.calls())
    EXPECT_EQ(0u, call.rfind("AMX_Set", 0)) << call << " went to the gateway";
  EXPECT_EQ(nullptr, app_.activeModalWindow_);
}

// A status request the service refuses: the step that failed and the
// gateway's reason are shown under "Fail", the status stays empty.
TEST_F(AccountPageTest, ARefusedStatusRequestShowsWhyAndLeavesTheStatusEmpty) {
  StartService();
  app_.Settings().accountID_ = L"4711";
  app_.Settings().email_ = L"ann@example.org";
  app_.Settings().installCode_ = L"000000"; // no such account at the service
  COptionsDialog& options = Options();
  options.accountStatusText_->SetValue("an earlier status");
  std::wstring error;
  wxTEST_DIALOG(Click(options.updateStatusButton_), ExpectError(L"Fail", &error));
  const std::wstring step = L"AMX_VerifyAccount failed\r\n";
  EXPECT_EQ(0u, error.find(step)) << error;
  EXPECT_GT(error.size(), step.size()) << "the gateway's reason follows";
  EXPECT_TRUE(StatusText().empty());
  EXPECT_NE(std::wstring::npos, log_->text.find(L"errorText<AMX_VerifyAccount failed"));
  EXPECT_EQ(app_.GetText(L"IDS_CreateTrialAccURL"), options.trialAccountLink_->GetURL());
}

// An empty field stops a step before anything reaches the service: the
// fields before it are passed on, the user is told which one is missing.
struct EmptyFieldCase {
  const char* name;
  const char* email;
  const char* code;
  bool confirm; // Confirm instead of Create
  const wchar_t* emptyKey;
  const char* emailPassed; // what the library holds afterwards
  const char* mobilePassed;
};

class EmptyField : public AccountPageTest, public testing::WithParamInterface<EmptyFieldCase> {};

TEST_P(EmptyField, StopsTheStepAndSendsNothing) {
  StartService();
  const EmptyFieldCase& c = GetParam();
  app_.Settings().accountID_ = L"1000"; // stored before the dialog
  COptionsDialog& options = Options();
  wxTEST_DIALOG(Click(options.accountManagementButton_),
                DriveAccountDialog([&](CAccountManagementDialog& dialog) {
                  Type(dialog, "4711", "+61 400 123 456", c.email);
                  dialog.installCodeText_->SetValue(c.code);
                  Click(c.confirm ? dialog.confirmButton_ : dialog.createButton_);
                  const AMX_Internal::ConfigSnapshot library = AMX_Internal::GetConfigSnapshot();
                  EXPECT_EQ("4711", library.accountID);
                  EXPECT_EQ(c.emailPassed, library.email);
                  EXPECT_EQ(c.mobilePassed, library.mobileNumber);
                  EXPECT_TRUE(library.installCode.empty());
                  return wxID_CANCEL;
                }),
                ExpectBox(c.emptyKey, L"IDS_AMD_Error"));
  EXPECT_EQ("1000", AMX_Internal::GetConfigSnapshot().accountID)
      << "Cancel gives the library the stored values again";
  EXPECT_EQ(L"1000", app_.Settings().accountID_);
  EXPECT_TRUE(gateway_test::InstallationCodeFromMail(service_->mailDir()).empty());
  const std::string requests = ServiceLog();
  EXPECT_EQ(std::string::npos, requests.find("Account")) << requests;
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyField,
                         testing::Values(EmptyFieldCase{"CreateWithoutEmail", "", "", false,
                                                        L"IDS_AMD_EmailEmpty", "", ""},
                                         EmptyFieldCase{"ConfirmWithoutCode", "ann@example.org",
                                                        "  ", true, L"IDS_AMD_InstallCodeEmpty",
                                                        "ann@example.org", "+61400123456"}),
                         sendora_test::CaseName());

// The dialog's OK keeps nothing the library refuses or the file cannot
// hold: the box names the field or the file's failure, the dialog stays open,
// and the settings, their file and the library keep the stored values.
struct RefusedOkCase {
  const char* name;
  const char* email;
  bool fileBlocked;
  const wchar_t* shown; // part of the box's text
};

class RefusedOk : public AccountPageTest, public testing::WithParamInterface<RefusedOkCase> {};

TEST_P(RefusedOk, KeepsTheDialogOpenAndTheStoredAccount) {
  const RefusedOkCase& c = GetParam();
  StartService();
  app_.Settings().accountID_ = L"1000";
  app_.Settings().email_ = L"old@example.org";
  app_.Settings().Save();
  if (c.fileBlocked) {
    fs::remove(SettingsFile());
    fs::create_directory(SettingsFile()); // a folder where the file goes
  }
  COptionsDialog& options = Options();
  EXPECT_FALSE(options.emailText_->IsEditable()) << "the dialog is where the account is edited";
  std::wstring error;
  wxTEST_DIALOG(Click(options.accountManagementButton_),
                DriveAccountDialog([&](CAccountManagementDialog& dialog) {
                  dialog.Show();
                  Type(dialog, "4711", "+61 400 123 456", c.email);
                  Click(dialog.okButton_);
                  EXPECT_TRUE(dialog.IsShown()) << "OK did not close it";
                  dialog.Hide();
                  return wxID_CANCEL;
                }),
                ExpectError(L"IDS_AMD_Error", &error));
  EXPECT_NE(std::wstring::npos, error.find(c.shown)) << error;
  EXPECT_EQ(L"1000", app_.Settings().accountID_);
  EXPECT_EQ("1000", AMX_Internal::GetConfigSnapshot().accountID);
  EXPECT_EQ(L"1000", options.accountIDText_->GetValue());
  if (!c.fileBlocked) {
    EXPECT_EQ(L"1000", Stored().accountID_);
  }

  // Nothing refused is left behind to stop the options window's OK.
  if (c.fileBlocked)
    fs::remove(SettingsFile());
  wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
  ok.SetEventObject(options.okButton_);
  options.Show();
  options.okButton_->ProcessWindowEvent(ok);
  EXPECT_FALSE(options.IsShown());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOk,
    testing::Values(RefusedOkCase{"MalformedEmail", "ann.example.org", false,
                                  L"3. Your E-mail address: Invalid e-mail address"},
                    RefusedOkCase{"SettingsFileUnwritable", "ann@example.org", true,
                                  L"Can't create file"}),
    sendora_test::CaseName());

// A creation the service never answers: the error is shown with the
// normal cursor, and the cursor stays normal afterwards.
TEST_F(AccountPageTest, AFailedCreationEndsTheBusyCursor) {
  StartService();
  service_->Stop();
  COptionsDialog& options = Options();
  std::wstring error;
  bool busyAtBox = true;
  wxTEST_DIALOG(Click(options.accountManagementButton_),
                DriveAccountDialog([&](CAccountManagementDialog& dialog) {
                  Type(dialog, "4711", "+61 400 123 456", "ann@example.org");
                  Click(dialog.createButton_);
                  return wxID_CANCEL;
                }),
                ExpectError(L"IDS_AMD_Error", &error, &busyAtBox));
  EXPECT_EQ(0u, error.find(app_.GetText(L"IDS_ERR_ConnectionProblem"))) << error;
  EXPECT_FALSE(busyAtBox);
  EXPECT_FALSE(wxIsBusy());
  EXPECT_TRUE(app_.Settings().accountID_.empty()) << "Cancel keeps nothing";
}

// A code the service refuses: shown to the user, never written to the log.
TEST_F(AccountPageTest, ARefusedInstallationCodeStaysOutOfTheLog) {
  StartService();
  std::wstring error;
  COptionsDialog& options = Options();
  wxTEST_DIALOG(Click(options.accountManagementButton_),
                DriveAccountDialog([&](CAccountManagementDialog& dialog) {
                  Type(dialog, "4711", "+61 400 123 456", "ann@example.org");
                  dialog.installCodeText_->SetValue("ZZ9P-ZA42");
                  EXPECT_TRUE(dialog.installCodeText_->HasFlag(wxTE_PASSWORD))
                      << "the field masks its input";
                  Click(dialog.confirmButton_);
                  return wxID_CANCEL;
                }),
                ExpectError(L"IDS_AMD_Error", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(std::wstring::npos, log_->text.find(L"ZZ9P-ZA42"));
  EXPECT_NE(std::wstring::npos, log_->text.find(L"installCode<" LOG_MASK L">"));
}

// The status line as the page shows it.
struct StatusCase {
  const char* name;
  const char* period;
  uint32_t limit, remaining, credit;
  const wchar_t* line;
};

class StatusLine : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusLine, ReadsPeriodLimitRemainingCredit) {
  AccountStatusRecord status{};
  std::strncpy(status.period, GetParam().period, sizeof status.period);
  status.limit = GetParam().limit;
  status.remaining = GetParam().remaining;
  status.credit = GetParam().credit;
  EXPECT_EQ(GetParam().line, AMX_Sendora::AccountStatusLine(status));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusLine,
    testing::Values(StatusCase{"NoCreditFigure", "2026-01-01 - 2026-12-31", 500, 480, noCreditValue,
                               L"2026-01-01 - 2026-12-31 / 500 / 480 / --"},
                    StatusCase{"CreditZero", "2026-01-01 - 2026-12-31", 500, 0, 0,
                               L"2026-01-01 - 2026-12-31 / 500 / 0 / 0"},
                    StatusCase{"LargeFiguresUngrouped", "x", 4294967295u, 1000000, 3999999999u,
                               L"x / 4294967295 / 1000000 / 3999999999"},
                    StatusCase{"PeriodInUtf8", "1. Quartal \xC3\xA4", 1, 1, 1,
                               L"1. Quartal \u00E4 / 1 / 1 / 1"}),
    sendora_test::CaseName());

} // namespace
