// The real sendora-gatewayd over real HTTP on loopback: accounts, sending,
// credit, duplicates, scheduled delivery, refusals of hostile requests,
// HTTPS and mailing the installation code through SMTP.
#include "GatewaydFixture.h"
#include "SendTimeCases.h"

#include "gatewayd/TimeText.h"
#include "text/Letters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

namespace {

using gatewayd_test::CGatewaydProcess;
using gatewayd_test::CodeInMail;
using gatewayd_test::Endpoint;
using gatewayd_test::HttpReply;
using gatewayd_test::MailsIn;
using gatewayd_test::Message;
using gatewayd_test::Post;
using gatewayd_test::WaitFor;
using gatewayd_test::WaitForMails;
using nlohmann::json;
using sendora_test::ReadFile;
using sendora_test::RunProcess;
using sendora_test::TempDir;

using gatewayd_test::GatewaydTest;
using gatewayd_test::kAccount;
using gatewayd_test::kEmail;
using gatewayd_test::kNumber;
using gatewayd_test::UtcNow;

TEST_F(GatewaydTest, AccountIsCreatedConfirmedAndVerified) {
  Start({"--credit", "1000"});
  // The whole reply must be exactly {protocol: 1, ok: true}, with no further fields.
  ASSERT_EQ(Call("createAccount").doc, json({{"protocol", 1}, {"ok", true}}));
  const auto mails = WaitForMails(dir_ / "mail", 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("To: <anna@example.org>\r\n"), std::string::npos);
  const std::string code = CodeInMail(mails[0]);
  // Four characters from A–Z and 2–9 on each side of a hyphen; 0 and 1 never occur.
  ASSERT_TRUE(std::regex_match(code, std::regex("[A-Z2-9]{4}-[A-Z2-9]{4}"))) << code;

  // Before confirmation the right code gets 2017, distinct from the 2012 that any wrong
  // credentials get.
  EXPECT_EQ(Call("verifyAccount", code).doc.value("code", 0), 2017); // not confirmed yet
  const HttpReply wrong = Call("confirmAccount", "AAAA-BBBB");
  EXPECT_EQ(wrong.doc.value("code", 0), 2013);
  EXPECT_EQ(wrong.doc.value("text", ""), "2013 Installation code is wrong");
  EXPECT_EQ(Call("confirmAccount", code).doc.value("ok", false), true);

  const HttpReply verified = Call("verifyAccount", code);
  ASSERT_EQ(verified.doc.value("ok", false), true) << verified.body;
  const int64_t now = UtcNow();
  const std::string start = gatewayd::FormatDate(now);
  // The period ends one second before the start of the same day a year later. The start of today
  // plus one year, minus 1 s, is the last second of the day before the anniversary.
  const std::string end =
      gatewayd::FormatDate(gatewayd::AddYears(gatewayd::StartOfDay(now), 1) - 1);
  // 500 is the daily limit reported when no --daily-limit is given; credit is the 1000 from the
  // command line.
  EXPECT_EQ(
      verified.doc["status"],
      json(
          {{"period", start + " - " + end}, {"limit", 500}, {"remaining", 500}, {"credit", 1000}}));
}

TEST_F(GatewaydTest, VerifyRefusesWrongCredentials) {
  Start();
  CreateAndConfirm();
  struct Case {
    const char* what;
    std::string accountId, email, code;
  };
  // Each case differs from valid credentials in one field only, and all four get the same 2012, so
  // the answer does not show which field was wrong.
  const Case cases[] = {{"unknown account", "9999", kEmail, code_},
                        {"other e-mail", kAccount, "eve@example.org", code_},
                        {"wrong code", kAccount, kEmail, "AAAA-BBBB"},
                        {"no code", kAccount, kEmail, ""}};
  for (const Case& c : cases) {
    json doc = Doc("verifyAccount");
    doc["client"]["accountID"] = c.accountId;
    doc["client"]["email"] = c.email;
    doc["client"]["installCode"] = c.code;
    EXPECT_EQ(Post(at_, "verifyAccount", doc).doc.value("code", 0), 2012) << c.what;
  }
  // Case and blanks of a typed code don't matter.
  const std::string typed = " " + Text::LowerAZ(code_) + " ";
  EXPECT_EQ(Call("verifyAccount", typed).doc.value("ok", false), true);
}

TEST_F(GatewaydTest, InstallationCodeNeverReachesTheLog) {
  Start();
  CreateAndConfirm();
  // A wrong confirmation is made so that a 2013 result shows up in the log as well.
  Call("confirmAccount", "AAAA-BBBB");
  Call("verifyAccount", code_);
  const std::string log = ReadFile(dir_ / "requests.log");
  // The log names op, account and result of each request, but the code must appear neither there
  // nor anywhere in the raw database file.
  EXPECT_EQ(log.find(code_), std::string::npos);
  EXPECT_NE(log.find(" createAccount account=4711 result=ok\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" confirmAccount account=4711 result=2013\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" verifyAccount account=4711 result=ok\n"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(dir_ / "gateway.db").find(code_), std::string::npos);
}

// Installation codes cannot be guessed: after ten wrong ones within an
// hour no code from that address is checked until the hour has passed,
// and the refusal is that of a wrong code. The owner's right code from
// another address still works. The lock outlives a restart.
TEST_F(GatewaydTest, TenWrongCodesLockTheGuessingAddressForAnHour) {
  Start();
  CreateAndConfirm();
  const auto stranger = [&](const std::string& op, const std::string& code) {
    Endpoint from = at_;
    from.source = "127.0.0.2";
    json doc = Doc(op, code);
    if (op == "send")
      doc["messages"] = std::vector<json>{Message("k", kNumber, "x")};
    return Post(from, op, doc).doc.value("code", 0);
  };
  for (int i = 0; i < 9; ++i)
    ASSERT_EQ(stranger("verifyAccount", "WRONG-" + std::to_string(i)), 2012);
  // value("code", 0) is 0 on a success reply, which has no code; after nine failures the right
  // code still verifies.
  ASSERT_EQ(stranger("verifyAccount", code_), 0); // nine: not yet
  // The tenth failure is a confirmation, so wrong codes to verify and confirm count toward the
  // same ten.
  EXPECT_EQ(stranger("confirmAccount", "WRONG-9"), 2013);
  // From now on even the right code gets the ordinary wrong-code answer of each op: 2012 for
  // verify and send, 2013 for confirm.
  EXPECT_EQ(stranger("verifyAccount", code_), 2012);
  EXPECT_EQ(stranger("confirmAccount", code_), 2013);
  EXPECT_EQ(stranger("send", code_), 2012);
  // The refused send delivered nothing.
  EXPECT_TRUE(Outbox().empty());
  const std::string log = ReadFile(dir_ / "requests.log");
  EXPECT_NE(log.find(" verifyAccount account=4711 result=2012 locked\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(code_), std::string::npos);
  EXPECT_EQ(Call("verifyAccount", code_).doc.value("ok", false), true); // the owner

  service_.reset();
  // Each new service reuses the folder and database. An offset of 3500 s is still within the hour
  // of 3600 s; 3700 s is past it, and the code is checked again.
  Start({"--now-offset", "3500"});
  EXPECT_EQ(stranger("verifyAccount", code_), 2012);
  service_.reset();
  Start({"--now-offset", "3700"});
  EXPECT_EQ(stranger("verifyAccount", code_), 0);
}

// createAccount for a confirmed account answers alike whatever address it
// names; only at the account's own address does its holder get a new code,
// which replaces the old one when it is confirmed.
TEST_F(GatewaydTest, RecreatingAConfirmedAccountTakesEffectWhenConfirmed) {
  Start();
  CreateAndConfirm();
  json doc = Doc("createAccount");
  doc["client"]["email"] = "eve@example.org";
  // A request naming another address gets the same reply as one from the owner.
  EXPECT_EQ(Post(at_, "createAccount", doc).doc, json({{"protocol", 1}, {"ok", true}}));
  ASSERT_EQ(Call("createAccount").doc.value("ok", false), true);
  const auto mails = WaitForMails(dir_ / "mail", 2);
  // Only two mails exist: the first from CreateAndConfirm and the one just asked for at Anna's
  // address. The request for eve produced none.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails.back().find("To: <anna@example.org>\r\n"), std::string::npos);
  const std::string newCode = CodeInMail(mails.back());
  // Until the new code is confirmed, the old one stays valid and the new one is refused.
  EXPECT_EQ(Call("verifyAccount", code_).doc.value("ok", false), true);
  EXPECT_EQ(Call("verifyAccount", newCode).doc.value("code", 0), 2012);
  ASSERT_EQ(Call("confirmAccount", newCode).doc.value("ok", false), true);
  // Confirming swaps them: the old code is refused and the new one verifies.
  EXPECT_EQ(Call("verifyAccount", code_).doc.value("code", 0), 2012);
  EXPECT_EQ(Call("verifyAccount", newCode).doc.value("ok", false), true);
  EXPECT_EQ(MailsIn(dir_ / "mail").size(), 2u);
}

// Whatever a client sends, the operator's terminal sees no raw control code.
TEST_F(GatewaydTest, PrintedOutboxShowsControlCharactersEscaped) {
  Start();
  CreateAndConfirm();
  // The text holds an ESC screen-clear sequence and a BEL.
  ASSERT_EQ(SendBatch({Message("esc", kNumber, "a\x1b[2Jb\x07")}).doc["results"][0]["accepted"],
            true);
  const sendora_test::RunResult shown =
      RunProcess({gatewayd_test::ServiceBinary(), "--print-outbox", "--db", dir_ / "gateway.db"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The control bytes are printed as \x escapes with uppercase hex, and no raw ESC byte remains in
  // the output.
  EXPECT_NE(shown.out.find("a\\x1B[2Jb\\x07\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
}

TEST_F(GatewaydTest, BatchWithABadNumberDeliversTheOthers) {
  Start({"--credit", "1000"});
  CreateAndConfirm();
  // 161 characters, which come back as two parts.
  const std::string twoParts(161, 'b');
  const HttpReply r =
      SendBatch({Message("k1", kNumber, "Hello \u20ac"), Message("k2", "+491", "to a bad number"),
                 Message("k3", "+80012345678", "to a freephone number"),
                 Message("k4", "+61400123456", twoParts)});
  ASSERT_EQ(r.doc.value("ok", false), true) << r.body;
  const json& results = r.doc["results"];
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["accepted"], true);
  EXPECT_EQ(results[0]["parts"], 1);
  EXPECT_EQ(results[1], json({{"key", "k2"},
                              {"accepted", false},
                              {"code", 2040},
                              {"text", "2040 Bad destination number"}}));
  EXPECT_EQ(results[2]["code"], 2041);
  EXPECT_EQ(results[3]["parts"], 2);
  // Only the accepted messages are charged: k1 takes one part and k4 two, so 1000 − 3; the refused
  // k2 and k3 cost nothing.
  EXPECT_EQ(r.doc["credit"], 1000 - 3);

  const auto outbox = Outbox();
  // The outbox holds only the two accepted messages, in batch order.
  ASSERT_EQ(outbox.size(), 2u);
  EXPECT_EQ(outbox[0]["to"], kNumber);
  EXPECT_EQ(outbox[0]["text"], "Hello \u20ac");
  EXPECT_EQ(outbox[0]["id"], results[0]["id"]);
  EXPECT_EQ(outbox[0]["account"], kAccount);
  EXPECT_EQ(outbox[1]["parts"], 2);

  // The database outbox, as --print-outbox shows it.
  const sendora_test::RunResult shown =
      RunProcess({gatewayd_test::ServiceBinary(), "--print-outbox", "--db", dir_ / "gateway.db"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::string& text = shown.out;
  EXPECT_NE(text.find("4711 -> +4915112345678  (1 part)  Hello \u20ac\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("4711 -> +61400123456  (2 parts)  " + twoParts + "\n"), std::string::npos);
  // The daily count is in messages, not parts: two accepted messages leave 498, though three parts
  // were charged.
  EXPECT_EQ(Call("verifyAccount", code_).doc["status"]["remaining"], 500 - 2);
}

TEST_F(GatewaydTest, MessageLevelRefusals) {
  Start({"--credit", "1000"});
  CreateAndConfirm();
  // 6 × 153 = 918 characters; sevenParts has 919. The longer one is still accepted, while 1001
  // characters are refused outright with 2030.
  const std::string sixParts(6 * 153, 'x');
  const std::string sevenParts(6 * 153 + 1, 'x');
  struct Case {
    json message;
    int code; // 0: accepted
  };
  // Send times are refused with 2042 for a wrong format, a day that does not exist (30 February)
  // or 400 days ahead. Numbers with blanks or letters are refused with 2040.
  const Case cases[] = {
      {Message("empty", kNumber, ""), 2031},
      {Message("six", kNumber, sixParts), 0},
      {Message("seven", kNumber, sevenParts), 0}, // cut to six
      {Message("untakeable", kNumber, std::string(1001, 'x')), 2030},
      {Message("badtime", kNumber, "x", "24.12.2026 18:00"), 2042},
      {Message("noday", kNumber, "x", "2026-02-30 10:00:00"), 2042},
      {Message("faraway", kNumber, "x", gatewayd::FormatDateTime(UtcNow() + 400 * 86400)), 2042},
      {Message("past", kNumber, "in the past", "2001-01-01 00:00:00"), 0},
      {Message("blanks", "+49 151 12345678", "x"), 2040},
      {Message("letters", "call me", "x"), 2040},
  };
  std::vector<json> batch;
  for (const Case& c : cases)
    batch.push_back(c.message);
  const HttpReply r = SendBatch(batch);
  ASSERT_EQ(r.doc.value("ok", false), true) << r.body;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& res = r.doc["results"][i];
    // Results come back in batch order, each echoing its message's key.
    EXPECT_EQ(res["key"], cases[i].message["key"]);
    if (cases[i].code == 0) {
      EXPECT_EQ(res["accepted"], true) << res;
    } else {
      EXPECT_EQ(res.value("code", 0), cases[i].code) << res;
    }
  }
  EXPECT_TRUE(InOutbox("in the past")); // a time that has passed: at once
}

// The service refuses exactly the send times the library refuses
// (SendTimeCases.h, held against the library too); the others are in the
// past and go at once.
TEST_F(GatewaydTest, SendTimesAgreeWithTheLibrary) {
  Start();
  CreateAndConfirm();
  std::vector<json> batch;
  for (const sendora_test::SendTimeCase& c : sendora_test::kSendTimeCases)
    batch.push_back(Message(c.name, kNumber, "x", c.text));
  const HttpReply r = SendBatch(batch);
  ASSERT_EQ(r.doc.value("ok", false), true) << r.body;
  for (std::size_t i = 0; i < std::size(sendora_test::kSendTimeCases); ++i) {
    const sendora_test::SendTimeCase& c = sendora_test::kSendTimeCases[i];
    const json& res = r.doc["results"][i];
    if (c.wellFormed)
      EXPECT_EQ(res["accepted"], true) << c.name << ": " << res;
    else
      EXPECT_EQ(res.value("code", 0), 2042) << c.name << ": " << res;
  }
}

TEST_F(GatewaydTest, BatchSizeIsOneTo500) {
  Start({"--credit", "1000"});
  CreateAndConfirm();
  std::vector<json> batch;
  for (int i = 0; i < 501; ++i)
    batch.push_back(Message("k" + std::to_string(i), kNumber, "m" + std::to_string(i)));
  // 501 messages are refused as a whole, with HTTP 200 and code 2061, and nothing is delivered.
  const HttpReply tooMany = SendBatch(batch);
  EXPECT_EQ(tooMany.status, 200);
  EXPECT_EQ(tooMany.doc.value("code", 0), 2061) << tooMany.body;
  EXPECT_TRUE(Outbox().empty());

  // Without the last one, 500 one-part messages are accepted, and credit falls from 1000 to 500.
  batch.erase(batch.end() - 1);
  const HttpReply full = SendBatch(batch);
  ASSERT_EQ(full.doc.value("ok", false), true);
  EXPECT_EQ(full.doc["results"].size(), 500u);
  EXPECT_EQ(full.doc["credit"], 500);
  EXPECT_EQ(Outbox().size(), 500u);

  // An empty batch is refused too, so a batch holds 1 to 500 messages.
  EXPECT_EQ(SendBatch({}).doc.value("code", 0), 2061);
}

TEST_F(GatewaydTest, ExhaustedCreditEndsTheBatch) {
  Start({"--credit", "3"});
  CreateAndConfirm();
  // With credit 3, a takes 1 part and leaves 2, and b takes 2 and leaves 0. c needs 3 parts and
  // gets 2016.
  const HttpReply r = SendBatch({Message("a", kNumber, "one part"),
                                 Message("b", kNumber, std::string(200, 'x')), // 2 parts
                                 Message("c", kNumber, std::string(400, 'x')), // 3 parts: too many
                                 Message("d", kNumber, "would fit, but the batch has ended")});
  ASSERT_EQ(r.doc.value("ok", false), true);
  EXPECT_EQ(r.doc["results"][0]["accepted"], true);
  EXPECT_EQ(r.doc["results"][1]["accepted"], true);
  EXPECT_EQ(r.doc["results"][2]["code"], 2016);
  // After the first refusal for credit, the later messages of the batch are refused with 2016 too.
  EXPECT_EQ(r.doc["results"][3]["code"], 2016);
  EXPECT_EQ(r.doc["credit"], 0);
  EXPECT_EQ(Outbox().size(), 2u);
  EXPECT_EQ(Call("verifyAccount", code_).doc["status"]["credit"], 0);
  // A later batch with credit 0 is refused message by message with 2016.
  EXPECT_EQ(SendBatch({Message("e", kNumber, "x")}).doc["results"][0]["code"], 2016);
}

TEST_F(GatewaydTest, DailyLimitEndsTheBatch) {
  Start({"--daily-limit", "2"});
  CreateAndConfirm();
  const HttpReply r = SendBatch(
      {Message("a", kNumber, "1"), Message("b", kNumber, "2"), Message("c", kNumber, "3")});
  // a and b use up the limit of 2; c gets 2016 with a text naming the limit.
  EXPECT_EQ(r.doc["results"][2]["code"], 2016);
  EXPECT_EQ(r.doc["results"][2]["text"], "2016 No credit left: daily limit of 2 messages reached");
  EXPECT_EQ(Call("verifyAccount", code_).doc["status"]["remaining"], 0);
}

// The same key again is the same send again (a retry after a lost reply):
// answered as delivered, with the id of the message it repeats, and
// neither delivered nor charged a second time.
TEST_F(GatewaydTest, DuplicateKeyIsDeliveredOnce) {
  Start({"--credit", "1000"});
  CreateAndConfirm();
  const HttpReply first = SendBatch({Message("same", kNumber, "only once")});
  ASSERT_EQ(first.doc["results"][0]["accepted"], true) << first.body;
  const HttpReply again = SendBatch({Message("same", kNumber, "only once")});
  const json& result = again.doc["results"][0];
  EXPECT_EQ(result["accepted"], true) << again.body;
  EXPECT_EQ(result["repeated"], true) << again.body;
  EXPECT_EQ(result["id"], first.doc["results"][0]["id"]);
  // Only the first send was charged: 1000 − 1.
  EXPECT_EQ(again.doc["credit"], 999);
  EXPECT_EQ(Outbox().size(), 1u);
}

// The key only guards against a batch sent again soon after a failure: the
// same message sent deliberately later goes out again.
TEST_F(GatewaydTest, SameMessageAfterTheDuplicateWindowIsDeliveredAgain) {
  Start({"--duplicate-window", "600"});
  CreateAndConfirm();
  ASSERT_EQ(SendBatch({Message("same", kNumber, "call me")}).doc["results"][0]["accepted"], true);
  service_.reset();
  // The offset of 601 s is one second beyond the window of 600 s, so the same key counts as a new
  // message.
  Start({"--duplicate-window", "600", "--now-offset", "601"});
  EXPECT_EQ(SendBatch({Message("same", kNumber, "call me")}).doc["results"][0]["accepted"], true);
  EXPECT_EQ(Outbox().size(), 2u);
}

TEST_F(GatewaydTest, ScheduledMessageWaitsForItsTime) {
  Start();
  CreateAndConfirm();
  // 5 × 3600 + 1800 = 19800 s.
  const int64_t utcOffset = 5 * 3600 + 1800; // the client's clock is UTC+05:30
  const int64_t due = UtcNow() + 2;
  // The send time is written in the client's local clock. For due 12:00:00 UTC the text is
  // 17:30:00, and the service subtracts utcOffset to get back to due.
  const std::string localTime = gatewayd::FormatDateTime(due + utcOffset);
  const HttpReply r = SendBatch(
      {Message("later", kNumber, "reminder", localTime), Message("now", kNumber, "right away")},
      utcOffset);
  ASSERT_EQ(r.doc["results"][0]["accepted"], true) << r.body;
  // The unscheduled message in the same batch goes out at once, while the scheduled one does not.
  EXPECT_TRUE(InOutbox("right away"));
  EXPECT_FALSE(InOutbox("reminder"));

  // Polls every 50 ms for up to 10 s, well beyond the 2 s the message waits.
  ASSERT_TRUE(WaitFor([&] { return InOutbox("reminder"); }));
  EXPECT_GE(UtcNow(), due);
  for (const json& line : Outbox()) {
    if (line["text"] == "reminder") {
      // The fixed-width "YYYY-MM-DD hh:mm:ss" text orders like the times it shows, so a string
      // comparison checks that delivery was not early.
      EXPECT_GE(line["deliveredAt"].get<std::string>(), gatewayd::FormatDateTime(due));
    }
  }
}

TEST_F(GatewaydTest, ScheduledMessageSurvivesARestart) {
  Start();
  CreateAndConfirm();
  // No utcOffset is sent, so it is 0 and the send time is taken as UTC.
  const int64_t due = UtcNow() + 2;
  ASSERT_EQ(SendBatch({Message("later", kNumber, "after restart", gatewayd::FormatDateTime(due))})
                .doc["results"][0]["accepted"],
            true);
  service_.reset();
  Start();
  ASSERT_TRUE(WaitFor([&] { return InOutbox("after restart"); }));
  // After the restart the message is delivered exactly once.
  EXPECT_EQ(Outbox().size(), 1u);
}

TEST_F(GatewaydTest, AccountExpiresAfterItsPeriod) {
  Start();
  CreateAndConfirm();
  service_.reset();
  // 367 days is beyond a one-year period, whether the year has 365 or 366 days.
  Start({"--now-offset", std::to_string(367 * 86400)});
  EXPECT_EQ(Call("verifyAccount", code_).doc.value("code", 0), 2015);
  // An expired account has the whole send request refused with 2015, not each message.
  EXPECT_EQ(SendBatch({Message("x", kNumber, "x")}).doc.value("code", 0), 2015);
}

TEST_F(GatewaydTest, ClosedServiceAnswers2062) {
  Start({"--closed"});
  // Each op is tried without a code; closing is answered before any credentials are checked.
  for (const char* op : {"createAccount", "confirmAccount", "verifyAccount", "send"}) {
    const HttpReply r = Call(op);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.doc.value("code", 0), 2062) << op;
    EXPECT_EQ(r.doc.value("text", "").rfind("2062 ", 0), 0u);
  }
  // A closed service mails no codes.
  EXPECT_TRUE(MailsIn(dir_ / "mail").empty());
}

// Nested(3) is "[[[]]]": depth brackets opened and then closed, 2 × depth characters.
std::string Nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(GatewaydTest, HostileRequestsAreRefusedAndServiceGoesOn) {
  Start();
  CreateAndConfirm();
  json wrongTypes = Doc("send", code_);
  wrongTypes["messages"] = {{{"key", "k"}, {"to", 4915112345678}, {"text", "x"}}};
  json textNotString = Doc("send", code_);
  textNotString["messages"] = {{{"key", "k"}, {"to", kNumber}, {"text", {"x"}}}};
  json clientNotObject = Doc("verifyAccount");
  clientNotObject["client"] = "4711";
  json otherProtocol = Doc("verifyAccount", code_);
  otherProtocol["protocol"] = 2;
  json otherOp = Doc("send", code_);
  json deep = Doc("verifyAccount", code_);
  // 200 levels of arrays inside client.data, below an otherwise valid request.
  deep["client"]["data"] = json::parse(R"({"a":)" + Nested(200) + "}");

  struct Case {
    const char* what;
    std::string path, body;
    int status, code;
  };
  // Malformed JSON gets HTTP 400, a body over 4 MiB gets 413, an unknown path gets 404, and
  // well-formed JSON of the wrong shape gets 200. All carry a refusal code; only protocol 2 gets
  // 2062 rather than 2061.
  const Case cases[] = {
      {"garbage", "/api/v1/send", "\x01\xff garbage {", 400, 2061},
      {"empty body", "/api/v1/send", "", 400, 2061},
      {"truncated", "/api/v1/send", Doc("send", code_).dump().substr(0, 30), 400, 2061},
      {"huge", "/api/v1/send", std::string(4 * 1024 * 1024 + 1, ' '), 413, 2061},
      {"very deep", "/api/v1/send", Nested(100000), 200, 2061},
      {"deep inside", "/api/v1/verifyAccount", deep.dump(), 200, 2061},
      {"array", "/api/v1/send", "[1,2,3]", 200, 2061},
      {"number as to", "/api/v1/send", wrongTypes.dump(), 200, 2061},
      {"array as text", "/api/v1/send", textNotString.dump(), 200, 2061},
      {"client not object", "/api/v1/verifyAccount", clientNotObject.dump(), 200, 2061},
      {"protocol 2", "/api/v1/verifyAccount", otherProtocol.dump(), 200, 2062},
      {"op differs from path", "/api/v1/verifyAccount", otherOp.dump(), 200, 2061},
      {"unknown op", "/api/v1/deleteAccount", Doc("deleteAccount").dump(), 404, 2061},
      {"unknown path", "/admin", "{}", 404, 2061},
  };
  for (const Case& c : cases) {
    const HttpReply r = Post(at_, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.doc.value("ok", true), false) << c.what << ": " << r.body;
    EXPECT_EQ(r.doc.value("code", 0), c.code) << c.what;
    EXPECT_EQ(r.doc.value("text", "").rfind(std::to_string(c.code) + " ", 0), 0u) << c.what;
    // After every case the same process still answers an ordinary request.
    ExpectStillServing();
  }
}

TEST_F(GatewaydTest, ServesHttpsWithATestCertificate) {
  const std::string cert = dir_ / "cert.pem", key = dir_ / "key.pem";
  ASSERT_EQ(RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert})
                .status,
            0);
  Start({"--tls-cert", cert, "--tls-key", key, "--credit", "1000"});
  at_.https = true;
  at_.caFile = cert;
  CreateAndConfirm();
  EXPECT_EQ(Call("verifyAccount", code_).doc["status"]["credit"], 1000);

  // Plain HTTP to the TLS port gets no reply (status 0); source stays empty.
  Endpoint plain{at_.port, false, ""};
  EXPECT_EQ(Post(plain, "verifyAccount", Doc("verifyAccount", code_)).status, 0);
  // A CA file that does not exist makes verification fail, so there is no reply either.
  Endpoint untrusted{at_.port, true, "/nonexistent-ca.pem"};
  EXPECT_EQ(Post(untrusted, "verifyAccount", Doc("verifyAccount", code_)).status, 0);
  // Neither failed connection stopped the service.
  EXPECT_TRUE(service_->Running());
}

TEST_F(GatewaydTest, MailsTheCodeThroughSmtp) {
  const std::string inbox = dir_ / "inbox";
  // The sink starts before the service so that it is ready when the service first sends mail.
  const int smtpPort = sendora_test::FreePort();
  auto smtp = gatewayd_test::StartSmtpSink(inbox, smtpPort);
  Start({"--smtp", "127.0.0.1:" + std::to_string(smtpPort)});
  ASSERT_EQ(Call("createAccount").doc.value("ok", false), true);
  const auto mails = WaitForMails(inbox, 1);
  ASSERT_EQ(mails.size(), 1u);
  // The sink's file begins with an X-Envelope-To line naming the recipient.
  EXPECT_EQ(mails[0].rfind("X-Envelope-To: anna@example.org\r\n", 0), 0u) << mails[0];
  code_ = CodeInMail(mails[0]);
  EXPECT_EQ(Call("confirmAccount", code_).doc.value("ok", false), true);
  // With --smtp set, nothing is written to the mail folder.
  EXPECT_TRUE(MailsIn(dir_ / "mail").empty());

  // Without its mail server the request is still answered: the new code
  // waits in the queue until the server is back, and the code mailed
  // before stands until the new one is confirmed.
  smtp->Stop();
  // The request is answered even though no mail server is reachable.
  EXPECT_EQ(Call("createAccount").doc.value("ok", false), true);
  EXPECT_EQ(Call("verifyAccount", code_).doc.value("ok", false), true);
  const std::string inboxAgain = dir_ / "inbox-again";
  // The new sink takes the same port but a new folder, so only mail sent after the restart lands
  // there.
  const auto smtpAgain = gatewayd_test::StartSmtpSink(inboxAgain, smtpPort);
  const auto later = WaitForMails(inboxAgain, 1);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(Call("confirmAccount", CodeInMail(later[0])).doc.value("ok", false), true);
}

} // namespace
