// SMS by mail, the whole road: the gateway library prepares the request
// with communications off, the program's mail code sends it through a real
// SMTP server on loopback (aiosmtpd with its Maildir handler), the real
// service takes it from that Maildir, delivers into its outbox and answers
// by mail to a real SMTP sink, which also gets the installation code. Then
// what the intake does with mail it must not handle.
#include "GatewaydProcess.h"
#include "NamedCases.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "mail/Mail.h"
#include "records/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace {

using sendora_test::operator<<;

using gatewayd_test::CGatewaydProcess;
using gatewayd_test::CReadyProcess;
using nlohmann::json;
using sendora_test::ReadFile;
using sendora_test::TempDir;
namespace fs = std::filesystem;

const char kPython[] = "/usr/bin/python3";
const char kEmail[] = "anna@example.org";
const wchar_t kEmpty[] = L"The gateway has nothing to send";

template <class Cond> bool WaitFor(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir))
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

size_t LineCount(const std::string& path) {
  if (!sendora_test::FileExists(path))
    return 0;
  const std::string text = ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void MakeMaildir(const fs::path& dir) {
  for (const char* sub : {"tmp", "new", "cur"})
    fs::create_directories(dir / sub);
}

// A mail as the mail server leaves it: written in tmp/, renamed into new/.
void DropMail(const fs::path& maildir, const std::string& name, const std::string& content) {
  sendora_test::WriteFile((maildir / "tmp" / name).string(), content);
  fs::rename(maildir / "tmp" / name, maildir / "new" / name);
}

// The mail servers and the service of one test, each on its own port.
class MailRoad : public testing::Test {
protected:
  void SetUp() override {
    MakeMaildir(intake_);
    fs::create_directories(sink_);
    const int sinkPort = sendora_test::FreePort();
    sinkServer_ = std::make_unique<CReadyProcess>(
        std::vector<std::string>{kPython,
                                 std::string(SENDORA_SOURCE_DIR) + "/tests/service/smtp_sink.py",
                                 sink_, std::to_string(sinkPort)},
        "listening");
    intakePort_ = sendora_test::FreePort();
    intakeServer_ = std::make_unique<sendora_test::ChildProcess>(std::vector<std::string>{
        kPython, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(intakePort_), "-c",
        "aiosmtpd.handlers.Mailbox", intake_});
    ASSERT_TRUE(sendora_test::WaitForListener(intakePort_, 20000) && intakeServer_->Running());
    serviceArgs_ = {"--mail-in", intake_, "--smtp", "127.0.0.1:" + std::to_string(sinkPort)};
    service_ = std::make_unique<CGatewaydProcess>(dir_.Path(), serviceArgs_);
  }

  CSettings Settings() const {
    CSettings s;
    s.email_ = AMX::Convert::UTF82Wide(kEmail);
    s.name4email_ = L"Anna";
    // The default host ("localhost"); only the port is this test's own.
    s.smtpPort_ = static_cast<uint32_t>(intakePort_);
    s.useSMTP_ = true;
    return s;
  }

  // What the program does with SMTP as transport: the library prepares,
  // the mail code sends.
  void Mail(const wchar_t* subject) {
    AMX_Sendora::SendViaSMTP(Settings(), L"sms@localhost", subject, kEmpty);
  }

  // The sink's mail whose subject starts with the given text.
  std::string SinkMail(const std::string& subject) const {
    for (const std::string& name : FilesIn(sink_)) {
      const std::string mail = ReadFile(sink_ + "/" + name);
      if (mail.find("\r\nSubject: " + subject) != std::string::npos)
        return mail;
    }
    return {};
  }

  // The reply document of an answer mail: its body.
  static json AnswerDocument(const std::string& mail) {
    const size_t body = mail.find("\r\n\r\n");
    return json::parse(body == std::string::npos ? "" : mail.substr(body + 4), nullptr, false);
  }

  TempDir dir_{"sendora-mail-intake"};
  std::string intake_ = dir_ / "intake";
  std::string sink_ = dir_ / "sink";
  int intakePort_ = 0;
  std::vector<std::string> serviceArgs_;
  std::unique_ptr<CReadyProcess> sinkServer_;
  std::unique_ptr<sendora_test::ChildProcess> intakeServer_;
  std::unique_ptr<CGatewaydProcess> service_;
};

TEST_F(MailRoad, AccountAndMessagesByMail) {
  ASSERT_TRUE(AMX_SetAccountID("4711"));
  ASSERT_TRUE(AMX_SetEmailAddress(kEmail));
  ASSERT_TRUE(AMX_SetMobileNumber("0400 123 456", "61"));
  ASSERT_TRUE(AMX_EnableCommunications(false));

  ASSERT_TRUE(AMX_CreateAccount(0));
  Mail(L"CA1:");
  ASSERT_TRUE(WaitFor([&] { return !SinkMail("Re: CA1:").empty(); }));
  EXPECT_EQ(AnswerDocument(SinkMail("Re: CA1:")).value("ok", false), true);
  std::smatch found;
  ASSERT_TRUE(WaitFor([&] { return !SinkMail("Your Sendora installation code").empty(); }));
  const std::string codeMail = SinkMail("Your Sendora installation code");
  ASSERT_TRUE(std::regex_search(codeMail, found, std::regex("Installation code: ([A-Z0-9-]+)")));
  EXPECT_EQ(codeMail.rfind(std::string("X-Envelope-To: ") + kEmail + "\r\n", 0), 0u);
  const std::string code = found[1].str();

  ASSERT_TRUE(AMX_SetInstallationCode(code.c_str()));
  ASSERT_TRUE(AMX_ConfirmAccount());
  Mail(L"CA2:");
  ASSERT_TRUE(WaitFor([&] { return !SinkMail("Re: CA2:").empty(); }));
  EXPECT_EQ(AnswerDocument(SinkMail("Re: CA2:")).value("ok", false), true);

  // A lump of messages makes a document longer than a mail line may be: it
  // travels quoted-printable and must arrive whole.
  const std::string text = AMX::Convert::Wide2UTF8(L"Gr\u00FC\u00DFe aus dem Mail-Weg \u20AC");
  ASSERT_TRUE(AMX_BeginTransaction(1));
  for (const char* number : {"0400 000 001", "0400 000 002", "0400 000 003", "0400 000 004",
                             "0400 000 005", "0400 000 006"})
    ASSERT_TRUE(AMX_SendSMS(number, text.c_str(), false, false, "Bob", "", ""));
  ASSERT_TRUE(AMX_EndTransaction());
  Mail(L"FSM:");

  const std::string outbox = dir_ / "outbox.jsonl";
  ASSERT_TRUE(WaitFor([&] { return LineCount(outbox) == 6; }))
      << (sendora_test::FileExists(outbox) ? ReadFile(outbox) : "no outbox");
  const json first = json::parse(ReadFile(outbox).substr(0, ReadFile(outbox).find('\n')));
  EXPECT_EQ(first["to"], "+61400000001");
  EXPECT_EQ(first["text"], text);
  ASSERT_TRUE(WaitFor([&] { return !SinkMail("Re: FSM:").empty(); }));
  const json answer = AnswerDocument(SinkMail("Re: FSM:"));
  EXPECT_EQ(answer["results"].size(), 6u) << answer;
  EXPECT_EQ(answer["results"][5].value("accepted", false), true) << answer;

  // Each mail was handled once, and a restart handles none of them again.
  EXPECT_TRUE(FilesIn(fs::path(intake_) / "new").empty());
  const std::vector<std::string> handled = FilesIn(fs::path(intake_) / "cur");
  ASSERT_EQ(handled.size(), 3u);
  for (const std::string& name : handled) {
    EXPECT_EQ(name.substr(name.size() - 4), ":2,S");
    const std::string stored = ReadFile(intake_ + "/cur/" + name);
    if (stored.find("Subject: FSM:") != std::string::npos) {
      EXPECT_NE(stored.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    }
  }
  service_.reset();
  service_ = std::make_unique<CGatewaydProcess>(dir_.Path(), serviceArgs_);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(LineCount(outbox), 6u);
  EXPECT_EQ(FilesIn(fs::path(intake_) / "cur"), handled);

  // The log shows every mail request, never the code.
  const std::string log = ReadFile(dir_ / "requests.log");
  for (const char* op : {" mail createAccount ", " mail confirmAccount ", " mail send "})
    EXPECT_NE(log.find(op), std::string::npos) << op << "\n" << log;
  EXPECT_EQ(log.find(code), std::string::npos);
}

// Mail the intake must not handle is set aside and logged; the service
// keeps running and handles the next good mail.
struct AsideCase {
  const char* name;
  std::string mail;
  const char* reason;
};

// CTest lists a case by its name rather than by its bytes.
const std::string kRequest = R"({"protocol":1,"op":"createAccount",)"
                             R"("client":{"accountID":"77","email":"bob@example.org"}})";

class SetAside : public MailRoad, public testing::WithParamInterface<AsideCase> {};

TEST_P(SetAside, LoggedAndKeptForAPerson) {
  DropMail(intake_, "1.bad.test", GetParam().mail);
  const fs::path kept = fs::path(intake_) / ".Rejected" / "new" / "1.bad.test";
  const std::string logged = " mail 1.bad.test set aside: " + std::string(GetParam().reason);
  ASSERT_TRUE(WaitFor([&] {
    return fs::exists(kept) && ReadFile(dir_ / "requests.log").find(logged) != std::string::npos;
  })) << ReadFile(dir_ / "requests.log");
  EXPECT_EQ(ReadFile(kept.string()), GetParam().mail);
  EXPECT_TRUE(FilesIn(sink_).empty()) << "no answer to mail that was not handled";

  DropMail(intake_, "2.good.test",
           "From: bob@example.org\nSubject: CA1:\nMessage-ID: <q1@example.org>\n\n" + kRequest +
               "\n");
  ASSERT_TRUE(WaitFor([&] { return !SinkMail("Re: CA1:").empty(); }));
  EXPECT_NE(SinkMail("Re: CA1:").find("In-Reply-To: <q1@example.org>\r\n"), std::string::npos);
  EXPECT_TRUE(service_->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetAside,
    testing::Values(
        AsideCase{"UnknownSubject", "From: a@x.org\nSubject: Hello\n\n" + kRequest,
                  "unknown subject"},
        AsideCase{"AnswerToAnAnswer", "From: a@x.org\nSubject: Re: FSM:\n\n{}", "unknown subject"},
        AsideCase{"NoSender", "Subject: CA1:\n\n" + kRequest, "no sender address to answer"},
        AsideCase{"FromAMachine",
                  "From: a@x.org\nSubject: CA1:\nAuto-Submitted: auto-replied\n\n" + kRequest,
                  "sent by a machine (Auto-Submitted)"},
        AsideCase{"Multipart",
                  "From: a@x.org\nSubject: CA1:\nContent-Type: multipart/mixed; b=x\n\n--x\n",
                  "not a plain text body"},
        AsideCase{"NoHeaderEnd", "From: a@x.org\nSubject: CA1:", "no header end"},
        AsideCase{"BinaryGarbage", std::string("\x00\xFF\x01\n\n", 5),
                  "a header line without a name"}),
    sendora_test::CaseName());

// A document that is no request is refused the way HTTP refuses it, and
// the refusal goes back to the sender; the service lives on.
TEST_F(MailRoad, RefusalIsAnswered) {
  // Bob's address is registered: the service answers no other.
  DropMail(intake_, "2.register.test",
           "From: bob@example.org\nSubject: CA1:\nMessage-ID: <r1@example.org>\n\n" + kRequest +
               "\n");
  ASSERT_TRUE(WaitFor([&] { return !SinkMail("Re: CA1:").empty(); }));
  DropMail(intake_, "3.refused.test",
           "From: bob@example.org\nSubject: FSM:\n\nthis is no JSON document\n");
  ASSERT_TRUE(WaitFor([&] { return !SinkMail("Re: FSM:").empty(); }));
  const json answer = AnswerDocument(SinkMail("Re: FSM:"));
  EXPECT_EQ(answer.value("ok", true), false) << answer;
  EXPECT_EQ(answer.value("code", 0), 2061) << answer;
  EXPECT_NE(SinkMail("Re: FSM:").find("Auto-Submitted: auto-replied\r\n"), std::string::npos);
  EXPECT_TRUE(service_->Running());
}

// A mail that a stopped service had claimed but not finished is not
// handled again: it may already have been delivered.
TEST(MailIntake, HalfHandledMailIsSetAsideAtStart) {
  TempDir dir("sendora-mail-intake");
  const fs::path intake = dir / "intake";
  MakeMaildir(intake);
  sendora_test::WriteFile((intake / "cur" / "9.half.test:2,").string(),
                          "From: a@x.org\nSubject: CA1:\n\n" + kRequest);
  CGatewaydProcess service(dir.Path(), {"--mail-in", intake.string()});
  EXPECT_TRUE(fs::exists(intake / ".Rejected" / "new" / "9.half.test"));
  EXPECT_NE(ReadFile(dir / "requests.log").find("9.half.test set aside: was being handled"),
            std::string::npos);
}

} // namespace
