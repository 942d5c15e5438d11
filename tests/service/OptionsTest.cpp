/*
 * Tests ParseOptions, which takes the command-line arguments, an XDG data folder, a home folder
 * and, optionally, a credentials folder, and returns either a filled Options or an error text in a
 * std::variant. The tests check the defaults, that each option is read into its field, and which
 * paths are derived from others. They also check that options which only work together, such as
 * the Kannel and SMTP logins, are refused when given alone. Each test inspects the result
 * directly, with no service running.
 */
#include "gatewayd/Options.h"

#include <gtest/gtest.h>

namespace {

using gatewayd::Options;
using gatewayd::ParseOptions;

// Takes the arguments by value and uses "/home/anna" as the home folder. A parse error is recorded
// as a test failure, and a default Options is returned so the test can carry on and report its
// field checks too.
Options Parsed(std::vector<std::string> args, const std::string& xdg = "/xdg") {
  auto result = ParseOptions(args, xdg, "/home/anna");
  if (auto* error = std::get_if<std::string>(&result))
    ADD_FAILURE() << *error;
  return std::get_if<Options>(&result) ? std::get<Options>(result) : Options{};
}

// Every file path defaults to a "sendora-gatewayd" folder under the XDG data folder, and the
// service listens on loopback only.
TEST(Options, DefaultsAreLoopbackAndTheXdgDataFolder) {
  const Options o = Parsed({});
  EXPECT_EQ(o.listen, "127.0.0.1");
  EXPECT_EQ(o.port, 8088);
  EXPECT_EQ(o.db, "/xdg/sendora-gatewayd/gateway.db");
  EXPECT_EQ(o.outbox, "/xdg/sendora-gatewayd/outbox.jsonl");
  EXPECT_EQ(o.mailDir, "/xdg/sendora-gatewayd/mail");
  EXPECT_EQ(o.credit, 10); // trial credit only
  EXPECT_EQ(o.maxParts, 6);
  EXPECT_EQ(o.keyFile, "/xdg/sendora-gatewayd/gateway.key");
  EXPECT_EQ(o.createPerSource, 10);
  EXPECT_EQ(o.createPerEmail, 3);
  EXPECT_EQ(o.createTotal, 300);
  EXPECT_EQ(o.codeLifetime, 86400);
  EXPECT_TRUE(o.allowedSenders.empty());
  EXPECT_TRUE(o.smtpHost.empty());
  EXPECT_TRUE(o.mailIn.empty()) << "no mail intake unless asked for";
  // An empty XDG folder falls back to the home folder's .local/share, which is the usual XDG
  // default.
  EXPECT_EQ(Parsed({}, "").db, "/home/anna/.local/share/sendora-gatewayd/gateway.db");
}

// The outbox is not given here, yet it lands next to the database: "--db /tmp/x/g.db" gives
// "/tmp/x/outbox.jsonl". "--smtp localhost:2525" is split into host and port, and "AU,NZ" becomes
// a set of two entries.
TEST(Options, ReadsEveryOption) {
  const Options o = Parsed({"--listen",     "0.0.0.0",   "--port",         "0",        "--db",
                            "/tmp/x/g.db",  "--smtp",    "localhost:2525", "--credit", "5",
                            "--max-parts",  "3",         "--not-served",   "AU,NZ",    "--closed",
                            "--now-offset", "-60",       "--tls-cert",     "c.pem",    "--tls-key",
                            "k.pem",        "--mail-in", "/tmp/x/intake"});
  EXPECT_EQ(o.listen, "0.0.0.0");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.outbox, "/tmp/x/outbox.jsonl");
  EXPECT_EQ(o.smtpHost, "localhost");
  EXPECT_EQ(o.smtpPort, 2525);
  EXPECT_EQ(o.credit, 5);
  EXPECT_EQ(o.maxParts, 3);
  EXPECT_EQ(o.notServed, (std::set<std::string>{"AU", "NZ"}));
  EXPECT_TRUE(o.closed);
  EXPECT_EQ(o.nowOffset, -60);
  EXPECT_EQ(o.tlsKey, "k.pem");
  EXPECT_EQ(o.mailIn, "/tmp/x/intake");
}

// Without "--kannel-url" Kannel stays unused. When Kannel is configured, the sender name defaults
// to "Sendora" unless it is given.
TEST(Options, KannelIsOffUnlessAskedFor) {
  EXPECT_TRUE(Parsed({}).kannelUrl.empty());
  const Options o =
      Parsed({"--kannel-url", "http://127.0.0.1:13013/cgi-bin/sendsms", "--kannel-user", "sendora",
              "--kannel-password-file", "/etc/sendora/kannel.pw", "--kannel-uncertain-wait", "5"});
  EXPECT_EQ(o.kannelUser, "sendora");
  EXPECT_EQ(o.kannelPasswordFile, "/etc/sendora/kannel.pw");
  EXPECT_EQ(o.kannelFrom, "Sendora");
  EXPECT_EQ(o.kannelUncertainWait, 5);
}

TEST(Options, SmtpLoginComesFromAUserAndAPasswordFile) {
  // A relay alone sets no login, so the user stays empty.
  EXPECT_TRUE(Parsed({"--smtp", "relay:587"}).smtpUser.empty());
  const Options o = Parsed(
      {"--smtp", "relay:587", "--smtp-user", "gw", "--smtp-password-file", "/etc/sendora/smtp.pw"});
  EXPECT_EQ(o.smtpUser, "gw");
  EXPECT_EQ(o.smtpPasswordFile, "/etc/sendora/smtp.pw");
}

// "--allow-sender" may be repeated and fills a map from account to sender name. The text after "="
// may contain a space, as in "Club 7".
TEST(Options, ReadsTheAccountGuards) {
  const Options o =
      Parsed({"--create-limit-source", "2", "--create-limit-email", "1", "--create-limit-total",
              "50", "--code-lifetime", "3600", "--key-file", "/etc/g.key", "--allow-sender",
              "4711=MyShop", "--allow-sender", "4712=Club 7"});
  EXPECT_EQ(o.createPerSource, 2);
  EXPECT_EQ(o.createPerEmail, 1);
  EXPECT_EQ(o.createTotal, 50);
  EXPECT_EQ(o.codeLifetime, 3600);
  EXPECT_EQ(o.keyFile, "/etc/g.key");
  EXPECT_EQ(o.allowedSenders,
            (std::map<std::string, std::string>{{"4711", "MyShop"}, {"4712", "Club 7"}}));
}

// Under systemd the password comes as a credential: no file of the
// operator's that others might read.
TEST(Options, KannelPasswordComesFromTheUnitsCredentials) {
  // The fourth argument of ParseOptions is the credentials folder. With it, a missing
  // "--kannel-password-file" defaults to "kannel-password" inside that folder, and an explicit
  // file overrides it. Without the folder and without the option, the same command line is
  // refused.
  const std::vector<std::string> kannel = {"--kannel-url", "http://127.0.0.1:13013/cgi-bin/sendsms",
                                           "--kannel-user", "sendora"};
  auto result = ParseOptions(kannel, "", "/h", "/run/credentials/sendora-gatewayd.service");
  ASSERT_TRUE(std::holds_alternative<Options>(result));
  EXPECT_EQ(std::get<Options>(result).kannelPasswordFile,
            "/run/credentials/sendora-gatewayd.service/kannel-password");
  std::vector<std::string> withFile = kannel;
  withFile.insert(withFile.end(), {"--kannel-password-file", "/etc/sendora/kannel.pw"});
  result = ParseOptions(withFile, "", "/h", "/run/credentials/sendora-gatewayd.service");
  EXPECT_EQ(std::get<Options>(result).kannelPasswordFile, "/etc/sendora/kannel.pw");
  EXPECT_TRUE(std::holds_alternative<std::string>(ParseOptions(kannel, "", "/h")));
}

TEST(Options, ReadsTheFrontEndsBounds) {
  // The defaults allow 512 connections in all and 64 per address, and no proxy is trusted.
  const Options defaults = Parsed({});
  EXPECT_EQ(defaults.maxConnections, 512);
  EXPECT_EQ(defaults.maxConnectionsPerAddress, 64);
  EXPECT_TRUE(defaults.trustedProxies.empty());
  // "--trusted-proxy" is repeatable, keeps its order and accepts an IPv6 address.
  const Options o = Parsed({"--max-connections", "100", "--max-connections-per-address", "8",
                            "--request-timeout", "4", "--idle-timeout", "2", "--trusted-proxy",
                            "127.0.0.1", "--trusted-proxy", "::1"});
  EXPECT_EQ(o.maxConnections, 100);
  EXPECT_EQ(o.maxConnectionsPerAddress, 8);
  EXPECT_EQ(o.requestTimeout, 4);
  EXPECT_EQ(o.idleTimeout, 2);
  EXPECT_EQ(o.trustedProxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

TEST(Options, RefusesBadCommandLines) {
  // Each command line here must yield an error. Examples: an option missing its value, a port
  // above 65535, "8o" which is not a number, "--smtp" without a host or a port, an unknown option,
  // zero parts, zero lifetime or zero connections, and a sender with no account, a number or more
  // than 11 letters.
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},
      {"--port", "70000"},
      {"--port", "8o"},
      {"--credit", "-1"},
      {"--smtp", "host"},
      {"--smtp", ":25"},
      {"--frobnicate"},
      {"--max-parts", "0"},
      {"--tls-cert", "c"},
      {"--now-offset", "x"},
      {"--mail-in"},
      // A sender is what a phone shows: letters (not a number), at most 11.
      {"--allow-sender", "4711"},
      {"--allow-sender", "=Shop"},
      {"--allow-sender", "4711=+4915112345678"},
      {"--allow-sender", "4711=123456"},
      {"--allow-sender", "4711=TwelveLetter"},
      {"--allow-sender", "4711=My<Bank>"},
      {"--code-lifetime", "0"},
      {"--max-connections", "0"},
      {"--request-timeout", "x"},
      // Kannel needs its URL, user and password file together, and never
      // takes the password itself on the command line.
      {"--kannel-url", "http://k/cgi-bin/sendsms", "--kannel-user", "u"},
      {"--kannel-user", "u", "--kannel-password-file", "/p"},
      {"--kannel-url", "k:13013", "--kannel-user", "u", "--kannel-password-file", "/p"},
      {"--kannel-url", "http://k/", "--kannel-user", "u", "--kannel-password", "secret"},
      // The same for the SMTP relay's login, which also needs the relay.
      {"--smtp", "r:25", "--smtp-user", "u"},
      {"--smtp", "r:25", "--smtp-password-file", "/p"},
      {"--smtp-user", "u", "--smtp-password-file", "/p"},
      {"--smtp", "r:25", "--smtp-user", "u", "--smtp-password", "secret"}};
  // A failure message shows the first one or two arguments, enough to identify the case.
  for (const auto& args : cases)
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseOptions(args, "", "/h")))
        << args[0] << " " << (args.size() > 1 ? args[1] : "");
}

} // namespace
