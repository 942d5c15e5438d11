// The account requests against the real sendora-gatewayd, without a
// window: what the account dialog and the Account page do not show on
// their own road (the windows' tests drive the common roads).
#include "Failure.h"
#include "GatewayTestSupport.h"
#include "StoreTestEnv.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "gateway/ServerList.h"
#include "mail/Mail.h"
#include "records/Settings.h"
#include "sending/AccountRequests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2UTF8;
using AMX_Sendora::AccountField;
using AMX_Sendora::AccountStep;
using sendora_test::Failure;

namespace {

const wchar_t kGatewayMail[] = L"sms@gateway.test";

// A private service whose mail intake is a Maildir that a real SMTP server
// (aiosmtpd) fills; the settings send through that server.
class AccountRequestsTest : public StoreTestEnv {
protected:
  void SetUp() override {
    StoreTestEnv::SetUp();
    if (gateway_test::GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    for (const char* sub : {"tmp", "new", "cur"})
      std::filesystem::create_directories(intake_ / sub);
    std::filesystem::create_directories(root_ / "gateway");
    const int port = sendora_test::FreePort();
    intakeServer_ = std::make_unique<sendora_test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port), "-c",
        "aiosmtpd.handlers.Mailbox", intake_.string()});
    ASSERT_TRUE(sendora_test::WaitForListener(port, 20000) && intakeServer_->Running());
    service_ = std::make_unique<gateway_test::Gatewayd>(
        (root_ / "gateway").string(), std::vector<std::string>{"--mail-in", intake_.string()});
    AMX_Internal::ResetConfig();
    AMX_AddServerAddress("127.0.0.1", service_->port(), false);
    settings_.accountID_ = L"4711";
    settings_.email_ = L"user@example.org";
    settings_.smtpAddress_ = L"localhost";
    settings_.smtpPort_ = static_cast<uint32_t>(port);
    settings_.name4email_ = L"User";
  }

  void TearDown() override {
    AMX_Internal::ResetConfig();
    StoreTestEnv::TearDown();
  }

  // The fields of a step as the dialog hands them to the library.
  void PassFields(AccountStep step) {
    const std::string values[] = {Wide2UTF8(settings_.accountID_), Wide2UTF8(settings_.email_),
                                  "+61 400 123 456", Wide2UTF8(settings_.installCode_)};
    for (AccountField field : AMX_Sendora::FieldsOf(step))
      ASSERT_TRUE(AMX_Sendora::PassToGateway(field, values[static_cast<int>(field)]))
          << gateway_test::LastErrorText();
  }

  // The installation code the service mailed, once it has.
  std::string MailedCode() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string code;
    while ((code = gateway_test::InstallationCodeFromMail(service_->mailDir())).empty() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return code;
  }

  void Mail(const std::wstring& subject, const std::wstring& from) {
    CSettings settings = settings_;
    settings.email_ = from;
    AMX_Sendora::SendViaSMTP(settings, kGatewayMail, subject, L"IDS_ERR_SMTPBufferIsEmpty");
  }

  CSettings settings_;
  std::filesystem::path intake_ = root_ / "intake";
  std::unique_ptr<sendora_test::ChildProcess> intakeServer_;
  std::unique_ptr<gateway_test::Gatewayd> service_;
  CAccountRequests requests_{
      settings_,
      [] { return AMX_Sendora::GetLastErrorText([](const std::wstring& key) { return key; }); },
      [this](const std::wstring& subject, const std::wstring& from) { Mail(subject, from); }};
};

// A creation mailed to the service leaves the library's communications
// off; the requests over HTTP that follow switch them on again, so the
// confirmation reaches the service and the account verifies.
TEST_F(AccountRequestsTest, AfterAMailedCreationTheHttpRequestsReachTheService) {
  settings_.useSMTP_ = true;
  PassFields(AccountStep::Create);
  requests_.Send(AccountStep::Create, settings_.email_);
  settings_.installCode_ = UTF82Wide(MailedCode());
  ASSERT_FALSE(settings_.installCode_.empty()) << "the mailed creation reached the service";

  settings_.useSMTP_ = false;
  PassFields(AccountStep::Confirm);
  requests_.Send(AccountStep::Confirm, settings_.email_);
  requests_.Verify();
  EXPECT_NE(requests_.Status(L"3.0.0").find(L" / 500 / 500 / "), std::wstring::npos);
}

// By mail there is no answer to read: verification and the status refuse
// before anything reaches the service.
TEST_F(AccountRequestsTest, ByMailVerificationAndStatusAreRefused) {
  settings_.useSMTP_ = true;
  settings_.installCode_ = L"123456";
  PassFields(AccountStep::Verify);
  EXPECT_TRUE(requests_.ViaMail());
  EXPECT_EQ(Failure([&] { requests_.Verify(); }).text(), CAccountRequests::kNeedsHttp);
  EXPECT_EQ(Failure([&] { requests_.Status(L"3.0.0"); }).text(), CAccountRequests::kNeedsHttp);
  EXPECT_EQ(sendora_test::FileExists(service_->log())
                ? sendora_test::ReadFile(service_->log()).find(" verify ")
                : std::string::npos,
            std::string::npos);
}

// What fails is the caller's to show: the library's reason for a refused
// confirmation, the mail's for a request that could not be mailed.
TEST_F(AccountRequestsTest, FailuresComeBackWithTheirReason) {
  settings_.installCode_ = L"000000";
  PassFields(AccountStep::Confirm);
  const std::wstring refused = Failure([&] { requests_.Send(AccountStep::Confirm, L""); }).text();
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(refused, AMX_Sendora::GetLastErrorText([](const std::wstring& key) { return key; }));

  settings_.useSMTP_ = true;
  settings_.smtpPort_ = static_cast<uint32_t>(sendora_test::FreePort()); // nobody listens
  PassFields(AccountStep::Create);
  const std::wstring unmailed =
      Failure([&] { requests_.Send(AccountStep::Create, settings_.email_); }).text();
  EXPECT_FALSE(unmailed.empty());
  EXPECT_NE(unmailed, refused);
}

} // namespace
