// The two mail features against the loopback server: e-mail copies of an
// SMS and the gateway's requests by mail, with their error texts, and the
// rule that no SMTP credential ever reaches the log.
#include "Failure.h"
#include "SmtpTestServer.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "mail/Mail.h"
#include "mlog/Log.h"
#include "records/Settings.h"
#include "text/Base64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace MailTest;
using AMX::Convert::Wide2FileName;
using AMX::Convert::Wide2UTF8;
using AMX_Sendora::CopyFailure;
using AMX_Sendora::MakeCCList;
using AMX_Sendora::SendCopies;
using AMX_Sendora::SendViaSMTP;
using sendora_test::Failure;
using sendora_test::ReadFile;
using sendora_test::TempDir;

namespace {

// The SMTP password, set both in the client settings and in the test server through ServerArgs;
// Credentials.NeverInTheLog searches the log for it and for its base64 forms, so it has to be text
// the log would not otherwise contain.
const wchar_t kPassword[] = L"S3cr3t-Pa55";
// The recipient of every SendViaSMTP call; the envelope checks expect its UTF-8 form as the only
// entry in rcpt_tos.
const wchar_t kGateway[] = L"sms@gateway.sendora.example";
// Passed to SendViaSMTP as the text of the exception it raises, with code -1, when the gateway
// data is empty or only blanks.
const wchar_t kEmpty[] = L"The gateway has nothing to send";

// The sender has a Cyrillic display name, so the From header has to be encoded. The secure values
// used here are 0 (plain), 1 (TLS from the start) and 2 (STARTTLS). Settings(1) points at port 1,
// where no server listens, in the tests that must finish without connecting.
CSettings Settings(int port, int secure = 0) {
  CSettings s;
  s.email_ = L"anna@x.org";
  s.name4email_ = L"\u0410\u043D\u043D\u0430 \u0418\u0432\u0430\u043D\u043E\u0432\u0430";
  s.smtpAddress_ = L"localhost";
  s.smtpPort_ = static_cast<uint32_t>(port);
  s.smtpUser_ = L"user";
  s.smtpPassword_ = kPassword;
  s.smtpSecure_ = static_cast<CSettings::SMTPSecurity>(secure);
  return s;
}

// The extra options come first. --store makes the server keep each mail as a numbered .eml file,
// and --password makes it accept the client's login.
std::vector<std::string> ServerArgs(std::vector<std::string> extra = {}) {
  extra.insert(extra.end(), {"--store", "--password", Wide2UTF8(kPassword)});
  return extra;
}

// Three contacts. Carl has no e-mail address, so he gets no copy. The third has no name, so the
// copy list uses the phone number as written as its name. This gives exactly two copies.
CContactsList Recipients() {
  CContactsList list;
  list.data_.emplace_back(L"\u0411\u043E\u0440\u0438\u0441", L"+61412000111", L"boris@y.org");
  list.data_.emplace_back(L"Carl", L"+61412000222", L"");
  list.data_.emplace_back(L"", L"0412 000 333", L"dora@z.org");
  return list;
}

// A single contact with an address, so exactly one copy and one connection.
CContactsList Bob() {
  CContactsList list;
  list.data_.emplace_back(L"Bob", L"+61412000444", L"b@y.org");
  return list;
}

TEST(CopyList, RecipientsWithAnAddressUnderTheirShortName) {
  // Entries are joined by "; ", each a quoted name followed by the address in angle brackets. Carl
  // is left out because he has no address.
  EXPECT_EQ(MakeCCList(Recipients()),
            L"\"\u0411\u043E\u0440\u0438\u0441\" <boris@y.org>; \"0412 000 333\" <dora@z.org>");
  EXPECT_EQ(MakeCCList(CContactsList()), L"");
}

// No recipient sees another's address: a mail of its own to each.
TEST(SendCopies, EachRecipientGetsAMailOfItsOwn) {
  SmtpTestServer server(ServerArgs());
  ASSERT_TRUE(server.Ok());
  const std::wstring subject = L"SMS \u043E\u0442 \u0410\u043D\u043D\u044B";
  const std::wstring text = L"\u041F\u0440\u0438\u0432\u0435\u0442!\n.\n\u041F\u043E\u043A\u0430";
  // SendCopies returns only the failed copies, so an empty vector means every copy went out.
  EXPECT_TRUE(SendCopies(Settings(server.Port()), text, Recipients(), subject).empty());

  // Two mails, not three: the contact without an address is skipped.
  ASSERT_EQ(server.Mails().size(), 2u);
  const std::pair<std::wstring, std::string> to[] = {
      {L"\u0411\u043E\u0440\u0438\u0441", "boris@y.org"}, {L"0412 000 333", "dora@z.org"}};
  for (size_t i = 0; i < 2; ++i) {
    // Envelopes and the stored files follow the order of arrival, which is the order of the
    // recipients.
    const auto envelope = nlohmann::json::parse(server.Envelopes()[i]);
    // Each envelope names only its own recipient, which is how one recipient never sees another's
    // address.
    EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({to[i].second}));
    EXPECT_EQ(envelope["mail_from"], "anna@x.org");
    // Without --auth on the server, the client logs in with LOGIN.
    EXPECT_EQ(envelope["auth"], "LOGIN");
    const nlohmann::json seen = ReadMail(server.StoreDir() + "/" + std::to_string(i + 1) + ".eml");
    EXPECT_EQ(seen["subject"], Wide2FileName(subject));
    EXPECT_EQ(seen["from"],
              nlohmann::json::array({{Wide2FileName(Settings(0).name4email_), "anna@x.org"}}));
    EXPECT_EQ(seen["to"], nlohmann::json::array({{Wide2FileName(to[i].first), to[i].second}}));
    EXPECT_EQ(seen["mailer"], "Sendora3");
    EXPECT_EQ(seen["charset"], "utf-8");
    // The line holding only "." arrives intact, so the server undid the dot-stuffing. The body
    // also gains a final line end.
    EXPECT_EQ(seen["body"], Wide2FileName(L"\u041F\u0440\u0438\u0432\u0435\u0442!\n.\n"
                                          L"\u041F\u043E\u043A\u0430\n"));
    // The mail reader reports no defects, so the header block and the body are well formed for it.
    EXPECT_EQ(seen["defects"], nlohmann::json::array()) << seen;
  }
}

// Nothing to send means no connection at all: the port has no server.
TEST(SendCopies, NoAddressSendsNothing) {
  CContactsList carl;
  carl.data_.emplace_back(L"Carl", L"+61412000222", L"");
  // Both lists have no address. Port 1 has no listener, yet no failure is reported, so SendCopies
  // must not open a connection when nobody needs a copy.
  for (const CContactsList& list : {CContactsList(), carl})
    EXPECT_TRUE(SendCopies(Settings(1), L"Hi", list, L"Subject").empty());
}

// A refused address fails for itself; the next copy still goes.
TEST(SendCopies, ARefusedAddressFailsAloneWithSmtpError) {
  // --refuse makes the server answer 550 to RCPT for this one address.
  SmtpTestServer server(ServerArgs({"--refuse", "boris@y.org"}));
  ASSERT_TRUE(server.Ok());
  const std::vector<CopyFailure> failed =
      SendCopies(Settings(server.Port()), L"Hi", Recipients(), L"Subject");
  ASSERT_EQ(failed.size(), 1u);
  // The failed recipient is given in the copy-list form, quoted name and angle brackets.
  EXPECT_EQ(failed[0].recipient, L"\"\u0411\u043E\u0440\u0438\u0441\" <boris@y.org>");
  // SendCopies puts "SMTP error:\n" before the library's own text, which shows the reply inside
  // Response<...> with a trailing blank.
  EXPECT_EQ(failed[0].error, L"SMTP error:\nIncorrect response code to command RCPT: "
                             L"Response<550 5.1.1 No such user> ");
  // Dora's copy still arrived after Boris was refused, so each copy is sent on its own.
  ASSERT_EQ(server.Envelopes().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(server.Envelopes()[0])["rcpt_tos"],
            nlohmann::json::array({"dora@z.org"}));
}

TEST(SendCopies, AServerThatCannotBeReachedFailsEveryCopy) {
  // A free port that has no listener, so every connection attempt is refused.
  const int port = sendora_test::FreePort();
  const std::vector<CopyFailure> failed = SendCopies(Settings(port), L"Hi", Recipients(), L"S");
  // Both addressed recipients fail, each with its own failed connection attempt; Carl is not
  // counted.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].recipient, L"\"0412 000 333\" <dora@z.org>");
  for (const CopyFailure& f : failed)
    EXPECT_EQ(f.error, L"SMTP error:\nConnection refused");
}

TEST(SendCopies, OverStartTls) {
  // Lets the client accept the test server's certificate; without it, the STARTTLS upgrade would
  // fail.
  TrustTestCA();
  SmtpTestServer server(ServerArgs({"--starttls", CertArg("good"), KeyArg("good")}));
  ASSERT_TRUE(server.Ok());
  // Secure setting 2 is STARTTLS. The envelope then shows the upgrade and the LOGIN that follows
  // it.
  EXPECT_TRUE(SendCopies(Settings(server.Port(), 2), L"Hi", Bob(), L"S").empty());
  const auto envelope = nlohmann::json::parse(server.Envelopes().at(0));
  EXPECT_EQ(envelope["tls"], true);
  EXPECT_EQ(envelope["auth"], "LOGIN");
}

TEST(SendViaSMTP, GatewayOutputGoesToTheGatewayAddress) {
  // The server offers only PLAIN, so the client has to fall back from LOGIN.
  SmtpTestServer server(ServerArgs({"--auth", "PLAIN"}));
  ASSERT_TRUE(server.Ok());
  SendViaSMTP(Settings(server.Port()), kGateway, "  \r\nFSM 1 +61412000111\nHello .\n.end\n \n",
              L"FSM:", kEmpty);

  const auto envelope = nlohmann::json::parse(server.Envelopes().at(0));
  EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({"sms@gateway.sendora.example"}));
  EXPECT_EQ(envelope["auth"], "PLAIN");
  const nlohmann::json seen = ReadMail(server.StoreDir() + "/1.eml");
  EXPECT_EQ(seen["subject"], "FSM:");
  // The gateway address is written without a display name.
  EXPECT_EQ(seen["to"], nlohmann::json::parse(R"([["","sms@gateway.sendora.example"]])"));
  // The whole body is ASCII, so the mail is sent with the ascii charset.
  EXPECT_EQ(seen["charset"], "ascii");
  EXPECT_EQ(seen["body"], "FSM 1 +61412000111\nHello .\n.end\n");
}

TEST(SendViaSMTP, NothingFromTheGateway) {
  struct Case {
    const char* data;
    std::wstring text;
    int code;
  };
  // Null data fails with code 2, and empty or blank data fails with kEmpty and code -1. Port 1 has
  // no server, and none of these texts is the connection error, so the checks fail before any
  // connection.
  for (const Case& c :
       {Case{nullptr, L"pBuffer is NULL", 2}, Case{" \r\n\t ", kEmpty, -1}, Case{"", kEmpty, -1}}) {
    const CAMXException e =
        Failure([&] { SendViaSMTP(Settings(1), kGateway, c.data, L"FSM:", kEmpty); });
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.code(), c.code);
  }
}

TEST(SendViaSMTP, ConnectionErrorsPassUnchanged) {
  SmtpTestServer server(ServerArgs({"--greeting", "554 mail.test Go away"}));
  ASSERT_TRUE(server.Ok());
  const CAMXException e =
      Failure([&] { SendViaSMTP(Settings(server.Port()), kGateway, "FSM", L"FSM:", kEmpty); });
  // Unlike SendCopies, SendViaSMTP passes the connection error on without the "SMTP error:"
  // prefix.
  EXPECT_EQ(e.text(), L"Incorrect response code: Response<554 mail.test Go away> ");
}

// --- Security "No" off this machine ---------------------------------------------

std::wstring Key(const std::wstring& key) {
  // Used as the resource lookup in the security tests. The expected texts show the bracketed key
  // on their first line, so its result is what the user reads.
  return L"[" + key + L"]";
}

void ExpectOneFailureStartingWith(const std::vector<CopyFailure>& failed,
                                  const std::wstring& start) {
  ASSERT_EQ(failed.size(), 1u);
  // rfind(start, 0) can only match at position 0, so comparing the result with 0 is a prefix test.
  EXPECT_EQ(failed[0].error.rfind(start, 0), 0u) << Wide2UTF8(failed[0].error);
}

// A send request with a non-empty installation code. SendViaSMTP must not send it in clear to
// another machine, and the log must mask the code.
const char kRequest[] = R"({"protocol":1,"op":"send","client":{"installCode":"K3F9-22QX"}})";

// A server on this machine's non-loopback address is one across a network
// for the client: neither the login nor the installation code goes to it
// in clear, and the user reads why in the program's own words.
TEST(OffThisMachine, NoCredentialInClearAndTheReasonInOwnWords) {
  // A loopback address would count as this machine, so the server binds to an outside address of
  // this same host.
  const std::string address = NonLoopbackAddress();
  if (address.empty())
    GTEST_SKIP() << "this machine has no IPv4 address outside 127.0.0.0/8";
  TrustTestCA();
  // Points the client at that outside address; secure stays whatever each block passes.
  auto settings = [&](const SmtpTestServer& server, int secure) {
    CSettings s = Settings(server.Port(), secure);
    s.smtpAddress_ = AMX::Convert::UTF82Wide(address);
    return s;
  };
  {
    SmtpTestServer server(ServerArgs({"--bind", address}));
    ASSERT_TRUE(server.Ok());
    const CAMXException e = Failure(
        [&] { SendViaSMTP(settings(server, 0), kGateway, kRequest, L"FSM:", kEmpty, Key); });
    // Withholding the request gets its own error code, different from the -1 of other failures.
    EXPECT_EQ(e.code(), AMX_Sendora::kErrCodeWithheld);
    EXPECT_EQ(e.text(), L"[IDS_ERR_SMTPCodeNotSent]\nThe request holds the installation code and "
                        L"was not sent over the unencrypted connection");
    // Neither the mail nor the login reached the server.
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(server.Logins().empty());
    // A request without a code (a new account's) is no secret.
    SendViaSMTP(settings(server, 0), kGateway,
                R"({"op":"createAccount","client":{"installCode":""}})", L"CA1:", kEmpty, Key);
    // A request with an empty installation code is sent in clear.
    EXPECT_EQ(server.Mails().size(), 1u);
    // Even then, no login is sent over the plain connection.
    EXPECT_TRUE(server.Logins().empty());
  }
  {
    // --auth-required makes the server refuse mail when the client did not log in.
    SmtpTestServer server(ServerArgs({"--bind", address, "--auth-required"}));
    ASSERT_TRUE(server.Ok());
    // The client kept the login back over the plain link, so the server refused the mail, and the
    // failure explains why.
    ExpectOneFailureStartingWith(SendCopies(settings(server, 0), L"Hi", Bob(), L"S", Key),
                                 L"SMTP error:\n[IDS_ERR_SMTPLoginNotSent]\nThe server refused "
                                 L"the mail without a login");
    EXPECT_TRUE(server.Logins().empty());
  }
  {
    // Offered, the upgrade carries both.
    SmtpTestServer server(
        ServerArgs({"--bind", address, "--starttls", CertArg("good"), KeyArg("good")}));
    // Even with setting 0, the client takes STARTTLS when it is offered, then logs in and sends
    // the withheld request.
    ASSERT_TRUE(server.Ok());
    SendViaSMTP(settings(server, 0), kGateway, kRequest, L"FSM:", kEmpty, Key);
    const auto envelope = nlohmann::json::parse(server.Envelopes().at(0));
    EXPECT_EQ(envelope["tls"], true);
    EXPECT_EQ(envelope["auth"], "LOGIN");
  }
}

// A plain server where the user asked for encryption.
TEST(SendCopies, TlsRequiredButNotOfferedInOwnWords) {
  const struct {
    int secure;
    const wchar_t* start;
  } cases[] = {{1, L"SMTP error:\n[IDS_ERR_SMTPNoTls]\nThe server does not answer with TLS: "},
               {2, L"SMTP error:\n[IDS_ERR_SMTPNoStartTls]\nThe server does not offer STARTTLS: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secure);
    SmtpTestServer server(ServerArgs());
    ASSERT_TRUE(server.Ok());
    ExpectOneFailureStartingWith(
        SendCopies(Settings(server.Port(), c.secure), L"Hi", Bob(), L"S", Key), c.start);
    // Failing the security requirement stops the dialogue before any mail or login is sent.
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(server.Logins().empty());
  }
}

// Every credential form the dialogue knows: the password, and the base64 of
// the AUTH LOGIN lines and of the AUTH PLAIN line.
TEST(Credentials, NeverInTheLog) {
  TrustTestCA();
  TempDir logDir;
  const std::string log = logDir.Path() + "/trace";
  // Logging goes to a file whose name is this path plus ".log", as the read below shows.
  SetupLogging(log, AMX::Logger::GetLoggingSystem(), false);
  {
    SmtpTestServer login(ServerArgs());
    SmtpTestServer plain(ServerArgs({"--auth", "PLAIN"}));
    SmtpTestServer tls(ServerArgs({"--starttls", CertArg("good"), KeyArg("good")}));
    // This server expects a different password, so the client's login is refused and the log gets
    // "Authentication failed".
    SmtpTestServer refusing({"--store", "--password", "other"});
    // Together, the four servers drive LOGIN, PLAIN, STARTTLS and a refused login through the log.
    ASSERT_TRUE(login.Ok() && plain.Ok() && tls.Ok() && refusing.Ok());
    SendCopies(Settings(login.Port()), L"Hi", Bob(), L"S");
    SendViaSMTP(Settings(plain.Port()), kGateway,
                R"({"protocol":1,"op":"send","client":{"installCode":"K3F9-22QX"}})", L"FSM:",
                kEmpty);
    SendCopies(Settings(tls.Port(), 2), L"Hi", Bob(), L"S");
    EXPECT_EQ(SendCopies(Settings(refusing.Port()), L"Hi", Bob(), L"S").size(), 1u);
  }
  // By this point, leaving the block has destroyed all four servers; logging is then reset before
  // the file is read.
  SetupLogging("", AMX::Logger::GetLoggingSystem(), false);

  const std::string text = ReadFile(log + ".log");
  // The dialogue was logged, so an absent secret means masked, not missing.
  for (const char* logged :
       {"buff<AUTH LOGIN> ", "buff<AUTH PLAIN> ", "buff<STARTTLS> ", "buff<********> ",
        "APP_SET.smtpPassword_<********> ", "Authentication failed: "})
    EXPECT_NE(text.find(logged), std::string::npos) << logged;
  // The installation code inside the logged request JSON appears masked, which also shows the
  // request itself was logged.
  EXPECT_NE(text.find(R"("installCode":"********")"), std::string::npos);
  const std::string password = Wide2UTF8(kPassword);
  // AUTH LOGIN sends the user and the password each as base64, and AUTH PLAIN sends base64 of NUL,
  // user, NUL, password. The explicit length of 6 keeps the embedded NULs, which a plain char
  // pointer would stop at.
  for (const std::string& secret :
       {password, std::string("K3F9-22QX"), Text::EncodeBase64(password),
        Text::EncodeBase64("user"), Text::EncodeBase64(std::string("\0user\0", 6) + password)})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

} // namespace
