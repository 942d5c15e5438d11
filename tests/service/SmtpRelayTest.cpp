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
  std::vector<std::string> relayArgs;
  bool login;    // --smtp-user and --smtp-password-file given
  int code;      // createAccount's refusal; 0: ok
  bool loggedIn; // the relay saw the configured login
};
class SmtpRelayTest : public testing::TestWithParam<RelayCase> {};

TEST_P(SmtpRelayTest, LogsInOnlyWithTheConfiguredLogin) {
  const RelayCase& c = GetParam();
  std::vector<std::string> relayArgs = c.relayArgs;
  relayArgs.push_back("--store");
  MailTest::SmtpTestServer relay(relayArgs);
  ASSERT_TRUE(relay.Ok());
  sendora_test::TempDir dir;
  std::vector<std::string> args = {"--smtp", "127.0.0.1:" + std::to_string(relay.Port())};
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
  } else {
    EXPECT_TRUE(logins.empty()) << logins.size() << " logins, first " << logins[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Relay, SmtpRelayTest,
    testing::Values(
        // Offers AUTH, takes local mail without: no login with empty credentials.
        RelayCase{"AuthOfferedNoLoginConfigured", {}, false, 0, false},
        RelayCase{"AuthRequiredLoginConfigured", {"--auth-required"}, true, 0, true},
        RelayCase{"AuthRequiredNoLoginConfigured", {"--auth-required"}, false, 2062, false}),
    sendora_test::CaseName());

} // namespace
