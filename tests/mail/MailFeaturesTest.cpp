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
using AMX_Sendora::MakeCCList;
using AMX_Sendora::SendEmails;
using AMX_Sendora::SendViaSMTP;
using sendora_test::Failure;
using sendora_test::ReadFile;
using sendora_test::TempDir;

namespace {

const wchar_t kPassword[] = L"S3cr3t-Pa55";
const wchar_t kGateway[] = L"sms@gateway.sendora.example";
const wchar_t kEmpty[] = L"The gateway has nothing to send";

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

std::vector<std::string> ServerArgs(std::vector<std::string> extra = {}) {
  extra.insert(extra.end(), {"--store", "--password", Wide2UTF8(kPassword)});
  return extra;
}

CContactsList Recipients() {
  CContactsList list;
  list.data_.emplace_back(L"\u0411\u043E\u0440\u0438\u0441", L"+61412000111", L"boris@y.org");
  list.data_.emplace_back(L"Carl", L"+61412000222", L"");
  list.data_.emplace_back(L"", L"0412 000 333", L"dora@z.org");
  return list;
}

TEST(CopyList, RecipientsWithAnAddressUnderTheirShortName) {
  EXPECT_EQ(MakeCCList(Recipients()),
            L"\"\u0411\u043E\u0440\u0438\u0441\" <boris@y.org>; \"0412 000 333\" <dora@z.org>");
  EXPECT_EQ(MakeCCList(CContactsList()), L"");
}

TEST(SendEmails, OneMailWithEveryRecipientInItsToLine) {
  SmtpTestServer server(ServerArgs());
  ASSERT_TRUE(server.Ok());
  const std::wstring subject = L"SMS \u043E\u0442 \u0410\u043D\u043D\u044B";
  const std::wstring text = L"\u041F\u0440\u0438\u0432\u0435\u0442!\n.\n\u041F\u043E\u043A\u0430";
  SendEmails(Settings(server.Port()), text, MakeCCList(Recipients()), subject);

  ASSERT_EQ(server.Mails().size(), 1u);
  const auto envelope = nlohmann::json::parse(server.Envelopes()[0]);
  EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({"boris@y.org", "dora@z.org"}));
  EXPECT_EQ(envelope["mail_from"], "anna@x.org");
  EXPECT_EQ(envelope["auth"], "LOGIN");
  const nlohmann::json seen = ReadMail(server.StoreDir() + "/1.eml");
  EXPECT_EQ(seen["subject"], Wide2FileName(subject));
  EXPECT_EQ(seen["from"],
            nlohmann::json::array({{Wide2FileName(Settings(0).name4email_), "anna@x.org"}}));
  EXPECT_EQ(seen["to"], nlohmann::json::array(
                            {{Wide2FileName(L"\u0411\u043E\u0440\u0438\u0441"), "boris@y.org"},
                             {"0412 000 333", "dora@z.org"}}));
  EXPECT_EQ(seen["mailer"], "Sendora3");
  EXPECT_EQ(seen["charset"], "utf-8");
  EXPECT_EQ(seen["body"], Wide2FileName(L"\u041F\u0440\u0438\u0432\u0435\u0442!\n.\n"
                                        L"\u041F\u043E\u043A\u0430\n"));
  EXPECT_EQ(seen["defects"], nlohmann::json::array()) << seen;
}

// Nothing to send means no connection at all: the port has no server.
TEST(SendEmails, EmptyListSendsNothing) {
  EXPECT_NO_THROW(SendEmails(Settings(1), L"Hi", L"", L"Subject"));
}

TEST(SendEmails, FailureTextStartsWithSmtpError) {
  SmtpTestServer server(ServerArgs({"--rcpt-reply", "550 5.1.1 No such user"}));
  ASSERT_TRUE(server.Ok());
  const CAMXException e = Failure(
      [&] { SendEmails(Settings(server.Port()), L"Hi", L"\"Bob\" <bob@y.org>", L"Subject"); });
  EXPECT_EQ(e.text(), L"SMTP error:\nIncorrect response code to command RCPT: "
                      L"Response<550 5.1.1 No such user> ");
  EXPECT_EQ(e.code(), -1);
}

TEST(SendEmails, SocketFailureKeepsItsCode) {
  const int port = sendora_test::FreePort();
  const CAMXException e = Failure([&] { SendEmails(Settings(port), L"Hi", L"b@y.org", L"S"); });
  EXPECT_EQ(e.text(), L"SMTP error:\nConnection refused");
  EXPECT_EQ(e.code(), ECONNREFUSED);
}

TEST(SendEmails, OverStartTls) {
  TrustTestCA();
  SmtpTestServer server(ServerArgs({"--starttls", CertArg("good"), KeyArg("good")}));
  ASSERT_TRUE(server.Ok());
  SendEmails(Settings(server.Port(), 2), L"Hi", L"b@y.org", L"S");
  const auto envelope = nlohmann::json::parse(server.Envelopes().at(0));
  EXPECT_EQ(envelope["tls"], true);
  EXPECT_EQ(envelope["auth"], "LOGIN");
}

TEST(SendViaSMTP, GatewayOutputGoesToTheGatewayAddress) {
  SmtpTestServer server(ServerArgs({"--auth", "PLAIN"}));
  ASSERT_TRUE(server.Ok());
  SendViaSMTP(Settings(server.Port()), kGateway, "  \r\nFSM 1 +61412000111\nHello .\n.end\n \n",
              L"FSM:", kEmpty);

  const auto envelope = nlohmann::json::parse(server.Envelopes().at(0));
  EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json::array({"sms@gateway.sendora.example"}));
  EXPECT_EQ(envelope["auth"], "PLAIN");
  const nlohmann::json seen = ReadMail(server.StoreDir() + "/1.eml");
  EXPECT_EQ(seen["subject"], "FSM:");
  EXPECT_EQ(seen["to"], nlohmann::json::parse(R"([["","sms@gateway.sendora.example"]])"));
  EXPECT_EQ(seen["charset"], "ascii");
  EXPECT_EQ(seen["body"], "FSM 1 +61412000111\nHello .\n.end\n");
}

TEST(SendViaSMTP, NothingFromTheGateway) {
  struct Case {
    const char* data;
    std::wstring text;
    int code;
  };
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
  EXPECT_EQ(e.text(), L"Incorrect response code: Response<554 mail.test Go away> ");
}

// Every credential form the dialogue knows: the password, and the base64 of
// the AUTH LOGIN lines and of the AUTH PLAIN line.
TEST(Credentials, NeverInTheLog) {
  TrustTestCA();
  TempDir logDir;
  const std::string log = logDir.Path() + "/trace";
  SetupLogging(log, AMX::Logger::GetLoggingSystem(), false);
  {
    SmtpTestServer login(ServerArgs());
    SmtpTestServer plain(ServerArgs({"--auth", "PLAIN"}));
    SmtpTestServer tls(ServerArgs({"--starttls", CertArg("good"), KeyArg("good")}));
    SmtpTestServer refusing({"--store", "--password", "other"});
    ASSERT_TRUE(login.Ok() && plain.Ok() && tls.Ok() && refusing.Ok());
    SendEmails(Settings(login.Port()), L"Hi", L"b@y.org", L"S");
    SendViaSMTP(Settings(plain.Port()), kGateway,
                R"({"protocol":1,"op":"send","client":{"installCode":"K3F9-22QX"}})", L"FSM:",
                kEmpty);
    SendEmails(Settings(tls.Port(), 2), L"Hi", L"b@y.org", L"S");
    Failure([&] { SendEmails(Settings(refusing.Port()), L"Hi", L"b@y.org", L"S"); });
  }
  SetupLogging("", AMX::Logger::GetLoggingSystem(), false);

  const std::string text = ReadFile(log + ".log");
  // The dialogue was logged, so an absent secret means masked, not missing.
  for (const char* logged :
       {"buff<AUTH LOGIN> ", "buff<AUTH PLAIN> ", "buff<STARTTLS> ", "buff<********> ",
        "APP_SET.smtpPassword_<********> ", "Authentication failed: "})
    EXPECT_NE(text.find(logged), std::string::npos) << logged;
  EXPECT_NE(text.find(R"("installCode":"********")"), std::string::npos);
  const std::string password = Wide2UTF8(kPassword);
  for (const std::string& secret :
       {password, std::string("K3F9-22QX"), Text::EncodeBase64(password),
        Text::EncodeBase64("user"), Text::EncodeBase64(std::string("\0user\0", 6) + password)})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

} // namespace
