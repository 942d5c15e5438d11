// The service's mail relay: a real aiosmtpd offering AUTH on loopback, the
// real service mailing the installation code through it, logging in only
// with the login it was given.
#include "GatewaydProcess.h"
#include "NamedCases.h"
#include "SmtpTestServer.h"

#include <gtest/gtest.h>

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
  int code;      // createAccount's refusal; 0: ok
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

  const json answer = Post(Endpoint{service.Port()}, "createAccount", CreateAccount()).doc;
  if (c.code) {
    EXPECT_EQ(answer.value("code", 0), c.code) << answer;
    EXPECT_TRUE(relay.Mails().empty());
  } else {
    EXPECT_EQ(answer.value("ok", false), true) << answer;
    EXPECT_EQ(relay.Mails().size(), 1u);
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
        RelayCase{"AuthOfferedNoLoginConfigured", false, {}, false, 0, false},
        RelayCase{"AuthRequiredLoginConfigured", false, {"--auth-required"}, true, 0, true},
        RelayCase{"AuthRequiredNoLoginConfigured", false, {"--auth-required"}, false, 2062, false},
        // Elsewhere the login goes only over STARTTLS.
        RelayCase{"OffHostStartTlsCarriesTheLogin",
                  true,
                  {"--auth-required", "--auth-in-clear", "--starttls", MailTest::CertArg("good"),
                   MailTest::KeyArg("good")},
                  true,
                  0,
                  true},
        RelayCase{
            "OffHostWithoutStartTlsNoLoginInClear", true, {"--auth-required"}, true, 2062, false}),
    sendora_test::CaseName());

} // namespace
