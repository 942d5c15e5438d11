// Requests by mail against the real service, its intake Maildir written
// directly: it acts only on mail from the account's registered address
// (and, where the receiving server recorded it, with SPF or DKIM passed),
// only once, and writes to nobody else.
#include "GatewaydProcess.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

using sendora_test::operator<<;
using gatewayd_test::CGatewaydProcess;
using gatewayd_test::Endpoint;
using gatewayd_test::Message;
using gatewayd_test::Post;
using gatewayd_test::WaitFor;
using nlohmann::json;
using sendora_test::ReadFile;
using sendora_test::TempDir;
namespace fs = std::filesystem;

// This is the address the test account registers with. Strangers in these tests write from another
// domain, so a passing test means the sender decided the outcome.
const char* const kEmail = "anna@example.org";

// The code defaults to empty for createAccount, which comes before any code exists. The language
// is always 1.
json Client(const std::string& account, const std::string& email, const std::string& code = "") {
  return {{"accountID", account}, {"email", email}, {"installCode", code}, {"language", 1}};
}

// Every request uses protocol 1 and repeats its op inside the document, next to the client part.
json Doc(const std::string& op, const json& client) {
  return {{"protocol", 1}, {"op", op}, {"client", client}};
}

// Returns nothing for a folder the service has not created yet. The paths are sorted so the order
// does not depend on directory iteration.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

class MailTrust : public testing::Test {
protected:
  // Resetting first destroys any earlier service object before a new one is made on the same dir_,
  // so a restart inside a test keeps the database, the intake and the mail folder.
  void Start(std::vector<std::string> extra = {}) {
    service_.reset();
    // Every start gets the intake and a credit of 1000, with the test's own options after them.
    // With that credit, one single-part message leaves the 999 that SendByMailIsActedOnOnce
    // expects.
    extra.insert(extra.begin(), {"--mail-in", intake_.string(), "--credit", "1000"});
    service_ = std::make_unique<CGatewaydProcess>(dir_.Path(), extra);
  }

  // Anna's confirmed account 4711 through HTTP; her code.
  std::string Anna() {
    const Endpoint at{service_->Port(), false, {}};
    EXPECT_EQ(Post(at, "createAccount", Doc("createAccount", Client("4711", kEmail)))
                  .doc.value("ok", false),
              true);
    std::smatch m;
    // This runs right after Start on a fresh folder, so the first mail to appear is the one
    // carrying the installation code.
    EXPECT_TRUE(WaitFor([&] { return !FilesIn(mails_).empty(); }));
    const std::string mail = ReadFile(FilesIn(mails_).back().string());
    // The code is made of capitals, digits and hyphens. If the text is missing, m[1] is empty and
    // the confirmation check below fails as well.
    EXPECT_TRUE(std::regex_search(mail, m, std::regex("Installation code: ([A-Z0-9-]+)")));
    const std::string code = m[1].str();
    EXPECT_EQ(Post(at, "confirmAccount", Doc("confirmAccount", Client("4711", kEmail, code)))
                  .doc.value("ok", false),
              true);
    return code;
  }

  // A mail as the mail server leaves it; waits until the intake handled
  // it; true when it was acted on (not set aside).
  bool Mail(const std::string& name, const std::string& headers, const json& doc) {
    // The mail is written in tmp and then renamed into new, as Maildir delivery does, so the
    // intake never sees a half-written file.
    const fs::path tmp = intake_ / "tmp" / name;
    // Each header line already ends in "\n", so this extra one is the blank line that separates
    // the headers from the JSON body.
    sendora_test::WriteFile(tmp.string(), headers + "\n" + doc.dump() + "\n");
    fs::rename(tmp, intake_ / "new" / name);
    // A mail the service handled is moved to cur with the Maildir seen flag ":2,S". A mail it set
    // aside is moved to .Rejected/new. If neither appears, the request log is printed with the
    // failure.
    const fs::path handled = intake_ / "cur" / (name + ":2,S");
    const fs::path aside = intake_ / ".Rejected" / "new" / name;
    EXPECT_TRUE(WaitFor([&] { return fs::exists(handled) || fs::exists(aside); }))
        << ReadFile(dir_ / "requests.log");
    return fs::exists(handled);
  }

  // Only files whose name contains "-reply" count as replies. SendByMailIsActedOnOnce expects
  // exactly one after Anna's code mail, so that code mail is not one of them.
  std::vector<std::string> Replies() const {
    std::vector<std::string> replies;
    for (const fs::path& f : FilesIn(mails_))
      if (f.filename().string().find("-reply") != std::string::npos)
        replies.push_back(ReadFile(f.string()));
    return replies;
  }

  // Counts newline-ended lines, one per entry in the JSON-lines outbox. A missing file counts as
  // 0, so "nothing went out" can be checked before the service ever wrote it.
  size_t OutboxLines() const {
    const std::string path = dir_ / "outbox.jsonl";
    const std::string text = fs::exists(path) ? ReadFile(path) : "";
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // dir_ is declared first because the two paths below are built from it, and members are
  // initialised in declaration order. service_ is declared last, so it is destroyed before the
  // folder.
  TempDir dir_{"sendora-mail-trust"};
  fs::path intake_ = fs::path(dir_.Path()) / "intake";
  fs::path mails_ = fs::path(dir_.Path()) / "mail";
  std::unique_ptr<CGatewaydProcess> service_;
};

// A stranger asks to open an account for someone else's address. If that were acted on, a code
// mail would go to the victim. So the check is that no mail at all is written, and that the log
// gives the reason.
TEST_F(MailTrust, StrangersCreateAccountMakesNobodyWriteToAnybody) {
  Start();
  EXPECT_FALSE(Mail("1.ca1", "From: mallory@evil.test\nSubject: CA1:\nMessage-ID: <1@evil.test>\n",
                    Doc("createAccount", Client("88", "victim@example.org"))));
  EXPECT_TRUE(FilesIn(mails_).empty()) << "no code mail, no answer";
  EXPECT_NE(ReadFile(dir_ / "requests.log").find("not from the account's address"),
            std::string::npos);
}

TEST_F(MailTrust, StrangersSendForAnAccountIsNotActedOn) {
  Start();
  // Anna's real code is used, so only the From address differs from a valid request. mailsBefore
  // includes her code mail.
  const std::string code = Anna();
  const size_t mailsBefore = FilesIn(mails_).size();
  json doc = Doc("send", Client("4711", kEmail, code));
  doc["messages"] = {Message("k1", "+4915112345678", "from a stranger")};
  EXPECT_FALSE(
      Mail("2.fsm", "From: mallory@evil.test\nSubject: FSM:\nMessage-ID: <2@evil.test>\n", doc));
  EXPECT_EQ(OutboxLines(), 0u);
  EXPECT_EQ(FilesIn(mails_).size(), mailsBefore);
}

// Posted again after the duplicate window, with its Message-ID or another:
// delivered and charged once.
TEST_F(MailTrust, SendByMailIsActedOnOnce) {
  Start();
  const std::string code = Anna();
  json doc = Doc("send", Client("4711", kEmail, code));
  doc["messages"] = {Message("k1", "+4915112345678", "once")};
  const std::string headers = std::string("From: Anna <") + kEmail + ">\nSubject: FSM:\n";
  // The first mail is acted on, answered once, and writes exactly one outbox line.
  ASSERT_TRUE(Mail("3.fsm", headers + "Message-ID: <m1@example.org>\n", doc));
  ASSERT_TRUE(WaitFor([&] { return Replies().size() == 1; }));
  EXPECT_EQ(OutboxLines(), 1u);

  // After the restart, the first mail's Message-ID is still remembered and the mail is set aside.
  // A new Message-ID with the same message key is acted on, but the answer is marked repeated, the
  // credit stays at 1000 - 1 = 999, and the outbox keeps its single line.
  Start({"--now-offset", "1000"}); // past the default duplicate window
  EXPECT_FALSE(Mail("4.fsm", headers + "Message-ID: <m1@example.org>\n", doc));
  ASSERT_TRUE(Mail("5.fsm", headers + "Message-ID: <m2@example.org>\n", doc));
  ASSERT_TRUE(WaitFor([&] { return Replies().size() == 2; }));
  const std::string answer = Replies().back();
  EXPECT_NE(answer.find("\"repeated\":true"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"credit\":999"), std::string::npos) << answer;
  EXPECT_EQ(OutboxLines(), 1u);
}

// Without a Message-ID, the same sender, subject and body are the same mail.
TEST_F(MailTrust, MailWithoutMessageIdIsActedOnOnce) {
  Start();
  const std::string headers = std::string("From: ") + kEmail + "\nSubject: CA1:\n";
  const json doc = Doc("createAccount", Client("99", kEmail));
  // Account 99 is created from its own address, so the first mail is acted on. The identical
  // second mail, lacking any Message-ID, is set aside and gets no second reply.
  EXPECT_TRUE(Mail("7.ca1", headers, doc));
  EXPECT_FALSE(Mail("8.ca1", headers, doc));
  EXPECT_EQ(Replies().size(), 1u);
}

// An empty authservId means "--authserv-id" is not passed at all.
struct AuthCase {
  const char* name;
  const char* results; // Authentication-Results fields, each ending "\n"
  const char* authservId;
  bool actedOn;
};

class MailAuthentication : public MailTrust, public testing::WithParamInterface<AuthCase> {};

TEST_P(MailAuthentication, ActsOnlyWhenTheSenderPassed) {
  const AuthCase& c = GetParam();
  // *c.authservId is the first character, which is zero exactly for an empty string.
  Start(*c.authservId ? std::vector<std::string>{"--authserv-id", c.authservId}
                      : std::vector<std::string>{});
  const std::string headers = std::string(c.results) + "From: " + kEmail +
                              "\nSubject: CA1:\nMessage-ID: <a1@example.org>\n";
  // Each parameter runs in a fresh fixture, so the same file name and Message-ID never collide
  // with an earlier case.
  EXPECT_EQ(Mail("6.ca1", headers, Doc("createAccount", Client("99", kEmail))), c.actedOn)
      << ReadFile(dir_ / "requests.log");
  EXPECT_EQ(Replies().size(), c.actedOn ? 1u : 0u);
}

// Without an own server name, any recorded result counts. No result is accepted, an SPF fail is
// not, and a DKIM pass for the sender's domain outweighs an SPF softfail, while a pass for another
// domain does not. With "mx.test" set, only its results are believed: "mx.test 1" (name and
// version) passes, results from another server are ignored, and a mail with none is not acted on.
INSTANTIATE_TEST_SUITE_P(
    Table, MailAuthentication,
    testing::Values(
        AuthCase{"NoneRecorded", "", "", true},
        AuthCase{"SpfPass",
                 "Authentication-Results: mx.test; spf=pass smtp.mailfrom=anna@example.org\n", "",
                 true},
        AuthCase{"SpfFail",
                 "Authentication-Results: mx.test; spf=fail smtp.mailfrom=anna@example.org\n", "",
                 false},
        AuthCase{"DkimPassForTheParentDomain",
                 "Authentication-Results: mx.test;\n dkim=pass (good) header.d=example.org;\n "
                 "spf=softfail smtp.mailfrom=anna@example.org\n",
                 "", true},
        AuthCase{"DkimPassForAnotherDomain",
                 "Authentication-Results: mx.test; dkim=pass header.d=evil.test\n", "", false},
        AuthCase{"OwnServerPasses",
                 "Authentication-Results: mx.test 1; spf=pass smtp.mailfrom=anna@example.org\n",
                 "mx.test", true},
        AuthCase{"ForeignServerIsNotBelieved",
                 "Authentication-Results: evil.test; spf=pass smtp.mailfrom=anna@example.org\n",
                 "mx.test", false},
        AuthCase{"NothingFromOwnServer", "", "mx.test", false}),
    sendora_test::CaseName());

} // namespace
