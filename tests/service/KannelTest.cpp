// sendora-gatewayd handing messages on to a real Kannel on loopback:
// bearerbox and smsbox with a fake SMSC connection, and Kannel's fakesmsc
// test program as the phone network, which logs every message it gets.
// Plus the pure parts of the hand-over (URLs, Kannel's answers).
#include "GatewaydProcess.h"
#include "KannelHarness.h"

#include "gatewayd/GatewayStore.h"
#include "gatewayd/KannelClient.h"
#include "gatewayd/TimeText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using gatewayd_test::CGatewaydProcess;
using gatewayd_test::Endpoint;
using gatewayd_test::HttpReply;
using gatewayd_test::Message;
using gatewayd_test::Post;
using gatewayd_test::WaitFor;
using kannel_test::CKannel;
using kannel_test::Received;
using nlohmann::json;
using sendora_test::FreePort;
using sendora_test::ReadFile;
using sendora_test::RunProcess;
using sendora_test::TempDir;
using sendora_test::WriteFile;
namespace fs = std::filesystem;

// The account, email and own number used by the tests that need only one account.
const char* const kAccount = "4711";
const char* const kEmail = "anna@example.org";
const char* const kOwnNumber = "+61400123456";

// ---------------------------------------------------------------- pure parts

TEST(KannelRequest, CarriesTheMessageAndTheReportUrlEncoded) {
  gatewayd::KannelConfig config;
  config.url = "http://127.0.0.1:13013/cgi-bin/sendsms";
  config.user = "send ora";
  config.password = "p&w=1";
  const std::string report = gatewayd::ReportUrl("http://127.0.0.1:8088/", 12, "ab12");
  // %d and %A stay literal here, for Kannel to fill with the report type and text when it calls
  // back.
  EXPECT_EQ(report, "http://127.0.0.1:8088/kannel/dlr?id=12&token=ab12&type=%d&text=%A");
  const gatewayd::KannelSms sms{"+61400123456", "+4915112345678", "Grüße & {x}", false, report};
  // The report URL is encoded as one more parameter, so its %d travels as %25d. dlr-mask 31 is
  // 1+2+4+8+16, which asks for every report type read in the test below.
  EXPECT_EQ(gatewayd::SendSmsUrl(config, sms),
            "http://127.0.0.1:13013/cgi-bin/sendsms?username=send%20ora&password=p%26w%3D1"
            "&from=%2B61400123456&to=%2B4915112345678&text=Gr%C3%BC%C3%9Fe%20%26%20%7Bx%7D"
            "&charset=UTF-8&coding=2&dlr-mask=31&dlr-url=http%3A%2F%2F127.0.0.1%3A8088%2Fkannel"
            "%2Fdlr%3Fid%3D12%26token%3Dab12%26type%3D%25d%26text%3D%25A");
}

TEST(KannelRequest, UrlEncodingKeepsOnlyTheUnreservedCharacters) {
  // Only letters, digits and - . _ ~ stay as they are. A space becomes %20 rather than '+', and
  // '%' itself and a NUL byte are escaped too.
  const std::pair<std::string, std::string> cases[] = {
      {"+49 \u20AC", "%2B49%20%E2%82%AC"},
      {"aZ09-._~", "aZ09-._~"},
      {"", ""},
      {std::string("a\0b", 3), "a%00b"},
      {"/?#[]@!$'()*+,;=%", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2B%2C%3B%3D%25"}};
  for (const auto& [text, encoded] : cases)
    EXPECT_EQ(gatewayd::UrlEncode(text), encoded) << text;
}

TEST(KannelRequest, AnswersOfKannelDecideWhetherAMessageWaits) {
  using gatewayd::KannelAnswer;
  struct Case {
    long status;
    const char* body;
    KannelAnswer answer;
  };
  // 403 is split by its body: failed credentials leave the message waiting, while "Not routable"
  // refuses it for good. A 200 without 202 is treated as uncertain, not as accepted.
  const Case cases[] = {
      {202, "0: Accepted for delivery", KannelAnswer::Accepted},
      {200, "", KannelAnswer::Uncertain},
      {400, "Number(s) has/have been denied by white- and/or black-lists.", KannelAnswer::Refused},
      {403, "Authorization failed for sendsms", KannelAnswer::NotTaken},
      {403, "Not routable. Do not try again.", KannelAnswer::Refused},
      {503, "", KannelAnswer::NotTaken},
      {500, "", KannelAnswer::NotTaken},
      {429, "", KannelAnswer::NotTaken}};
  for (const Case& c : cases)
    EXPECT_EQ(gatewayd::AnswerOfStatus(c.status, c.body), c.answer)
        << "HTTP " << c.status << " " << c.body;
}

TEST(KannelRequest, ReportTypesAreReadAsKannelMeansThem) {
  struct Case {
    const char* type;
    const char* text;
    bool final;
  };
  // Types 1, 2 and 16 end a message's story, while 4 and 8 are intermediate. A combined or unknown
  // type such as 3, or an empty one, gives no text and is not final.
  const Case cases[] = {{"1", "delivered", true},
                        {"2", "failed", true},
                        {"4", "buffered", false},
                        {"8", "accepted by SMSC", false},
                        {"16", "rejected by SMSC", true},
                        {"3", "", false},
                        {"", "", false}};
  for (const Case& c : cases) {
    const gatewayd::ReportMeaning m = gatewayd::MeaningOfReport(c.type);
    EXPECT_EQ(m.text, c.text) << "type " << c.type;
    EXPECT_EQ(m.final, c.final) << "type " << c.type;
  }
}

// ------------------------------------------------- the queue in the database

// The way of messages to Kannel as the database keeps it, on a real
// SQLite file.
class ForwardQueueTest : public ::testing::Test {
protected:
  // Messages belong to account 4711, whose mobile number DueForwards returns as the sender.
  ForwardQueueTest() {
    gatewayd::AccountRow account;
    account.accountId = "4711";
    account.mobile = "+61400123456";
    account.codeSalt = account.codeHash = {1, 2, 3};
    store_.SaveAccount(account);
  }

  // The text equals the key, so the keys returned identify each message.
  gatewayd::StoredMessage Add(const std::string& key, int64_t due) {
    gatewayd::StoredMessage m;
    m.accountId = "4711";
    m.key = key;
    m.to = "+4915112345678";
    m.text = key;
    m.parts = 1;
    m.dueAt = due;
    m.id = store_.AddMessage(m);
    return m;
  }

  // A forward begun before uncertainBefore and never answered counts as due again. Begun at 150,
  // it is not due with uncertainBefore 150, but it is with 300.
  std::vector<std::string> Due(int64_t now, int64_t uncertainBefore) {
    std::vector<std::string> keys;
    for (const gatewayd::Forward& f : store_.DueForwards(now, uncertainBefore, 100))
      keys.push_back(f.message.key);
    return keys;
  }

  sendora_test::TempDir dir_{"sendora-forwards"};
  gatewayd::CGatewayStore store_{dir_ / "gateway.db"};
};

TEST_F(ForwardQueueTest, DueMessagesWaitTheirTimeAndLeaveOnlyWhenKannelTookThem) {
  const auto a = Add("a", 100);
  const auto b = Add("b", 200);
  // At 150 only a, due at 100, is due; b waits until 200.
  EXPECT_EQ(Due(150, 0), std::vector<std::string>({"a"}));
  EXPECT_EQ(store_.DueForwards(150, 0, 1).at(0).sender, "+61400123456");
  store_.BeginForward(a.id, "tok-a", 150);
  EXPECT_TRUE(Due(150, 0).empty()) << "a request to Kannel is under way";
  store_.PostponeForward(a.id); // Kannel was not there
  EXPECT_EQ(Due(250, 0), std::vector<std::string>({"a", "b"}));
  // Keeping the token means a report for the first try still matches the message.
  EXPECT_EQ(store_.DueForwards(250, 0, 1).at(0).token, "tok-a") << "a retry keeps its token";
  store_.BeginForward(a.id, "tok-a", 250);
  ASSERT_TRUE(store_.EndForward(a, gatewayd::ForwardState::Sent, "", 251));
  store_.BeginForward(b.id, "tok-b", 250);
  ASSERT_TRUE(store_.EndForward(b, gatewayd::ForwardState::Refused, "HTTP 400", 251));
  // Sent and refused forwards are never due again, even with uncertainBefore past their start.
  EXPECT_TRUE(Due(1000, 1000).empty());
  // The outbox holds finished messages, refused ones included.
  EXPECT_EQ(store_.Outbox().size(), 2u);
  EXPECT_EQ(store_.FindForward(b.id)->detail, "HTTP 400");
}

// The crash window: a message whose request got no answer (or whose
// answer the crash took) is sent again only after the wait, unless a
// report shows that Kannel has it.
TEST_F(ForwardQueueTest, AnUncertainMessageIsSettledByAReportOrTriedAgainAfterTheWait) {
  const auto a = Add("a", 100);
  const auto b = Add("b", 100);
  store_.BeginForward(a.id, "tok-a", 150);
  store_.BeginForward(b.id, "tok-b", 150);
  EXPECT_TRUE(Due(200, 150).empty()) << "within the wait";

  std::optional<gatewayd::OutboxRow> sent;
  // A report must carry the token its message was begun with; another message's token and an empty
  // token are both rejected.
  EXPECT_FALSE(store_.RecordReport(a.id, "tok-b", "delivered", true, "", 201, sent))
      << "another message's token";
  EXPECT_FALSE(store_.RecordReport(a.id, "", "delivered", true, "", 201, sent));
  // Even an intermediate report settles the uncertain message as sent and hands back its outbox
  // row.
  ASSERT_TRUE(store_.RecordReport(a.id, "tok-a", "accepted by SMSC", false, "", 201, sent));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->messageId, a.id);
  // b has had no report, so it is due again once 300 lies past its start at 150.
  EXPECT_EQ(Due(400, 300), std::vector<std::string>({"b"})) << "no report for b: tried again";

  // Kannel's 202 after the report changes nothing more, nor does a try
  // begun from a list read before the report.
  EXPECT_FALSE(store_.EndForward(a, gatewayd::ForwardState::Sent, "", 202));
  EXPECT_FALSE(store_.BeginForward(a.id, "tok-a", 202));
  EXPECT_EQ(store_.Outbox().size(), 1u);
  // A final report stays; a late intermediate one does not replace it.
  ASSERT_TRUE(store_.RecordReport(a.id, "tok-a", "delivered", true, "", 203, sent));
  ASSERT_TRUE(store_.RecordReport(a.id, "tok-a", "accepted by SMSC", false, "", 204, sent));
  EXPECT_EQ(store_.FindForward(a.id)->report, "delivered");
  EXPECT_EQ(store_.FindForward(a.id)->state, gatewayd::ForwardState::Sent);
}

// Cancelling races the hand-over, which reads the due messages and then
// begins each one: a message cancelled in between is not begun, and one
// begun is no longer cancelled. A try Kannel did not take leaves the
// message cancellable.
TEST_F(ForwardQueueTest, ACancelledMessageIsNeverBegunAndABegunOneIsNotCancelled) {
  const auto a = Add("a", 100);
  const auto b = Add("b", 100);
  const auto c = Add("c", 100);
  // The due list is read before the cancel, as the hand-over would read it.
  const std::vector<gatewayd::Forward> due = store_.DueForwards(150, 0, 100);
  ASSERT_EQ(due.size(), 3u);
  EXPECT_TRUE(store_.CancelMessage(a.id, 151));
  EXPECT_FALSE(store_.BeginForward(a.id, "tok-a", 152)) << "cancelled after it was found due";
  EXPECT_FALSE(store_.CancelMessage(a.id, 153)) << "cancelled once";
  ASSERT_TRUE(store_.BeginForward(b.id, "tok-b", 152));
  // Once begun, a message cannot be cancelled, because Kannel may already hold it.
  EXPECT_FALSE(store_.CancelMessage(b.id, 153)) << "a request to Kannel is under way";
  ASSERT_TRUE(store_.BeginForward(c.id, "tok-c", 152));
  // A postponed try leaves the message unbegun, so it can be cancelled again.
  store_.PostponeForward(c.id); // Kannel was not there
  EXPECT_TRUE(store_.CancelMessage(c.id, 153));
  EXPECT_TRUE(Due(1000, 0).empty());
  // b was begun but never settled, so it is still undelivered.
  const auto undelivered = store_.DueMessages(1000, 100);
  ASSERT_EQ(undelivered.size(), 1u) << "the cancelled ones are not delivered either";
  EXPECT_EQ(undelivered[0].key, "b");
  ASSERT_EQ(store_.CancelledMessages().size(), 2u);
  EXPECT_EQ(store_.CancelledMessages()[1].message.key, "c");
  // The cancel time is recorded, and key lookups are scoped to the account.
  EXPECT_EQ(store_.FindMessageByKey("4711", "c")->cancelledAt, 153);
  EXPECT_FALSE(store_.FindMessageByKey("4712", "c")) << "another account's key";
}

// ------------------------------------------------------------- real Kannel

int64_t UtcNow() {
  using namespace std::chrono;
  // Whole seconds since the epoch, the unit that FormatDateTime and the due times use.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class KannelForwardTest : public ::testing::Test {
protected:
  // Kannel is started before every test, so a service can reach it from its first request.
  void SetUp() override {
    if (!kannel_test::KannelInstalled())
      GTEST_SKIP() << "Kannel (packages kannel, kannel-extras) is not installed";
    kannel_.Start();
  }

  // Extra flags follow the defaults. The wrong-password test passes a second password file and
  // expects it to be the one used.
  void StartService(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--kannel-url",
                                     kannel_.SendSmsUrl(),
                                     "--kannel-user",
                                     "sendora",
                                     "--kannel-password-file",
                                     kannel_.PasswordFile(),
                                     "--daily-limit",
                                     "5000",
                                     "--credit",
                                     "10000"};
    args.insert(args.end(), extra.begin(), extra.end());
    service_ = std::make_unique<CGatewaydProcess>(serviceDir_.Path(), args);
    // Each start may get a new port unless --port is given, so the endpoint is refreshed every
    // time.
    at_.port = service_->Port();
  }

  json Doc(const std::string& op, const std::string& account = kAccount,
           const std::string& email = kEmail, const std::string& mobile = kOwnNumber) const {
    // code_ is empty until the confirmation mail has been read, so createAccount goes out without
    // a code.
    return {
        {"protocol", 1},
        {"op", op},
        {"client",
         {{"accountID", account}, {"email", email}, {"installCode", code_}, {"mobile", mobile}}}};
  }

  void CreateAndConfirm() { CreateAndConfirm(kAccount, kEmail, kOwnNumber); }

  void CreateAndConfirm(const std::string& account, const std::string& email,
                        const std::string& mobile) {
    // Mails are counted first, so the code is taken from the mail this request produces.
    const std::size_t before = gatewayd_test::MailsIn(serviceDir_ / "mail").size();
    ASSERT_EQ(Post(at_, "createAccount", Doc("createAccount", account, email, mobile))
                  .doc.value("ok", false),
              true);
    const auto mails = gatewayd_test::WaitForMails(serviceDir_ / "mail", before + 1);
    ASSERT_GT(mails.size(), before);
    code_ = gatewayd_test::CodeInMail(mails.back());
    ASSERT_FALSE(code_.empty());
    ASSERT_EQ(Post(at_, "confirmAccount", Doc("confirmAccount", account, email, mobile))
                  .doc.value("ok", false),
              true);
  }

  HttpReply Send(const std::vector<json>& messages) {
    json doc = Doc("send");
    doc["messages"] = messages;
    doc["utcOffset"] = 0;
    return Post(at_, "send", doc);
  }

  // --print-outbox, one line per message.
  std::vector<std::string> OutboxPrintout() const {
    const auto r = RunProcess(
        {gatewayd_test::ServiceBinary(), "--print-outbox", "--db", serviceDir_ / "gateway.db"});
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      lines.push_back(l);
    return lines;
  }

  int OutboxLinesWith(const std::string& part) const {
    int n = 0;
    for (const std::string& l : OutboxPrintout())
      n += l.find(part) != std::string::npos;
    return n;
  }

  HttpReply KeysRequest(const std::string& op, const std::vector<std::string>& keys) {
    json doc = Doc(op);
    doc["keys"] = keys;
    return Post(at_, op, doc);
  }

  // The states of the keys, by key, once all are final or the time is up.
  std::map<std::string, json> FinalStates(const std::vector<std::string>& keys) {
    // The states seen last are returned even if the wait runs out, so callers still check each
    // state.
    std::map<std::string, json> states;
    WaitFor(
        [&] {
          const HttpReply r = KeysRequest("messageStates", keys);
          // A failed request counts as not final, and so does any message still sending or
          // accepted.
          bool final = r.doc.value("ok", false);
          for (const json& s : final ? r.doc["states"] : json::array()) {
            states[s.value("key", "")] = s;
            final =
                final && s.value("state", "") != "sending" && s.value("state", "") != "accepted";
          }
          return final;
        },
        20);
    return states;
  }

  // Counts exact text matches across every Kannel run, so a duplicate after a restart shows as 2.
  int ReceivedWithText(const std::string& text) const {
    int n = 0;
    for (const Received& r : kannel_.Messages())
      n += r.text == text;
    return n;
  }

  HttpReply Report(const std::string& query) {
    // The query is posted to the report path with an empty body, as Kannel's report callback would
    // be.
    return Post(at_, std::string(gatewayd::kReportPath) + "?" + query, std::string());
  }

  // Members are built in declaration order, so the directories exist before kannel_ uses them.
  // service_ is destroyed before kannel_.
  TempDir kannelDir_{"sendora-kannel"};
  TempDir serviceDir_{"sendora-kannel-gw"};
  CKannel kannel_{kannelDir_.Path()};
  std::unique_ptr<CGatewaydProcess> service_;
  Endpoint at_;
  std::string code_;
};

TEST_F(KannelForwardTest, KannelGetsNumberCodingAndTextAndReportsDelivery) {
  StartService();
  CreateAndConfirm();
  std::string threeParts;
  // Each sentence is 45 characters, so this stops at 9 × 45 = 405. In parts of 153 septets that
  // makes three parts.
  while (threeParts.size() < 400)
    threeParts += "The quick brown fox jumps over the lazy dog. ";
  struct Case {
    const char* what;
    std::string to, text, coding;
    int parts;
    std::string received; // empty: the text itself
  };
  // 459 braces take 918 septets, yet no part splits a brace's escape pair:
  // six parts hold 456 of them, and the service cuts the rest.
  const std::string braces(459, '{');
  // € and the brackets are in the GSM extension table, so the first text stays 7-bit. Cyrillic is
  // not in that alphabet, so it goes as UCS-2.
  const Case cases[] = {
      {"7-bit text with extension characters", "+4915112345671", "Hello {Anna}, 5 € [ok]", "text",
       1, ""},
      {"Cyrillic text as UCS-2", "+4915112345672", "Привет! Как дела?", "ucs-2", 1, ""},
      {"three-part text concatenated", "+4915112345673", threeParts, "udh", 3, ""},
      {"text beyond six parts cut", "+4915112345677", braces + "tail", "udh", 6,
       braces.substr(0, 456)},
  };
  std::vector<json> messages;
  for (const Case& c : cases)
    messages.push_back(Message(c.what, c.to, c.text));
  const HttpReply reply = Send(messages);
  ASSERT_EQ(reply.doc.value("ok", false), true) << reply.body;

  // Messages are matched by recipient, not by position in fakesmsc's log.
  ASSERT_TRUE(WaitFor([&] { return kannel_.Messages().size() >= std::size(cases); }, 20));
  const std::vector<Received> got = kannel_.Messages();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // The part count reported to the client must match the parts the network received.
    EXPECT_EQ(reply.doc["results"][i].value("parts", 0), c.parts);
    const auto it =
        std::find_if(got.begin(), got.end(), [&](const Received& r) { return r.to == c.to; });
    ASSERT_NE(it, got.end());
    EXPECT_EQ(it->from, kOwnNumber);
    EXPECT_EQ(it->coding, c.coding);
    EXPECT_EQ(it->text, c.received.empty() ? c.text : c.received);
    EXPECT_EQ(it->parts, c.parts);
  }
  // The fake SMSC reports every message delivered through the report URL.
  EXPECT_TRUE(WaitFor(
      [&] { return OutboxLinesWith("[delivered ") == static_cast<int>(std::size(cases)); }, 20))
      << ::testing::PrintToString(OutboxPrintout());
}

// The sender Kannel is given: the account's own number, confirmed with its
// code, or the name the operator allows that account, else the service's
// own; never any other text of the client's.
TEST_F(KannelForwardTest, SenderIsTheOwnNumberOrAnAllowedName) {
  // Gateway is the service's default sender, and account 4713 may send as MyShop.
  StartService({"--kannel-from", "Gateway", "--allow-sender", "4713=MyShop"});
  struct Case {
    const char *account, *mobile, *to, *from;
  };
  // An international own number is used as it stands. An alphabetic mobile and a number not in
  // international form fall back to Gateway. 4713's allowed name replaces even its valid number.
  const Case cases[] = {
      {"4711", kOwnNumber, "+4915112340001", kOwnNumber},
      {"4712", "MyBank", "+4915112340002", "Gateway"},
      {"4713", "+61400123457", "+4915112340003", "MyShop"},
      {"4714", "0151 1234567", "+4915112340004", "Gateway"},
  };
  for (const Case& c : cases) {
    const std::string email = std::string("a") + c.account + "@example.org";
    CreateAndConfirm(c.account, email, c.mobile);
    json doc = Doc("send", c.account, email, c.mobile);
    doc["messages"] = std::vector<json>{Message(c.account, c.to, "Hi")};
    doc["utcOffset"] = 0;
    ASSERT_EQ(Post(at_, "send", doc).doc.value("ok", false), true);
  }
  ASSERT_TRUE(WaitFor([&] { return kannel_.Messages().size() >= std::size(cases); }, 20));
  const std::vector<Received> got = kannel_.Messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mobile);
    const auto it =
        std::find_if(got.begin(), got.end(), [&](const Received& r) { return r.to == c.to; });
    ASSERT_NE(it, got.end());
    EXPECT_EQ(it->from, c.from);
  }
}

TEST_F(KannelForwardTest, ScheduledMessageReachesKannelAtItsTimeNotBefore) {
  StartService();
  CreateAndConfirm();
  // Due four seconds ahead; the check at 925 shows it did not reach Kannel before that time.
  const int64_t due = UtcNow() + 4;
  const HttpReply reply =
      Send({Message("later", "+4915112345674", "At four", gatewayd::FormatDateTime(due))});
  ASSERT_EQ(reply.doc.value("ok", false), true) << reply.body;
  ASSERT_TRUE(WaitFor([&] { return !kannel_.Messages().empty(); }, 20));
  EXPECT_GE(UtcNow(), due);
  EXPECT_EQ(kannel_.Messages().front().text, "At four");
}

// What became of each message of a send: delivered as the fake SMSC
// reports, refused with the reason Kannel gives for a number its user may
// not send to, or for one no SMSC connection takes (which must not hold up
// the messages behind it).
TEST_F(KannelForwardTest, StatesShowDeliveryAndWhyANumberWasRefused) {
  StartService();
  CreateAndConfirm();
  struct Case {
    const char* key;
    std::string to;
    const char* state;
    const char* reason; // a pattern
  };
  // The unroutable number may be refused either on Kannel's answer or by a later SMSC report, so
  // both reasons are accepted. It comes first so that the messages behind it must still go
  // through.
  const Case cases[] = {
      {"unroutable", kannel_test::kUnroutableNumber, "refused",
       "^(rejected by SMSC: NACK/no SMSC|refused by Kannel: Not routable. Do not try again.)$"},
      {"first", "+4915112345681", "delivered", "^$"},
      {"blocked", kannel_test::kBlockedNumber, "refused",
       "^refused by Kannel: Number\\(s\\) has/have been denied by white- and/or black-lists.$"},
      {"second", "+4915112345682", "delivered", "^$"},
  };
  std::vector<json> messages;
  std::vector<std::string> keys;
  for (const Case& c : cases) {
    messages.push_back(Message(c.key, c.to, std::string("To ") + c.key));
    keys.push_back(c.key);
  }
  ASSERT_EQ(Send(messages).doc.value("ok", false), true);
  std::map<std::string, json> states = FinalStates(keys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const json& s = states[c.key];
    EXPECT_EQ(s.value("state", ""), c.state) << s;
    EXPECT_TRUE(std::regex_search(s.value("reason", "?"), std::regex(c.reason))) << s;
  }
  EXPECT_EQ(ReceivedWithText("To first") + ReceivedWithText("To second"), 2);
  EXPECT_EQ(ReceivedWithText("To blocked") + ReceivedWithText("To unroutable"), 0);
  // A message already delivered cannot be cancelled, and the answer carries its state.
  const HttpReply late = KeysRequest("cancelMessages", {"first"});
  EXPECT_EQ(late.doc["results"][0],
            json({{"key", "first"}, {"outcome", "tooLate"}, {"state", "delivered"}}));
}

// A reminder withdrawn never reaches the network; one withdrawn and sent
// again for a later time (a rescheduled reminder) arrives once, at the
// new time.
TEST_F(KannelForwardTest, CancelledReminderNeverArrivesAndARescheduledOneArrivesOnce) {
  StartService();
  CreateAndConfirm();
  // Both reminders are due two seconds ahead, and the replacement two seconds after that.
  const int64_t first = UtcNow() + 2;
  const int64_t moved = first + 2;
  ASSERT_EQ(Send({Message("dropped", "+4915112345683", "Dropped", gatewayd::FormatDateTime(first)),
                  Message("old", "+4915112345684", "Reminder", gatewayd::FormatDateTime(first))})
                .doc.value("ok", false),
            true);
  // Both are withdrawn before their time, so neither was begun.
  const HttpReply cancelled = KeysRequest("cancelMessages", {"dropped", "old"});
  ASSERT_EQ(cancelled.doc["results"], json::parse(R"([{"key":"dropped","outcome":"cancelled"},
                            {"key":"old","outcome":"cancelled"}])"))
      << cancelled.body;
  // A new key with the same text and recipient, so only the time tells it apart.
  ASSERT_EQ(Send({Message("new", "+4915112345684", "Reminder", gatewayd::FormatDateTime(moved))})
                .doc.value("ok", false),
            true);
  ASSERT_TRUE(WaitFor([&] { return ReceivedWithText("Reminder") > 0; }, 15));
  EXPECT_GE(UtcNow(), moved);
  std::this_thread::sleep_for(std::chrono::seconds(1)); // time for a copy too many to show
  EXPECT_EQ(ReceivedWithText("Reminder"), 1);
  EXPECT_EQ(ReceivedWithText("Dropped"), 0);
  std::map<std::string, json> states = FinalStates({"dropped", "old", "new"});
  EXPECT_EQ(states["dropped"].value("state", ""), "cancelled");
  EXPECT_EQ(states["old"].value("state", ""), "cancelled");
  EXPECT_EQ(states["new"].value("state", ""), "delivered");
}

TEST_F(KannelForwardTest, ForgedReportsChangeNothing) {
  StartService();
  CreateAndConfirm();
  ASSERT_EQ(Send({Message("one", "+4915112345675", "Hi")}).doc.value("ok", false), true);
  ASSERT_TRUE(WaitFor([&] { return OutboxLinesWith("[delivered ") == 1; }, 20));
  // A wrong, missing or empty token gives 403. An unknown report type or a non-numeric id gives
  // 400.
  const std::pair<const char*, int> forgeries[] = {
      {"id=1&token=00000000000000000000000000000000&type=2", 403},
      {"id=1&type=2", 403},
      {"id=2&token=&type=2", 403},
      {"id=1&token=x&type=99", 400},
      {"id=x&token=x&type=2", 400},
  };
  for (const auto& [query, status] : forgeries)
    EXPECT_EQ(Report(query).status, status) << query;
  // The one real delivery is still the only delivered line.
  EXPECT_EQ(OutboxLinesWith("[delivered "), 1);
}

// Kannel refusing the service's credentials: the message is kept, and goes
// once the operator has fixed the password.
TEST_F(KannelForwardTest, MessageWaitsWhileKannelRefusesTheCredentials) {
  // Kannel answers these credentials with a 403 authorization failure, which leaves the message
  // waiting.
  WriteFile(serviceDir_ / "wrong-password", "not-the-password\n");
  StartService({"--kannel-password-file", serviceDir_ / "wrong-password"});
  CreateAndConfirm();
  ASSERT_EQ(Send({Message("one", "+4915112345676", "Patience")}).doc.value("ok", false), true);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(kannel_.Messages().empty());
  // The message is neither received nor in the outbox, so it has not been given up.
  EXPECT_TRUE(OutboxPrintout().empty());

  service_->Stop();
  // Restarting with the default, correct password file lets the kept message go once.
  StartService();
  ASSERT_TRUE(WaitFor([&] { return !kannel_.Messages().empty(); }, 20));
  EXPECT_EQ(kannel_.Messages().size(), 1u);
  EXPECT_EQ(kannel_.Messages().front().text, "Patience");
}

// All of a large batch reaches the phone network exactly once, whichever
// side is restarted while it is handed on. A killed service may lose the
// answer to the request under way; the report Kannel sends for that
// message (to the same port after the restart) settles it.
enum class Restart { Kannel, ServiceStopped, ServiceKilled };

// gtest uses this to name the parameter in failure messages.
void PrintTo(Restart r, std::ostream* os) {
  *os << (r == Restart::Kannel           ? "Kannel restarts"
          : r == Restart::ServiceStopped ? "service stopped and started"
                                         : "service killed and started");
}

class KannelRestartTest : public KannelForwardTest,
                          public ::testing::WithParamInterface<Restart> {};

TEST_P(KannelRestartTest, EveryMessageOfABatchArrivesExactlyOnce) {
  // A fixed port lets Kannel's reports reach the restarted service. A short uncertain wait makes
  // unanswered requests retry within the test.
  const std::vector<std::string> args = {"--port", std::to_string(FreePort()),
                                         "--kannel-uncertain-wait", "15"};
  StartService(args);
  CreateAndConfirm();
  constexpr int kMessages = 1200;
  // 1200 messages are sent in three requests of 400.
  for (int first = 0; first < kMessages; first += 400) {
    std::vector<json> batch;
    for (int i = first; i < first + 400; ++i) {
      // Four digits with zeros kept: i = 7 gives "10007", then "0007", so both recipient and text
      // are unique.
      const std::string n = std::to_string(10000 + i).substr(1);
      batch.push_back(Message("m" + n, "+491511234" + n, "Message " + n));
    }
    ASSERT_EQ(Send(batch).doc.value("ok", false), true);
  }
  // The restart comes after 300 messages have arrived, while the rest are still being handed on.
  ASSERT_TRUE(WaitFor([&] { return kannel_.Messages().size() >= 300; }, 60));
  switch (GetParam()) {
  case Restart::Kannel:
    kannel_.Stop();
    // During the pause the service finds no Kannel, so its requests fail and must be tried again.
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the service finds no Kannel
    kannel_.Start();
    break;
  case Restart::ServiceStopped:
    service_->Stop();
    StartService(args);
    break;
  case Restart::ServiceKilled:
    service_->Kill();
    StartService(args);
    break;
  }
  const bool all = WaitFor([&] { return kannel_.Messages().size() >= kMessages; }, 90);
  std::this_thread::sleep_for(std::chrono::seconds(1)); // time for a copy too many to show
  std::map<std::string, int> seen;
  for (const Received& r : kannel_.Messages())
    ++seen[r.text];
  EXPECT_TRUE(all) << seen.size() << " messages arrived";
  // Counting by text catches both lost messages and duplicates.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kMessages));
  for (const auto& [text, count] : seen)
    EXPECT_EQ(count, 1) << text;
  // Every message must end up settled in the outbox, including any whose answer the restart lost.
  EXPECT_TRUE(WaitFor([&] { return OutboxPrintout().size() == kMessages; }, 30))
      << OutboxPrintout().size() << " messages in the outbox";
}

INSTANTIATE_TEST_SUITE_P(, KannelRestartTest,
                         ::testing::Values(Restart::Kannel, Restart::ServiceStopped,
                                           Restart::ServiceKilled),
                         [](const ::testing::TestParamInfo<Restart>& info) {
                           // A test-name suffix for each restart kind; the final return covers
                           // ServiceKilled.
                           switch (info.param) {
                           case Restart::Kannel: return "KannelRestarts";
                           case Restart::ServiceStopped: return "ServiceStopped";
                           case Restart::ServiceKilled: break;
                           }
                           return "ServiceKilled";
                         });

} // namespace
