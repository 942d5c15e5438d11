// The SMTP dialogue against a real server on loopback: authentication
// choices, refusals, replies in pieces, TLS with its certificate checks,
// STARTTLS, time limits, and the bytes that arrive.
#include "NamedCases.h"
#include "SmtpTestServer.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_SMTP.h"
#include "mlog/Log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

using namespace AMX::Net::SMTP;
using namespace MailTest;
using AMX::Convert::Wide2UTF8;
using sendora_test::ReadFile;
using sendora_test::TempDir;

namespace {

using sendora_test::operator<<;

// Used by Deliver for every connection; the WrongPassword cases start the server with another
// password so these are refused.
const char kUser[] = "user";
const char kPassword[] = "secret";

// Result of one attempt: ok only if Connect and SendMessage both return; otherwise the exception's
// text and code. seconds is measured either way for the time-limit tests.
struct Outcome {
  bool ok = false;
  std::wstring error;
  int code = 0;
  double seconds = 0;
};

// The recipient has a display name, so the tests can check that only the bare address reaches
// RCPT.
Message SimpleMail() {
  Message m;
  m.from_ = Address(L"Ann", "ann@x.org");
  m.AddRecipients(L"\"Bob\" <bob@y.org>");
  m.subject_ = L"Hello";
  m.mailer_ = "Sendora3";
  m.SetText(L"Hi Bob");
  return m;
}

// Never throws: every CAMXException is caught into the Outcome. The Connection is destroyed at the
// end of the try, or during unwinding, so its closing falls inside the measured time.
Outcome Deliver(int port, Security security, const Message& message,
                const std::string& host = "127.0.0.1", int timeoutMs = 10000) {
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  try {
    Connection connection;
    connection.SetTimeout(timeoutMs);
    connection.Connect(kPassword, security, host, kUser, port);
    connection.SendMessage(message);
    out.ok = true;
  } catch (const CAMXException& e) {
    out.error = e.text();
    out.code = e.code();
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

// --- Dialogue ------------------------------------------------------------------

struct DialogueCase {
  const char* name;
  std::vector<std::string> args;
  const char* auth;   // mechanism the server saw, nullptr for none
  std::wstring error; // empty: delivered
};
class DialogueTest : public testing::TestWithParam<DialogueCase> {};

// A case with an error expects code -1 and nothing stored; otherwise exactly one envelope with the
// expected AUTH mechanism, or none, and the bare addresses from MAIL and RCPT.
TEST_P(DialogueTest, Outcome) {
  const DialogueCase& c = GetParam();
  // Copied because the case is const; --store is needed for Mails and Envelopes to have anything
  // to read.
  std::vector<std::string> args = c.args;
  args.push_back("--store");
  SmtpTestServer server(args);
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), Security::Plain, SimpleMail());
  if (!c.error.empty()) {
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.code, -1);
    EXPECT_TRUE(server.Mails().empty());
    return;
  }
  ASSERT_TRUE(out.ok) << Wide2UTF8(out.error);
  const auto envelopes = server.Envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const auto envelope = nlohmann::json::parse(envelopes[0]);
  if (c.auth)
    EXPECT_EQ(envelope["auth"], c.auth);
  else
    EXPECT_TRUE(envelope["auth"].is_null()) << envelope;
  // The display name Bob is dropped: only the address goes into RCPT TO.
  EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({"bob@y.org"}));
  EXPECT_EQ(envelope["mail_from"], "ann@x.org");
}

// Per this table the client prefers LOGIN to PLAIN and PLAIN to CRAM-MD5, which it never uses. It
// sends without a login when nothing usable is offered, takes method names in any case but not a
// lower-case keyword, and ignores a non-221 QUIT reply after delivery. Every expected error text
// ends in a space after the bracketed part.
INSTANTIATE_TEST_SUITE_P(
    Server, DialogueTest,
    testing::Values(
        DialogueCase{"AuthLoginWhenBothOffered", {}, "LOGIN", L""},
        DialogueCase{"AuthPlainBesideCramMd5", {"--auth", "CRAM-MD5 PLAIN"}, "PLAIN", L""},
        DialogueCase{"NoAuthWithCramMd5Only", {"--auth", "CRAM-MD5"}, nullptr, L""},
        DialogueCase{"NoAuthWhenAuthLineIsLast", {"--auth-last"}, nullptr, L""},
        DialogueCase{"LowerCaseMethods", {"--auth", "plain login"}, "LOGIN", L""},
        DialogueCase{"LowerCaseKeywordMeansNoAuth", {"--auth-keyword", "auth"}, nullptr, L""},
        DialogueCase{"RepliesInPieces", {"--split"}, "LOGIN", L""},
        DialogueCase{"Recipient251Accepted",
                     {"--rcpt-reply", "251 2.1.5 User not local; will forward"},
                     "LOGIN",
                     L""},
        DialogueCase{"QuitNot221AfterDeliveryIsIgnored",
                     {"--quit-reply", "500 5.5.1 No goodbye"},
                     "LOGIN",
                     L""},
        DialogueCase{"Greeting554",
                     {"--greeting", "554 mail.test Go away"},
                     nullptr,
                     L"Incorrect response code: Response<554 mail.test Go away> "},
        // The greeting is refused, and then QUIT too: the goodbye's error wins.
        DialogueCase{
            "Greeting554ThenQuitRefused",
            {"--greeting", "554 mail.test Go away", "--quit-reply", "500 5.5.1 No goodbye"},
            nullptr,
            L" lastResponse<500 5.5.1 No goodbye> "},
        DialogueCase{"Recipient550",
                     {"--rcpt-reply", "550 5.1.1 No such user"},
                     nullptr,
                     L"Incorrect response code to command RCPT: Response<550 5.1.1 No such user> "},
        DialogueCase{"WrongPasswordAuthLogin",
                     {"--password", "other"},
                     nullptr,
                     L"Authentication failed: Response<535 5.7.8 Authentication credentials "
                     L"invalid> "},
        DialogueCase{"WrongPasswordAuthPlain",
                     {"--password", "other", "--auth", "PLAIN"},
                     nullptr,
                     L"Authentication failed: Response<535 5.7.8 Authentication credentials "
                     L"invalid> "}),
    sendora_test::CaseName());

// With every To recipient removed the client still reaches DATA, and the server's 503 to it
// becomes the error.
TEST(Dialogue, EmptyToListSendsNoRcptAndDataIsRefused) {
  SmtpTestServer server({"--store"});
  ASSERT_TRUE(server.Ok());
  Message m = SimpleMail();
  m.to_.clear();
  const Outcome out = Deliver(server.Port(), Security::Plain, m);
  EXPECT_EQ(out.error,
            L"Incorrect response code to command DATA: Response<503 Error: need RCPT command> ");
}

// A line break smuggled into an address would become a command of its own.
TEST(Dialogue, AddressWithLineBreakIsRefusedBeforeItIsSent) {
  SmtpTestServer server({"--store"});
  ASSERT_TRUE(server.Ok());
  Message m = SimpleMail();
  // The parser's result is kept for its other fields, while address_ is overwritten so the stored
  // address itself carries CR LF, whatever the parser made of it.
  m.to_.push_back(ParseAddress(L"<x@y>\r\nRCPT TO:<evil@z>"));
  m.to_.back().address_ = "x@y\r\nRCPT TO:<evil@z";
  const Outcome out = Deliver(server.Port(), Security::Plain, m);
  // The error repeats the address with its raw CR LF, and the server stored nothing.
  EXPECT_EQ(out.error, L"Invalid character in address: address<x@y\r\nRCPT TO:<evil@z> ");
  EXPECT_TRUE(server.Mails().empty());
}

// --- What arrives -------------------------------------------------------------

TEST(Arrival, HeaderAndBodyBytesAsSent) {
  SmtpTestServer server({"--store"});
  ASSERT_TRUE(server.Ok());
  Message m;
  m.from_ = Address(L"Ann Example", "ann@x.org");
  // Semicolons and commas both separate recipients, but a comma inside a quoted name does not,
  // which gives three.
  ASSERT_EQ(m.AddRecipients(L"\"Bob\" <bob@y.org>; carl@z.org, \"D, E\" <de@w.org>"), 3);
  m.subject_ = L"Test 1";
  m.mailer_ = "Sendora3";
  // Mixes bare LF, bare CR and CR LF line ends with lines that start with dots, so line-end
  // normalisation and dot-stuffing are checked together.
  m.SetText(L".\nfirst\r.second\r\n..third\n.\nlast");
  ASSERT_TRUE(Deliver(server.Port(), Security::Plain, m).ok);

  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  // Headers up to Date in fixed order; the Date value varies and is left out. To is folded after
  // each comma with CR LF and a leading space, and the encoding is 7bit because the text is all
  // ASCII.
  const std::string head = "From: \"Ann Example\" <ann@x.org>\r\n"
                           "To: \"Bob\" <bob@y.org>,\r\n carl@z.org,\r\n \"D, E\" <de@w.org>\r\n"
                           "Subject: Test 1\r\n"
                           "X-Mailer: Sendora3\r\n"
                           "MIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=UTF-8\r\n"
                           "Content-Transfer-Encoding: 7bit\r\n"
                           "Date: ";
  EXPECT_EQ(mails[0].substr(0, head.size()), head);
  // The server undoes the dot-stuffing: the text arrives as it was, in CR LF.
  const std::string body = "\r\n\r\n.\r\nfirst\r\n.second\r\n..third\r\n.\r\nlast\r\n";
  // Guards the substr below, so a short mail fails the test instead of throwing out_of_range.
  ASSERT_GE(mails[0].size(), body.size());
  EXPECT_EQ(mails[0].substr(mails[0].size() - body.size()), body);
  const auto envelope = nlohmann::json::parse(server.Envelopes()[0]);
  // All three bare addresses, in the order they were given.
  EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({"bob@y.org", "carl@z.org", "de@w.org"}));
}

// The subject, display names and body are all non-ASCII, with a character beyond U+FFFF and a line
// starting with a dot, and each must decode back exactly.
TEST(Arrival, CyrillicReadsBackInPython) {
  SmtpTestServer server({"--store"});
  ASSERT_TRUE(server.Ok());
  const std::wstring subject =
      L"\u041F\u0440\u0438\u0432\u0435\u0442 \u043E\u0442 \u0410\u043D\u043D\u044B: "
      L"\u044D\u0442\u043E \u0434\u043B\u0438\u043D\u043D\u0430\u044F \u0442\u0435\u043C\u0430 "
      L"\u043F\u0438\u0441\u044C\u043C\u0430 \u2116 5";
  const std::wstring name = L"\u0410\u043D\u043D\u0430 \u0418\u0432\u0430\u043D\u043E\u0432\u0430";
  const std::wstring text = L"\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439!\n"
                            L".\u0442\u043E\u0447\u043A\u0430\n\U0001F600";
  Message m;
  m.from_ = Address(name, "anna@x.org");
  m.AddRecipients(L"\"\u0411\u043E\u0440\u0438\u0441\" <boris@y.org>; \"Bob\" <bob@y.org>");
  m.subject_ = subject;
  m.mailer_ = "Sendora3";
  m.SetText(text);
  ASSERT_TRUE(Deliver(server.Port(), Security::Plain, m).ok);

  const nlohmann::json seen = ReadMail(server.StoreDir() + "/1.eml");
  EXPECT_EQ(seen["subject"], Wide2UTF8(subject));
  // from is a list of [name, address] pairs; the name is converted with Wide2FileName, as the body
  // is.
  EXPECT_EQ(seen["from"],
            nlohmann::json::array({{AMX::Convert::Wide2FileName(name), "anna@x.org"}}));
  // The expected JSON is written with escapes, so the comparison is between decoded strings.
  EXPECT_EQ(seen["to"],
            nlohmann::json::parse(R"([["\u0411\u043e\u0440\u0438\u0441","boris@y.org"],)"
                                  R"(["Bob","bob@y.org"]])"));
  EXPECT_EQ(seen["charset"], "utf-8");
  EXPECT_EQ(seen["body"], AMX::Convert::Wide2FileName(
                              L"\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439!\n"
                              L".\u0442\u043E\u0447\u043A\u0430\n\U0001F600\n"));
  EXPECT_EQ(seen["defects"], nlohmann::json::array()) << seen;
}

// --- TLS -------------------------------------------------------------------------

struct TlsCase {
  // certificate picks the test certificate and key given to the server through CertArg and KeyArg;
  // host is the name or IP literal the client dials and checks the certificate against.
  const char* name;
  const char* certificate;
  const char* host;
  Security security;
  const char* error; // part of the error text; nullptr: delivered
};
class TlsTest : public testing::TestWithParam<TlsCase> {};

TEST_P(TlsTest, Outcome) {
  const TlsCase& c = GetParam();
  // Trusting the test CA makes the "good" certificate verify, while per the table "unknown" still
  // fails with an untrusted issuer.
  TrustTestCA();
  // Security::Tls means TLS from the first byte; the only other value in the table, StartTls,
  // makes the server offer the upgrade instead.
  const char* mode = c.security == Security::Tls ? "--tls" : "--starttls";
  SmtpTestServer server({"--store", mode, CertArg(c.certificate), KeyArg(c.certificate)});
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), c.security, SimpleMail(), c.host);
  if (c.error) {
    EXPECT_FALSE(out.ok);
    EXPECT_NE(Wide2UTF8(out.error).find(c.error), std::string::npos) << Wide2UTF8(out.error);
    // rfind at position 0 tests for a prefix: a certificate failure carries no SMTP reply, so the
    // text starts with " lastResponse<".
    EXPECT_EQ(Wide2UTF8(out.error).rfind(" lastResponse<", 0), 0u) << Wide2UTF8(out.error);
    EXPECT_EQ(out.code, -1);
    EXPECT_TRUE(server.Mails().empty());
    return;
  }
  ASSERT_TRUE(out.ok) << Wide2UTF8(out.error);
  const auto envelope = nlohmann::json::parse(server.Envelopes().at(0));
  // With STARTTLS the server offers AUTH only on the upgraded channel.
  EXPECT_EQ(envelope["auth"], "LOGIN");
  // The server records that the mail came in over the encrypted channel.
  EXPECT_EQ(envelope["tls"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsTest,
    testing::Values(TlsCase{"ImplicitTlsHostName", "good", "localhost", Security::Tls, nullptr},
                    TlsCase{"ImplicitTlsIpLiteral", "good", "127.0.0.1", Security::Tls, nullptr},
                    TlsCase{"StartTls", "good", "localhost", Security::StartTls, nullptr},
                    TlsCase{"UnknownCa", "unknown", "localhost", Security::Tls,
                            "verify<unable to get local issuer certificate> "},
                    TlsCase{"WrongHostName", "wronghost", "localhost", Security::Tls,
                            "verify<hostname mismatch> "},
                    TlsCase{"WrongIpAddress", "wronghost", "127.0.0.1", Security::Tls,
                            "verify<IP address mismatch> "},
                    TlsCase{"Expired", "expired", "localhost", Security::Tls,
                            "verify<certificate has expired> "},
                    TlsCase{"StartTlsExpired", "expired", "localhost", Security::StartTls,
                            "verify<certificate has expired> "},
                    TlsCase{"StartTlsUnknownCa", "unknown", "localhost", Security::StartTls,
                            "verify<unable to get local issuer certificate> "}),
    sendora_test::CaseName());

// Without the offer nothing secret may follow: no AUTH, just QUIT.
TEST(StartTls, NotOfferedFailsBeforeAnyCredential) {
  TempDir logDir;
  const std::string log = logDir.Path() + "/trace";
  // Tracing runs only around the delivery; the empty path turns it off again before the file is
  // read.
  SetupLogging(log, AMX::Logger::GetLoggingSystem(), false);
  SmtpTestServer server({"--store"});
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), Security::StartTls, SimpleMail());
  SetupLogging("", AMX::Logger::GetLoggingSystem(), false);

  // The error quotes the server's EHLO reply, beginning with its first line, as proof that
  // STARTTLS was missing from it.
  EXPECT_EQ(
      Wide2UTF8(out.error).rfind("The server does not offer STARTTLS: Response<250-mail.test", 0),
      0u)
      << Wide2UTF8(out.error);
  EXPECT_EQ(out.code, kErrNoStartTls);
  const std::string text = ReadFile(log + ".log");
  // The trace holds what the client sent: EHLO and QUIT, but no AUTH, no STARTTLS and not the
  // password anywhere.
  EXPECT_NE(text.find("buff<EHLO "), std::string::npos) << text;
  EXPECT_NE(text.find("buff<QUIT> "), std::string::npos) << text;
  EXPECT_EQ(text.find("buff<AUTH"), std::string::npos) << text;
  EXPECT_EQ(text.find("buff<STARTTLS"), std::string::npos) << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos);
}

// --- Security "No" ----------------------------------------------------------------

// A server on this machine's own non-loopback address is off the machine for
// the client: the login may not go to it in clear, STARTTLS is taken when
// offered; one on 127.0.0.1 gets the login as ever.
struct PlainCase {
  const char* name;
  // Binds the server to this machine's non-loopback IPv4 address instead of 127.0.0.1.
  bool offMachine;
  std::vector<std::string> args;
  const char* tlsLogin; // mechanism of the one login the server saw, over TLS; nullptr: none
  bool clearLogin;      // the one login the server saw came in clear (loopback only)
  bool delivered;
  // Checked only when delivered is false; -1 is what a failed certificate check gives, as in the
  // TLS table.
  int code; // of the failure
};
class PlainSecurityTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainSecurityTest, NoLoginInClearOffThisMachine) {
  const PlainCase& c = GetParam();
  const std::string address = c.offMachine ? NonLoopbackAddress() : "127.0.0.1";
  // NonLoopbackAddress gives an empty string when there is none, and then the test is skipped,
  // also for the loopback cases.
  if (address.empty())
    GTEST_SKIP() << "this machine has no IPv4 address outside 127.0.0.0/8";
  TrustTestCA();
  std::vector<std::string> args = c.args;
  // The server listens only on the chosen address, and the client dials that same address, so the
  // client's on-machine or off-machine judgement rests on it.
  args.insert(args.end(), {"--store", "--bind", address});
  SmtpTestServer server(args);
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), Security::Plain, SimpleMail(), address);

  EXPECT_EQ(out.ok, c.delivered) << Wide2UTF8(out.error);
  EXPECT_EQ(server.Mails().size(), c.delivered ? 1u : 0u);
  if (!c.delivered) {
    EXPECT_EQ(out.code, c.code) << Wide2UTF8(out.error);
  }
  const auto logins = server.Logins();
  const bool loggedIn = c.tlsLogin || c.clearLogin;
  // At most one login may reach the server; the message prints the first one when the count is
  // wrong.
  ASSERT_EQ(logins.size(), loggedIn ? 1u : 0u)
      << logins.size() << " logins, first " << (logins.empty() ? "" : logins[0].dump());
  if (c.tlsLogin) {
    EXPECT_EQ(logins[0]["mechanism"], c.tlsLogin);
    EXPECT_EQ(logins[0]["tls"], true);
  }
  if (c.clearLogin) {
    EXPECT_EQ(logins[0]["tls"], false);
  }
}

// Off the machine the login goes only over STARTTLS and is otherwise withheld, with
// kErrLoginWithheld when the server then insists on it. On loopback the login goes in clear and
// the offered upgrade is not attempted.
INSTANTIATE_TEST_SUITE_P(
    Server, PlainSecurityTest,
    testing::Values(
        // Takes local mail without a login: it goes without one.
        PlainCase{"AuthOfferedMailTakenWithoutLogin", true, {}, nullptr, false, true, 0},
        PlainCase{"AuthRequiredLoginWithheld",
                  true,
                  {"--auth-required"},
                  nullptr,
                  false,
                  false,
                  kErrLoginWithheld},
        // AUTH offered in clear beside STARTTLS: the upgrade comes first.
        PlainCase{
            "StartTlsOfferedIsTaken",
            true,
            {"--starttls", CertArg("good"), KeyArg("good"), "--auth-in-clear", "--auth-required"},
            "LOGIN",
            false,
            true,
            0},
        PlainCase{"StartTlsWithUntrustedCertificateFails",
                  true,
                  {"--starttls", CertArg("unknown"), KeyArg("unknown"), "--auth-in-clear"},
                  nullptr,
                  false,
                  false,
                  -1},
        PlainCase{"LoopbackGetsTheLoginAsEver", false, {"--auth-required"}, nullptr, true, true, 0},
        // On this machine nothing crosses a network: no upgrade to fail.
        PlainCase{"LoopbackNoUpgrade",
                  false,
                  {"--starttls", CertArg("unknown"), KeyArg("unknown"), "--auth-in-clear"},
                  nullptr,
                  true,
                  true,
                  0}),
    sendora_test::CaseName());

TEST(PlainSecurity, TheWithheldLoginIsNamedWithTheServersReply) {
  const std::string address = NonLoopbackAddress();
  if (address.empty())
    GTEST_SKIP() << "this machine has no IPv4 address outside 127.0.0.0/8";
  // --auth-required makes the server refuse the mail without a login; its 530 reply is quoted in
  // the error.
  SmtpTestServer server({"--store", "--bind", address, "--auth-required"});
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), Security::Plain, SimpleMail(), address);
  EXPECT_EQ(out.error, L"The server refused the mail without a login, and the login was not sent "
                       L"over the unencrypted connection: Response<530 5.7.0 Authentication "
                       L"required> ");
  // A refusal that names a mailbox is not put down to the login.
  SmtpTestServer refusing({"--store", "--bind", address, "--rcpt-reply", "550 5.1.1 No such user"});
  ASSERT_TRUE(refusing.Ok());
  const Outcome other = Deliver(refusing.Port(), Security::Plain, SimpleMail(), address);
  EXPECT_EQ(other.error,
            L"Incorrect response code to command RCPT: Response<550 5.1.1 No such user> ");
}

// With no user name and no password there is nothing to log in with: a
// relay that offers AUTH gets the mail without.
TEST(PlainSecurity, NoCredentialsNoLogin) {
  SmtpTestServer server({"--store"});
  ASSERT_TRUE(server.Ok());
  Connection connection;
  connection.SetTimeout(10000);
  // Empty user name and password; the default server offers AUTH, as the dialogue table shows. The
  // calls are not wrapped, so any exception fails the test through gtest.
  connection.Connect("", Security::Plain, "127.0.0.1", "", server.Port());
  connection.SendMessage(SimpleMail());
  EXPECT_EQ(server.Mails().size(), 1u);
  EXPECT_TRUE(server.Logins().empty());
}

// --- Time limits ---------------------------------------------------------------

TEST(TimeLimit, ServerThatNeverSpeaksIsGivenUp) {
  // --silent accepts the connection but never writes.
  SmtpTestServer server({"--silent"});
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), Security::Plain, SimpleMail(), "127.0.0.1", 300);
  // The greeting times out, and so does the reply to QUIT, whose error wins.
  EXPECT_EQ(out.error, L" lastResponse<> ");
  EXPECT_EQ(out.code, -1);
  // With a 300 ms limit on each wait, the whole attempt must end well within five seconds.
  EXPECT_LT(out.seconds, 5.0);
}

// The time limit covers a whole reply, not each piece of it.
TEST(TimeLimit, ReplyThatTricklesForeverIsGivenUp) {
  // Each piece comes within the 300 ms limit, so only a limit on the whole reply can end the wait.
  SmtpTestServer server({"--endless", "0.05"});
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), Security::Plain, SimpleMail(), "127.0.0.1", 300);
  EXPECT_FALSE(out.error.empty());
  EXPECT_LT(out.seconds, 5.0);
}

TEST(TimeLimit, ReplyThatNeverEndsIsCutOff) {
  // With no pause the reply grows fast; under five seconds while the limit is 5000 ms shows that
  // the length cap, not the clock, ended it.
  SmtpTestServer server({"--endless", "0"});
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), Security::Plain, SimpleMail(), "127.0.0.1", 5000);
  EXPECT_NE(out.error.find(L"The server's reply is too long: "), std::wstring::npos) << out.error;
  EXPECT_LT(out.seconds, 5.0);
}

TEST(TimeLimit, TlsHandshakeWithSilentServerIsGivenUp) {
  TrustTestCA();
  SmtpTestServer server({"--silent"});
  ASSERT_TRUE(server.Ok());
  const Outcome out = Deliver(server.Port(), Security::Tls, SimpleMail(), "localhost", 300);
  // The errno text is followed by "TLS handshake" where a server reply would stand, and the code
  // is ETIMEDOUT itself.
  EXPECT_EQ(out.error, L"Connection timed out lastResponse<TLS handshake> ");
  EXPECT_EQ(out.code, ETIMEDOUT);
  EXPECT_LT(out.seconds, 5.0);
}

// A listener whose queue is full never answers the next connect.
TEST(TimeLimit, UnansweredConnectIsGivenUp) {
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back; a
  // backlog of 0 and one filler connection fill the queue.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), size), 0);

  const Outcome out =
      Deliver(ntohs(address.sin_port), Security::Plain, SimpleMail(), "127.0.0.1", 300);
  // Only the errno text, with no lastResponse part, because the attempt never got past connect.
  EXPECT_EQ(out.error, L"Connection timed out");
  EXPECT_EQ(out.code, ETIMEDOUT);
  EXPECT_LT(out.seconds, 5.0);
  ::close(filler);
  ::close(listener);
}

TEST(Transport, RefusedConnectCarriesErrno) {
  // Nothing listens on FreePort, so connect fails at once, and both the text and the code come
  // from errno.
  const Outcome out = Deliver(sendora_test::FreePort(), Security::Plain, SimpleMail());
  EXPECT_EQ(out.error, L"Connection refused");
  EXPECT_EQ(out.code, ECONNREFUSED);
}

} // namespace
