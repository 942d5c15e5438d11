// Message states and cancelling: what the service reads from its records,
// and the real service answering messageStates and cancelMessages.
#include "GatewaydFixture.h"

#include "gatewayd/MessageStates.h"
#include "gatewayd/TimeText.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using gatewayd::ForwardState;
using gatewayd::ForwardStatus;
using gatewayd::MessageRecord;
using gatewayd_test::GatewaydTest;
using gatewayd_test::HttpReply;
using gatewayd_test::kNumber;
using gatewayd_test::Message;
using gatewayd_test::Post;
using gatewayd_test::UtcNow;
using gatewayd_test::WaitFor;
using nlohmann::json;
using sendora_test::ReadFile;

// ------------------------------------------------- states from the records

TEST(StateOfMessage, ComesFromTheOutboxOrKannelsAnswersAndReports) {
  const int64_t now = 1000;
  // The expected states show the roles of the positions: the third is the time received, the
  // fourth the due time, the fifth the time written to the outbox, the sixth the time cancelled,
  // and the last Kannel's part. Here the due time 2000 is after now = 1000.
  const MessageRecord pending{1, 1, 100, 2000, 0, 0, std::nullopt};
  // Kannel's part is built as state, report, 400, detail, 200. In the cases below, 400 is the time
  // the report came and 200 the time the request to Kannel started. Received and due are both 100.
  const auto forwarded = [](ForwardState state, std::string report, std::string detail,
                            int64_t deliveredAt = 300) {
    return MessageRecord{1,
                         1,
                         100,
                         100,
                         deliveredAt,
                         0,
                         ForwardStatus{state, std::move(report), 400, std::move(detail), 200}};
  };
  struct Case {
    const char* what;
    std::optional<MessageRecord> record;
    gatewayd::MessageState expected;
  };
  // The cases trace how each state is chosen. Due at 500, not after now, with no outbox time gives
  // "accepted" at 500. An outbox time with no Kannel gives "delivered" at 300. A cancel time beats
  // a future due date. Waiting, Sending and Sent without a report take the times 100, 200 and 300.
  // A "failed" report with stat:EXPIRED becomes "expired". An SMSC rejection prefixes the report
  // to the detail, and a Kannel refusal drops "HTTP 400 " in favour of "refused by Kannel: ".
  const Case cases[] = {
      {"no such message", std::nullopt, {"unknown", 0, 0, ""}},
      {"held until its time", pending, {"scheduled", 100, 2000, ""}},
      {"due, not handed on",
       MessageRecord{1, 1, 100, 500, 0, 0, std::nullopt},
       {"accepted", 500, 0, ""}},
      {"in the outbox, no Kannel",
       MessageRecord{1, 1, 100, 100, 300, 0, std::nullopt},
       {"delivered", 300, 0, "written to the outbox"}},
      {"cancelled",
       MessageRecord{1, 1, 100, 2000, 0, 700, std::nullopt},
       {"cancelled", 700, 0, ""}},
      {"Kannel did not take it yet",
       forwarded(ForwardState::Waiting, "", "", 0),
       {"accepted", 100, 0, ""}},
      {"request to Kannel under way",
       forwarded(ForwardState::Sending, "", "", 0),
       {"sending", 200, 0, ""}},
      {"Kannel took it, no report", forwarded(ForwardState::Sent, "", ""), {"sending", 300, 0, ""}},
      {"intermediate report",
       forwarded(ForwardState::Sent, "accepted by SMSC", ""),
       {"sending", 400, 0, "accepted by SMSC"}},
      {"delivered", forwarded(ForwardState::Sent, "delivered", ""), {"delivered", 400, 0, ""}},
      {"failed",
       forwarded(ForwardState::Sent, "failed", "id:7 stat:UNDELIV err:001"),
       {"failed", 400, 0, "id:7 stat:UNDELIV err:001"}},
      {"validity ran out",
       forwarded(ForwardState::Sent, "failed", "id:7 stat:EXPIRED err:000"),
       {"expired", 400, 0, "id:7 stat:EXPIRED err:000"}},
      {"SMSC rejected it",
       forwarded(ForwardState::Sent, "rejected by SMSC", "NACK/no SMSC"),
       {"refused", 400, 0, "rejected by SMSC: NACK/no SMSC"}},
      {"Kannel refused it",
       forwarded(ForwardState::Refused, "",
                 "HTTP 400 Number(s) has/have been denied by white- and/or black-lists."),
       {"refused", 300, 0,
        "refused by Kannel: Number(s) has/have been denied by white- and/or black-lists."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fields are compared one by one, so a failure names the field and SCOPED_TRACE names the
    // case.
    const gatewayd::MessageState s = gatewayd::StateOfMessage(c.record, now);
    EXPECT_EQ(s.state, c.expected.state);
    EXPECT_EQ(s.at, c.expected.at);
    EXPECT_EQ(s.due, c.expected.due);
    EXPECT_EQ(s.reason, c.expected.reason);
  }
}

TEST(StateOfMessage, ReasonIsCutBetweenCharacters) {
  // The three-byte euro sign begins right after the 255 x's. The expected reason keeps only the
  // x's, so the cut falls before the character, not inside it.
  std::string text(255, 'x');
  text += "\u20ac and more";
  const MessageRecord r{
      1, 1, 100, 100, 300, 0, ForwardStatus{ForwardState::Sent, "failed", 400, text, 200}};
  EXPECT_EQ(gatewayd::StateOfMessage(r, 1000).reason, std::string(255, 'x'));
}

// ------------------------------------------------------- the real service

class MessageStatesTest : public GatewaydTest {
protected:
  json KeysDoc(const std::string& op, const std::vector<std::string>& keys,
               const std::string& code) const {
    // Doc comes from the fixture and carries the installation code. Only the key list is added
    // here.
    json doc = Doc(op, code);
    doc["keys"] = keys;
    return doc;
  }

  HttpReply States(const std::vector<std::string>& keys) {
    return Post(at_, "messageStates", KeysDoc("messageStates", keys, code_));
  }

  HttpReply Cancel(const std::vector<std::string>& keys) {
    return Post(at_, "cancelMessages", KeysDoc("cancelMessages", keys, code_));
  }

  json StateOf(const std::string& key) {
    const HttpReply r = States({key});
    // If the request is refused, the whole reply is returned instead of a state, so the failing
    // check shows the error.
    return r.doc.value("ok", false) ? r.doc["states"][0] : r.doc;
  }

  // A second account that sends a message under the key.
  void OtherAccountSends(const std::string& key) {
    // The second account is created and confirmed over HTTP like the first. Its code is taken from
    // the newest mail after the count rose by one.
    json client = Client("", "bert@example.org");
    client["accountID"] = "4712";
    const auto call = [&](const std::string& op) {
      return Post(at_, op, json{{"protocol", 1}, {"op", op}, {"client", client}});
    };
    // The mail count is taken before createAccount, so the wait below is for this account's own
    // code mail.
    const std::size_t before = gatewayd_test::MailsIn(dir_ / "mail").size();
    ASSERT_EQ(call("createAccount").doc.value("ok", false), true);
    const auto mails = gatewayd_test::WaitForMails(dir_ / "mail", before + 1);
    ASSERT_GT(mails.size(), before);
    client["installCode"] = gatewayd_test::CodeInMail(mails.back());
    ASSERT_EQ(call("confirmAccount").doc.value("ok", false), true);
    json send = {{"protocol", 1}, {"op", "send"}, {"client", client}};
    // The message is sent under the caller's key. The first account must later see that key as
    // unknown, because keys belong to an account.
    send["messages"] = std::vector<json>{Message(key, "+4915112345670", "Bert's")};
    ASSERT_EQ(Post(at_, "send", send).doc["results"][0].value("accepted", false), true);
  }

  std::string PrintedOutbox() const {
    // This runs the service binary a second time, only to print the outbox recorded in the same
    // database.
    return sendora_test::RunProcess(
               {gatewayd_test::ServiceBinary(), "--print-outbox", "--db", dir_ / "gateway.db"})
        .out;
  }
};

TEST_F(MessageStatesTest, EachKeyGetsTheStateOfItsMessage) {
  Start({"--credit", "100"});
  CreateAndConfirm();
  const int64_t due = UtcNow() + 3600;
  // "later" and "withdrawn" are due in an hour, so they are still held. "now" goes out straight
  // away.
  const HttpReply sent =
      SendBatch({Message("now", kNumber, "Now"),
                 Message("later", kNumber, "Later", gatewayd::FormatDateTime(due)),
                 Message("withdrawn", kNumber, "Withdrawn", gatewayd::FormatDateTime(due))});
  ASSERT_EQ(sent.doc.value("ok", false), true) << sent.body;
  OtherAccountSends("theirs");
  // "withdrawn" is cancelled before the query, so the table expects it as cancelled with no due
  // date.
  ASSERT_EQ(Cancel({"withdrawn"}).doc["results"][0].value("outcome", ""), "cancelled");

  struct Case {
    const char* key;
    const char* state;
    const char* reason;
    bool due;
  };
  // Only a scheduled message carries "due". "theirs" exists, but under the other account, so it is
  // reported like a key that never existed.
  const Case cases[] = {{"now", "delivered", "written to the outbox", false},
                        {"later", "scheduled", "", true},
                        {"nosuchkey", "unknown", "", false},
                        {"theirs", "unknown", "", false},
                        {"withdrawn", "cancelled", "", false}};
  std::vector<std::string> keys;
  for (const Case& c : cases)
    keys.push_back(c.key);
  const HttpReply r = States(keys);
  ASSERT_EQ(r.doc.value("ok", false), true) << r.body;
  ASSERT_EQ(r.doc["states"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const json& s = r.doc["states"][i];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(s.value("key", ""), c.key);
    EXPECT_EQ(s.value("state", ""), c.state);
    EXPECT_EQ(s.value("reason", "?"), c.reason);
    EXPECT_EQ(s.contains("due"), c.due);
    if (c.due) {
      EXPECT_EQ(s.value("due", ""), gatewayd::FormatDateTime(due));
    }
    // A missing "at" reads as "?". Unknown keys must give an empty time, and every other key a
    // time within a minute of now.
    const std::string at = s.value("at", "?");
    if (std::string(c.state) == "unknown")
      EXPECT_EQ(at, "");
    else
      EXPECT_LE(std::abs(*gatewayd::ParseDateTime(at) - UtcNow()), 60) << at;
  }
  const std::string log = ReadFile(dir_ / "requests.log");
  // The log counts the keys asked for and the two unknown ones, "nosuchkey" and "theirs".
  EXPECT_NE(log.find(" messageStates account=4711 result=ok keys=5 unknown=2\n"), std::string::npos)
      << log;
}

// A withdrawn reminder never goes out, its credit comes back once, and
// asking again is harmless; what went out already is too late.
TEST_F(MessageStatesTest, CancelledMessageNeverReachesTheOutboxAndIsRefundedOnce) {
  Start({"--credit", "100"});
  CreateAndConfirm();
  // Due two seconds ahead, this is late enough to cancel in time and soon enough to check
  // afterwards that it never went out.
  const int64_t due = UtcNow() + 2;
  std::string twoParts(200, 'a');
  const HttpReply sent =
      SendBatch({Message("now", kNumber, "Now"),
                 Message("soon", kNumber, twoParts, gatewayd::FormatDateTime(due))});
  // 200 characters take two parts, so the credit drops from 100 by 1 + 2 = 97.
  ASSERT_EQ(sent.doc.value("credit", 0), 97) << sent.body;

  const HttpReply first = Cancel({"soon", "now", "nosuchkey"});
  ASSERT_EQ(first.doc.value("ok", false), true) << first.body;
  // Outcomes come back in request order. A message already delivered is "tooLate" and reports its
  // state. Refunding the two parts of "soon" brings the credit back to 99.
  EXPECT_EQ(first.doc["results"], json::parse(R"([{"key":"soon","outcome":"cancelled"},
                            {"key":"now","outcome":"tooLate","state":"delivered"},
                            {"key":"nosuchkey","outcome":"unknown"}])"));
  EXPECT_EQ(first.doc.value("credit", 0), 99);
  // A second cancel still reports "cancelled" but refunds nothing.
  const HttpReply again = Cancel({"soon"});
  EXPECT_EQ(again.doc["results"][0].value("outcome", ""), "cancelled");
  EXPECT_EQ(again.doc.value("credit", 0), 99) << "no second refund";
  EXPECT_EQ(Call("verifyAccount", code_).doc["status"].value("credit", 0), 99);

  // The test sleeps until a second past the due time, when the message would have been written had
  // it not been cancelled. A duration already past is not waited for.
  std::this_thread::sleep_for(std::chrono::seconds(due + 1 - UtcNow()));
  EXPECT_FALSE(InOutbox(twoParts));
  EXPECT_EQ(StateOf("soon").value("state", ""), "cancelled");
  const std::string log = ReadFile(dir_ / "requests.log");
  EXPECT_NE(log.find(" cancelMessages account=4711 result=ok cancelled=1 tooLate=1 unknown=1 "
                     "refunded=2\n"),
            std::string::npos)
      << log;
  const std::string printed = PrintedOutbox();
  // The printed outbox still lists the cancelled message, with its part count and the due time it
  // had.
  EXPECT_NE(
      printed.find("(2 parts)  [cancelled, was due " + gatewayd::FormatDateTime(due) + "]  aaa"),
      std::string::npos)
      << printed;
}

TEST_F(MessageStatesTest, KeysAndCredentialsAreCheckedAsForSend) {
  Start();
  CreateAndConfirm();
  ASSERT_EQ(SendBatch({Message("k", kNumber, "Hi")}).doc.value("ok", false), true);
  // 501 copies of the key "k" is one more than allowed. The last case shows that 500 keys of 128
  // characters are still accepted.
  const std::vector<std::string> tooMany(501, "k");
  struct Case {
    const char* what;
    json keys;
    std::string code;
    int refusal;
  };
  // Every problem with the keys is refused with 2061, and a wrong code with 2012. The accepted
  // case has no "code" field, which reads as 0.
  const Case cases[] = {
      {"501 keys", tooMany, code_, 2061},
      {"no keys", json::array(), code_, 2061},
      {"keys missing", nullptr, code_, 2061},
      {"empty key", std::vector<std::string>{"k", ""}, code_, 2061},
      {"key of 129 characters", std::vector<std::string>{std::string(129, 'k')}, code_, 2061},
      {"control character", std::vector<std::string>{"k\n"}, code_, 2061},
      {"key not a string", json::array({"k", 5}), code_, 2061},
      {"wrong installation code", std::vector<std::string>{"k"}, "AAAA-BBBB", 2012},
      {"500 keys of 128 characters", std::vector<std::string>(500, std::string(128, 'k')), code_,
       0},
  };
  // Both operations go through the same table, so both check keys and credentials the same way.
  for (const char* op : {"messageStates", "cancelMessages"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op) + ": " + c.what);
      json doc = Doc(op, c.code);
      // A null keys value stands for the case where the field is left out entirely.
      if (!c.keys.is_null())
        doc["keys"] = c.keys;
      const HttpReply r = Post(at_, op, doc);
      EXPECT_EQ(r.doc.value("code", 0), c.refusal) << r.body;
    }
  // None of these requests may change the sent message. Even the accepted cancel names other keys,
  // so "k" stays delivered.
  EXPECT_EQ(StateOf("k").value("state", ""), "delivered");
}

} // namespace
