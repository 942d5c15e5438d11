// The service's mail relay: a real aiosmtpd offering AUTH on loopback, the
// real service mailing the installation code through it, logging in only
// with the login it was given.
#include "GatewaydProcess.h"
#include "NamedCases.h"
#include "SmtpTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using gatewayd_test::CGatewaydProcess;
using gatewayd_test::Endpoint;
using gatewayd_test::Post;
using nlohmann::json;
using sendora_test::operator<<;

json CreateAccount() {
  return {{"protocol", 1},
          {"op", "createAccount"},
          {"client",
           {{"accountID", "4711"},
            {"email", "anna@example.org"},
            {"installCode", ""},
            {"mobile", "+61400123456"},
            {"language", 1},
            {"data", {{"Sender:Product", "Sendora3"}}}}}};
}

struct RelayCase {
  const char* name;
  bool offHost; // the relay on this host's non-loopback address
  std::vector<std::string> relayArgs;
  bool login;    // --smtp-user and --smtp-password-file given
  bool mailed;   // the relay took the code mail
  bool loggedIn; // the relay saw the configured login (over TLS when offHost)
};
class SmtpRelayTest : public testing::TestWithParam<RelayCase> {};

TEST_P(SmtpRelayTest, LogsInOnlyWithTheConfiguredLogin) {
  const RelayCase& c = GetParam();
  const std::string address = c.offHost ? MailTest::NonLoopbackAddress() : "127.0.0.1";
  if (address.empty())
    GTEST_SKIP() << "this machine has no IPv4 address outside 127.0.0.0/8";
  MailTest::TrustTestCA(); // the service inherits it
  std::vector<std::string> relayArgs = c.relayArgs;
  relayArgs.insert(relayArgs.end(), {"--store", "--bind", address});
  MailTest::SmtpTestServer relay(relayArgs);
  ASSERT_TRUE(relay.Ok());
  sendora_test::TempDir dir;
  std::vector<std::string> args = {"--smtp", address + ":" + std::to_string(relay.Port())};
  if (c.login) {
    sendora_test::WriteFile(dir / "smtp.pw", "secret\n");
    args.insert(args.end(), {"--smtp-user", "user", "--smtp-password-file", dir / "smtp.pw"});
  }
  CGatewaydProcess service(dir.Path(), args);

  // The code mail leaves a queue after the answer, whatever the relay does.
  const json answer = Post(Endpoint{service.Port()}, "createAccount", CreateAccount()).doc;
  EXPECT_EQ(answer.value("ok", false), true) << answer;
  if (c.mailed) {
    EXPECT_TRUE(gatewayd_test::WaitFor([&] { return relay.Mails().size() == 1; }));
  } else {
    // The queue tries at once; a refused try leaves nothing to wait for.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(relay.Mails().empty());
  }
  const std::vector<json> logins = relay.Logins();
  if (c.loggedIn) {
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["login"], "user");
    EXPECT_EQ(logins[0]["password"], "secret");
    EXPECT_EQ(logins[0]["tls"], c.offHost);
  } else {
    EXPECT_TRUE(logins.empty()) << logins.size() << " logins, first " << logins[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Relay, SmtpRelayTest,
    testing::Values(
        // Offers AUTH, takes local mail without: no login with empty credentials.
        RelayCase{"AuthOfferedNoLoginConfigured", false, {}, false, true, false},
        RelayCase{"AuthRequiredLoginConfigured", false, {"--auth-required"}, true, true, true},
        RelayCase{"AuthRequiredNoLoginConfigured", false, {"--auth-required"}, false, false, false},
        // Elsewhere the login goes only over STARTTLS.
        RelayCase{"OffHostStartTlsCarriesTheLogin",
                  true,
                  {"--auth-required", "--auth-in-clear", "--starttls", MailTest::CertArg("good"),
                   MailTest::KeyArg("good")},
                  true,
                  true,
                  true},
        RelayCase{
            "OffHostWithoutStartTlsNoLoginInClear", true, {"--auth-required"}, true, false, false}),
    sendora_test::CaseName());

} // namespace
