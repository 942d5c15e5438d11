// The send pipeline against the real sendora-gatewayd and the loopback SMTP
// server: what lands in the service's outbox and request log, what reaches
// the mail server, what the user is asked, and what the window gets back.
// Resource texts are their keys here, so the tests read which text was
// chosen; the reminder subject has a wording with its placeholder.
#include "Failure.h"
#include "GatewayTestSupport.h"
#include "NamedCases.h"
#include "SmtpTestServer.h"
#include "StoreTestEnv.h"
#include "TestContacts.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "mail/Mail.h"
#include "mlog/Log.h"
#include "mlog/LoggingSystem.h"
#include "mlog/tags.h"
#include "records/Settings.h"
#include "records/WindowsAddrBook.h"
#include "sending/Cancelling.h"
#include "sending/DeliveryStates.h"
#include "sending/SendPipeline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2UTF8;
using gateway_test::Gatewayd;
using nlohmann::json;
using sendora_test::Contact;
using sendora_test::Failure;

namespace {

using sendora_test::operator<<;

const wchar_t kGatewayMail[] = L"sms@gateway.test";
const char kText[] = "Meeting moved to 10:00";

// The logger's scope at this moment, e.g.
// "CMainWindow::OnSend => CMainWindow::SendSMS".
std::wstring Scope() {
  return AMX::Logger::GetLoggingSystem().logger_.tags().tag(mlog::scope_tag);
}

// The user's answers to the invalid-recipients dialog, and what it showed.
class Answers : public ISendQuestions {
public:
  struct Question {
    RecipientCheck check;
    std::wstring text;
    int parts = 0;
    std::wstring scope;
  };

  bool ConfirmInvalidRecipients(const RecipientCheck& check, const std::wstring& text,
                                int parts) override {
    asked.push_back({check, text, parts, Scope()});
    return proceed;
  }

  bool proceed = true;
  std::vector<Question> asked;
};

std::string TimeText(std::time_t when, bool utc) {
  std::tm parts{};
  utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Numbers "+61 400 000000", "+61 400 000001", ...
std::vector<CContact> Crowd(int count) {
  std::vector<CContact> people;
  for (int i = 0; i < count; ++i) {
    wchar_t number[32];
    std::swprintf(number, 32, L"+61 400 %06d", i);
    people.push_back(Contact(L"p" + std::to_wstring(100000 + i), L"", number));
  }
  return people;
}

bool StartsWith(const std::wstring& text, const std::wstring& start) {
  return text.compare(0, start.size(), start) == 0;
}

struct Mode {
  const char* name;
  bool sendLump;
};

const Mode kModes[] = {{"InLargeBlocks", true}, {"OneByOne", false}};

// A confirmed account on a private service; own contacts in memory and an
// address book in a vCard file (Eve, Frank and their group Team).
class SendPipelineTest : public StoreTestEnv {
protected:
  virtual std::vector<std::string> ServiceOptions() const {
    return {"--daily-limit", "100000", "--credit", "50000"};
  }

  void SetUp() override {
    StoreTestEnv::SetUp();
    if (gateway_test::GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    std::filesystem::create_directories(root_ / "gateway");
    service_ = std::make_unique<Gatewayd>((root_ / "gateway").string(), ServiceOptions());
    AMX_Internal::ResetConfig();
    AMX_AddServerAddress("127.0.0.1", service_->port(), false);
    OpenAccount();
    if (HasFatalFailure())
      return;
    WriteBytes(root_ / "book.vcf", sendora_test::kEveFrankTeamVCard);
    book_ = std::make_unique<CWAB>(L"<Group>", Wide(root_ / "book.vcf"));
    book_->Reload();
  }

  void TearDown() override {
    AMX_Internal::ResetConfig();
    StoreTestEnv::TearDown();
  }

  void OpenAccount() {
    settings_.accountID_ = L"4711";
    settings_.email_ = L"user@example.org";
    settings_.mobile_ = L"0400 123 456";
    settings_.countryCode_ = 61;
    ASSERT_TRUE(settings_.Apply().empty());
    ASSERT_TRUE(AMX_CreateAccount(0)) << gateway_test::LastErrorText();
    settings_.installCode_ = UTF82Wide(gateway_test::WaitForInstallationCode(service_->mailDir()));
    ASSERT_TRUE(settings_.Apply().empty());
    ASSERT_TRUE(AMX_ConfirmAccount()) << gateway_test::LastErrorText();
  }

  // A message as the window makes it: the recipients become own contacts
  // unless they live in the vCard book.
  CSMSMessage Message(const std::vector<CContact>& recipients, const std::string& text = kText) {
    CSMSMessage message(CSMSMessage::Draft, settings_);
    message.text_ = UTF82Wide(text);
    for (const CContact& recipient : recipients) {
      if (!recipient.isGroup_ && book_->Contacts().count(CContact::NormalizeID(recipient.id_)) == 0)
        own_.data_.push_back(recipient);
      message.recipients_.data_.push_back(recipient);
    }
    return message;
  }

  SendOutcome Send(const CSMSMessage& message) { return pipeline_.Send(message, own_, *book_); }

  std::vector<json> Delivered() const { return gateway_test::Outbox(service_->outbox()); }

  std::multiset<std::string> DeliveredNumbers() const {
    std::multiset<std::string> numbers;
    for (const json& line : Delivered())
      numbers.insert(line["to"].get<std::string>());
    return numbers;
  }

  // The keys of the messages the service accepted, in the order it took
  // them (read from its database).
  std::vector<std::wstring> AcceptedKeys() const {
    std::vector<std::wstring> keys;
    sqlite3* db = nullptr;
    const std::string path = (root_ / "gateway" / "gateway.db").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT msg_key FROM messages ORDER BY id", -1, &stmt, nullptr) ==
          SQLITE_OK)
        while (sqlite3_step(stmt) == SQLITE_ROW)
          keys.push_back(UTF82Wide(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))));
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return keys;
  }

  // "result=..." of every send request the service took, in order.
  std::vector<std::string> SendRequests() const {
    std::vector<std::string> results;
    std::istringstream log(sendora_test::ReadFile(service_->log()));
    for (std::string line; std::getline(log, line);)
      if (line.find(" send account=") != std::string::npos)
        results.push_back(line.substr(line.find("result=")));
    return results;
  }

  // Whether the library is outside any transaction: a single message then
  // goes out at once.
  void ExpectNoOpenTransaction() {
    const size_t before = Delivered().size();
    ASSERT_TRUE(AMX_SendSMS("0412 999 999", "probe", false, false, "", "", ""))
        << gateway_test::LastErrorText();
    EXPECT_EQ(Delivered().size(), before + 1);
  }

  // Resource texts are their keys, except those that need their
  // placeholders. Remembers the scope each key was looked up in.
  std::wstring Text(const std::wstring& key) {
    lookedUpIn_[key] = Scope();
    static const std::map<std::wstring, std::wstring> patterns = {
        {L"IDS_MD_CC2EmailReminderSubject", L"SMS due %1%"},
        {L"IDS_MD_RefusedRecipient", L"%1%: %2%"},
        {L"IDS_MD_RefusedOther", L"refused %1%"}};
    const auto found = patterns.find(key);
    return found == patterns.end() ? key : found->second;
  }

  // The account of the loopback SMTP server of tests/mail.
  void UseSmtpServer(int port) {
    settings_.smtpAddress_ = L"localhost";
    settings_.smtpPort_ = static_cast<uint32_t>(port);
    settings_.smtpUser_ = L"user";
    settings_.smtpPassword_ = L"secret";
    settings_.name4email_ = L"User";
  }

  void MailRequest(const std::wstring& subject) {
    mailedIn_.push_back(Scope());
    AMX_Sendora::SendViaSMTP(settings_, kGatewayMail, subject, L"IDS_ERR_SMTPBufferIsEmpty");
  }

  CSettings settings_;
  Answers answers_;
  std::map<std::wstring, std::wstring> lookedUpIn_;
  std::vector<std::wstring> mailedIn_;
  std::unique_ptr<Gatewayd> service_;
  CContactsList own_;
  std::unique_ptr<CWAB> book_;
  CSendPipeline pipeline_{settings_, [this](const std::wstring& key) { return Text(key); },
                          [this](const std::wstring& subject) { MailRequest(subject); }, answers_};
};

class SendInEitherMode : public SendPipelineTest, public testing::WithParamInterface<Mode> {
protected:
  void SetUp() override {
    SendPipelineTest::SetUp();
    settings_.sendLump_ = GetParam().sendLump;
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, SendInEitherMode, testing::ValuesIn(kModes),
                         sendora_test::CaseName());

// Ann directly, Eve and Frank through their group, Eve once more directly.
TEST_P(SendInEitherMode, ThreeRecipientsLandInTheOutbox) {
  CContact team = Contact(L"09", L"Team", L"");
  team.isGroup_ = true;
  const SendOutcome out =
      Send(Message({Contact(L"a1", L"Ann", L"0412 000 111"), team, Contact(L"e7", L"Eve", L"")}));

  EXPECT_EQ(out.storeAs, CSMSMessage::Sent);
  EXPECT_EQ(out.handedOver, 3u);
  EXPECT_TRUE(out.Sent());
  EXPECT_EQ(out.errors, L"");
  EXPECT_TRUE(out.notices.empty());
  EXPECT_TRUE(answers_.asked.empty());
  const std::vector<json> delivered = Delivered();
  ASSERT_EQ(delivered.size(), 3u);
  std::set<std::pair<std::string, std::string>> seen;
  for (const json& line : delivered) {
    EXPECT_EQ(line["text"], kText);
    EXPECT_EQ(line["account"], "4711");
    seen.insert({line["to"].get<std::string>(), line["name"].get<std::string>()});
  }
  EXPECT_EQ(seen,
            (std::set<std::pair<std::string, std::string>>{
                {"+61412000111", "Ann"}, {"+61412000333", "Eve"}, {"+61412000555", "Frank"}}));
  EXPECT_EQ(SendRequests().size(), GetParam().sendLump ? 1u : 3u);
  // one by one, no transaction ends the last hand-over
  EXPECT_EQ(pipeline_.State(),
            GetParam().sendLump ? CSendPipeline::kNoTransaction : CSendPipeline::kHandedOver);
}

TEST_F(SendPipelineTest, TwelveHundredRecipientsGoInThreeTransactions) {
  settings_.sendLump_ = true;
  const SendOutcome out = Send(Message(Crowd(1200)));

  EXPECT_EQ(out.handedOver, 1200u);
  EXPECT_EQ(SendRequests(),
            (std::vector<std::string>{"result=ok accepted=500 repeated=0 refused=0",
                                      "result=ok accepted=500 repeated=0 refused=0",
                                      "result=ok accepted=200 repeated=0 refused=0"}));
  const std::multiset<std::string> numbers = DeliveredNumbers();
  EXPECT_EQ(numbers.size(), 1200u);
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), 1200u);
  EXPECT_EQ(numbers.count("+61400000000"), 1u);
  EXPECT_EQ(numbers.count("+61400001199"), 1u);
  EXPECT_EQ(pipeline_.State(), CSendPipeline::kNoTransaction);
}

// The user cancels half-way: what went stays delivered, the rest does not
// go; sending the same message again delivers everybody exactly once.
TEST_P(SendInEitherMode, ACancelledSendSentAgainDeliversNothingTwice) {
  const bool lump = GetParam().sendLump;
  const size_t count = lump ? 1200 : 12;
  const size_t stopAt = lump ? 600 : 5;
  const CSMSMessage message = Message(Crowd(static_cast<int>(count)));
  std::vector<size_t> told;
  pipeline_.SetProgress([&](size_t done, size_t total) {
    told.push_back(done);
    EXPECT_EQ(total, count);
    return done < stopAt;
  });
  const SendOutcome stopped = Send(message);
  // Large blocks: the first transaction of 500 went, the open one was
  // cancelled. One by one: the messages before the cancel went. The
  // outcome says who got it and who did not.
  const size_t went = lump ? 500u : stopAt;
  EXPECT_EQ(stopped.stopped, L"IDS_MD_ERR_SendCanceled");
  EXPECT_EQ(DeliveredNumbers().size(), went);
  EXPECT_EQ(stopped.accepted.data_.size(), went);
  EXPECT_EQ(stopped.unsent.data_.size(), count - went);
  EXPECT_EQ(stopped.accepted.data_.front().mobileNumber_, L"+61 400 000000");
  EXPECT_EQ(stopped.unsent.data_.front().mobileNumber_,
            message.recipients_.data_[went].mobileNumber_);
  EXPECT_EQ(told.back(), stopAt);

  pipeline_.SetProgress([&](size_t, size_t) { return true; });
  const SendOutcome again = Send(message);
  EXPECT_EQ(again.handedOver, count);
  const std::multiset<std::string> numbers = DeliveredNumbers();
  EXPECT_EQ(numbers.size(), count) << "nothing twice";
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), count);
}

// The service holds the message until the time it was given, then
// delivers it.
TEST_F(SendPipelineTest, SendLaterHandsTheDateOverAndMakesAReminder) {
  const std::time_t due = std::time(nullptr) + 4;
  CSMSMessage message = Message({Contact(L"a1", L"Ann", L"0412 000 111")});
  message.isSendLater_ = true;
  message.date_ = UTF82Wide(TimeText(due, false));

  const SendOutcome out = Send(message);
  EXPECT_EQ(out.storeAs, CSMSMessage::Reminder);
  EXPECT_EQ(out.handedOver, 1u);
  if (std::time(nullptr) < due - 1) {
    EXPECT_TRUE(Delivered().empty()) << "delivered before its time";
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Delivered().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<json> delivered = Delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_GE(delivered[0]["deliveredAt"].get<std::string>(), TimeText(due, true));
}

// A pending reminder taken back: the service's answer per recipient (what
// it withdrew, what had gone already, what it did not know), told by name.
// Only deliveries with a key that are not settled are asked for.
TEST_F(SendPipelineTest, CancellingAReminderSortsItsRecipientsByTheServicesAnswer) {
  const std::string later = TimeText(std::time(nullptr) + 3600, false);
  ASSERT_TRUE(AMX_BeginTransaction(1));
  ASSERT_TRUE(AMX_SendSMS("0412 000 111", kText, false, false, "", "", ""));
  ASSERT_TRUE(AMX_SendSMS("0412 000 222", kText, false, false, "", later.c_str(), ""));
  ASSERT_TRUE(AMX_EndTransaction()) << gateway_test::LastErrorText();
  const char* const* keys = nullptr;
  ASSERT_EQ(2, AMX_GetSendKeys(&keys));
  auto delivery = [](const wchar_t* name, const std::string& key, CDelivery::State state) {
    CDelivery d;
    d.name_ = name;
    d.number_ = L"+61412000999";
    d.key_ = UTF82Wide(key);
    d.state_ = state;
    return d;
  };
  CSMSMessage reminder(CSMSMessage::Reminder, settings_);
  reminder.deliveries_ = {delivery(L"Ann", keys[0], CDelivery::Scheduled),
                          delivery(L"Bob", keys[1], CDelivery::Scheduled),
                          delivery(L"", std::string(64, 'f'), CDelivery::Accepted),
                          delivery(L"Dora", "", CDelivery::Scheduled),
                          delivery(L"Eve", std::string(64, 'e'), CDelivery::Delivered)};
  ASSERT_TRUE(AMX_Sendora::CanCancel(reminder));
  const Text::Lookup text = [](const std::wstring& key) { return key + L" %1%"; };
  const AMX_Sendora::CancelOutcome outcome = AMX_Sendora::CancelReminder(reminder, text);
  EXPECT_EQ(AMX_Sendora::CancelOutcome::Answered, outcome.result);
  EXPECT_EQ(L"Bob", AMX_Sendora::RecipientNames(outcome.cancelled));
  EXPECT_EQ(L"Ann", AMX_Sendora::RecipientNames(outcome.tooLate));
  EXPECT_EQ(L"+61412000999", AMX_Sendora::RecipientNames(outcome.unknown)) << "no name: the number";
  EXPECT_FALSE(outcome.AllCancelled());
  EXPECT_EQ(L"IDS_CN_TooLate Ann\n\nIDS_CN_Unknown +61412000999",
            AMX_Sendora::CancelOutcomeText(outcome, text));

  // Nothing to withdraw: a sent message, keys unknown, everything settled.
  CSMSMessage sent = reminder;
  sent.type_ = CSMSMessage::Sent;
  CSMSMessage noKeys(CSMSMessage::Reminder, settings_);
  noKeys.deliveries_ = {delivery(L"Dora", "", CDelivery::Scheduled)};
  CSMSMessage settled(CSMSMessage::Reminder, settings_);
  settled.deliveries_ = {delivery(L"Eve", keys[0], CDelivery::Cancelled)};
  for (const CSMSMessage* message : {&sent, &noKeys, &settled})
    EXPECT_FALSE(AMX_Sendora::CanCancel(*message));
}

TEST_F(SendPipelineTest, RecipientWithoutAValidNumberIsSkippedAfterAsking) {
  const SendOutcome out =
      Send(Message({Contact(L"a1", L"Ann", L"0412 000 111"), Contact(L"b2", L"Bob", L"12 34"),
                    Contact(L"c3", L"", L"0412 000 222")}));

  ASSERT_EQ(answers_.asked.size(), 1u);
  const Answers::Question& question = answers_.asked[0];
  ASSERT_EQ(question.check.rows.size(), 1u);
  EXPECT_EQ(question.check.rows[0].name, L"Bob");
  EXPECT_EQ(question.check.rows[0].reason, InvalidRecipientRow::NoMobile);
  EXPECT_EQ(question.check.total, 3u);
  EXPECT_EQ(question.check.valid, 2u);
  EXPECT_EQ(question.check.noMobile, 1u);
  EXPECT_EQ(question.text, UTF82Wide(kText));
  EXPECT_EQ(question.parts, 1);
  EXPECT_EQ(question.scope, L"CMainWindow::OnSend => CMainWindow::CheckListOfRecipients");
  EXPECT_EQ(out.handedOver, 2u);
  EXPECT_EQ(DeliveredNumbers(), (std::multiset<std::string>{"+61412000111", "+61412000222"}));
  EXPECT_NE(LogText().find("Skipping recipient: entry.mobileNumber_<12 34> "), std::string::npos);
}

TEST_F(SendPipelineTest, CancelInTheDialogStopsBeforeAnythingIsSent) {
  answers_.proceed = false;
  const CAMXException e = Failure([&] {
    Send(Message({Contact(L"a1", L"Ann", L"0412 000 111"), Contact(L"b2", L"Bob", L"")}));
  });

  EXPECT_EQ(e.text(), L"IDS_MD_ERR_SendCanceled");
  EXPECT_EQ(lookedUpIn_[L"IDS_MD_ERR_SendCanceled"],
            L"CMainWindow::OnSend => CMainWindow::CheckListOfRecipients");
  EXPECT_NE(LogText().find("IDS_MD_ERR_SendCanceled"), std::string::npos) << "logged as an error";
  EXPECT_EQ(answers_.asked.size(), 1u);
  EXPECT_TRUE(SendRequests().empty());
  ExpectNoOpenTransaction();
}

// Recipients whose contacts left the book after they were chosen: one
// goes to the number it was chosen with, one without a number is listed.
TEST_F(SendPipelineTest, RecipientsGoneFromTheBookAreSentOrListedNeverDropped) {
  CSMSMessage message = Message({});
  message.recipients_.data_ = {Contact(L"gone", L"Gone", L"0412 000 111"),
                               Contact(L"left", L"Left", L"")};
  const SendOutcome out = Send(message);
  ASSERT_EQ(answers_.asked.size(), 1u);
  ASSERT_EQ(answers_.asked[0].check.rows.size(), 1u);
  EXPECT_EQ(answers_.asked[0].check.rows[0].name, L"Left");
  EXPECT_EQ(answers_.asked[0].check.total, 2u);
  EXPECT_EQ(out.handedOver, 1u);
  EXPECT_EQ(DeliveredNumbers(), (std::multiset<std::string>{"+61412000111"}));
}

TEST_F(SendPipelineTest, NoRecipientStops) {
  EXPECT_EQ(Failure([&] { Send(Message({})); }).text(), L"IDS_MD_ERR_NoRecipients");
  EXPECT_TRUE(SendRequests().empty());
}

struct AccountField {
  const char* name;
  std::wstring CSettings::*field;
};

class IncompleteAccount : public SendPipelineTest,
                          public testing::WithParamInterface<AccountField> {};

INSTANTIATE_TEST_SUITE_P(Fields, IncompleteAccount,
                         testing::Values(AccountField{"AccountID", &CSettings::accountID_},
                                         AccountField{"Email", &CSettings::email_},
                                         AccountField{"InstallCode", &CSettings::installCode_}),
                         sendora_test::CaseName());

TEST_P(IncompleteAccount, StopsBeforeAnythingElse) {
  settings_.*GetParam().field = L"";
  const CSMSMessage message = Message({Contact(L"a1", L"Ann", L"")});
  EXPECT_FALSE(CSendPipeline::HasAccountSettings(settings_));
  EXPECT_EQ(Failure([&] { Send(message); }).text(), L"IDS_MD_ERR_NoAccountSettings");
  EXPECT_EQ(lookedUpIn_[L"IDS_MD_ERR_NoAccountSettings"], L"CMainWindow::OnSend");
  EXPECT_TRUE(answers_.asked.empty());
  EXPECT_TRUE(SendRequests().empty());
}

// 2012 (account and code do not match) ends the send at the first message.
TEST_F(SendPipelineTest, FatalRefusalStopsAtTheFirstMessage) {
  settings_.sendLump_ = false;
  ASSERT_TRUE(AMX_SetInstallationCode("WRNG-CODE"));
  const CAMXException e = Failure([&] {
    Send(Message(
        {Contact(L"a1", L"Ann", L"0412 000 111"), Contact(L"b2", L"Bob", L"0412 000 222")}));
  });

  EXPECT_TRUE(StartsWith(e.text(), L"IDS_MD_ERR_FatalErrorWhileSending2012 ")) << e.text();
  EXPECT_EQ(SendRequests().size(), 1u);
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(lookedUpIn_[L"IDS_MD_ERR_FatalErrorWhileSending"],
            L"CMainWindow::OnSend => CMainWindow::SendSMS => CMainWindow::ProcessSendError");
}

// The library refuses a text it cannot send (code 8) inside the open
// transaction: an error without a service code is fatal, and the
// transaction is cancelled rather than left for the next send.
TEST_F(SendPipelineTest, FatalErrorInsideATransactionCancelsIt) {
  settings_.sendLump_ = true;
  const CAMXException e = Failure(
      [&] { Send(Message({Contact(L"a1", L"Ann", L"0412 000 111")}, std::string(1001, 'a'))); });

  ASSERT_TRUE(StartsWith(e.text(), L"IDS_MD_ERR_FatalErrorWhileSending")) << e.text();
  EXPECT_FALSE(std::iswdigit(e.text()[std::wcslen(L"IDS_MD_ERR_FatalErrorWhileSending")]));
  EXPECT_TRUE(SendRequests().empty());
  ExpectNoOpenTransaction();
}

class SendPipelineLowCredit : public SendPipelineTest {
protected:
  std::vector<std::string> ServiceOptions() const override {
    return {"--daily-limit", "100000", "--credit", "550"};
  }
};

// The second transaction runs out of credit (2016, fatal): the first stays
// delivered, and so do the messages the credit covered; the outcome lists
// those 550 as sent and the other 50 as not.
TEST_F(SendPipelineLowCredit, TransactionsEndedBeforeAFatalRefusalStayDelivered) {
  settings_.sendLump_ = true;
  const SendOutcome out = Send(Message(Crowd(600)));

  EXPECT_TRUE(StartsWith(out.stopped, L"IDS_MD_ERR_FatalErrorWhileSending2016 ")) << out.stopped;
  EXPECT_EQ(SendRequests().size(), 2u);
  EXPECT_EQ(Delivered().size(), 550u);
  EXPECT_EQ(out.accepted.data_.size(), 550u);
  EXPECT_EQ(out.unsent.data_.size(), 50u);
  EXPECT_EQ(out.unsent.data_.front().mobileNumber_, L"+61 400 000550");
  EXPECT_EQ(out.errors, L"") << "the stop says why; the refusals of 2016 are not listed again";
  EXPECT_EQ(lookedUpIn_[L"IDS_MD_ERR_FatalErrorWhileSending"],
            L"CMainWindow::OnSend => CMainWindow::EndTransaction => CMainWindow::ProcessSendError");
}

// "+61 400 12" looks like a number to the program; the service refuses it
// (2040) for that message alone.
TEST_P(SendInEitherMode, NonFatalRefusalIsCollectedAndTheOthersGo) {
  const SendOutcome out =
      Send(Message({Contact(L"a1", L"Ann", L"0412 000 111"), Contact(L"b2", L"Bad", L"+61 400 12"),
                    Contact(L"c3", L"Carl", L"0412 000 222")}));

  EXPECT_TRUE(out.Sent());
  EXPECT_EQ(out.handedOver, 3u);
  EXPECT_EQ(out.errors, L"IDS_MD_ERR_RecipientsRefused\nBad (+61 400 12): IDS_MD_Refused2040");
  EXPECT_EQ(out.accepted.data_.size(), 2u);
  ASSERT_EQ(out.unsent.data_.size(), 1u);
  EXPECT_EQ(out.unsent.data_[0].name_, L"Bad");
  EXPECT_EQ(DeliveredNumbers(), (std::multiset<std::string>{"+61412000111", "+61412000222"}));
  EXPECT_NE(LogText().find("[WARN]"), std::string::npos);
  EXPECT_NE(LogText().find("Non fatal error: errText<2040 "), std::string::npos);
}

// One delivery per SMS the service took, in the order sent, under the key
// the library gave it; none for the refused or the skipped recipient.
TEST_P(SendInEitherMode, EachSmsThatWentHasItsDeliveryAndKey) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "send later" : "send now");
    CSMSMessage message =
        Message({Contact(L"a1", L"Ann", L"0412 000 111"), Contact(L"b2", L"Bad", L"+61 400 12"),
                 Contact(L"s3", L"Skip", L"12"), Contact(L"c3", L"", L"0412 000 222")});
    message.isSendLater_ = later;
    if (later)
      message.date_ = UTF82Wide(TimeText(std::time(nullptr) + 86400, false));
    const std::wstring before = AMX_Sendora::NowDateText();
    const SendOutcome out = Send(message);
    const std::wstring after = AMX_Sendora::NowDateText();

    ASSERT_EQ(out.deliveries.size(), 2u) << out.errors;
    EXPECT_EQ(out.deliveries[0].name_, L"Ann");
    EXPECT_EQ(out.deliveries[0].number_, L"0412 000 111");
    EXPECT_EQ(out.deliveries[1].name_, L"");
    EXPECT_EQ(out.deliveries[1].number_, L"0412 000 222");
    for (const CDelivery& d : out.deliveries) {
      EXPECT_EQ(d.state_, later ? CDelivery::Scheduled : CDelivery::Accepted);
      EXPECT_EQ(d.key_.size(), 64u) << d.key_;
      EXPECT_EQ(d.key_.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << d.key_;
      EXPECT_GE(d.changed_, before);
      EXPECT_LE(d.changed_, after);
      EXPECT_TRUE(d.reason_.empty());
    }
    EXPECT_NE(out.deliveries[0].key_, out.deliveries[1].key_);
    const std::vector<std::wstring> accepted = AcceptedKeys();
    ASSERT_GE(accepted.size(), 2u);
    EXPECT_EQ(std::vector<std::wstring>(accepted.end() - 2, accepted.end()),
              (std::vector<std::wstring>{out.deliveries[0].key_, out.deliveries[1].key_}));
  }
}

TEST_F(SendPipelineTest, EachNonFatalRefusalIsOneLineOneByOne) {
  settings_.sendLump_ = false;
  const SendOutcome out =
      Send(Message({Contact(L"a1", L"A", L"+61 400 12"), Contact(L"b2", L"B", L"0412 000 111"),
                    Contact(L"c3", L"C", L"+61 400 13")}));
  std::vector<std::wstring> lines;
  std::wistringstream in(out.errors);
  for (std::wstring line; std::getline(in, line);)
    lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"IDS_MD_ERR_RecipientsRefused",
                                              L"A (+61 400 12): IDS_MD_Refused2040",
                                              L"C (+61 400 13): IDS_MD_Refused2040"}));
  EXPECT_EQ(Delivered().size(), 1u);
}

// Every recipient skipped for its number, the user chose to go on: no
// message reached the gateway, which is no success; a transaction begun
// for nothing is cancelled, not posted.
TEST_P(SendInEitherMode, EveryRecipientSkippedIsNoSuccess) {
  const SendOutcome out =
      Send(Message({Contact(L"a1", L"Ann", L"123"), Contact(L"b2", L"Bob", L"none")}));

  EXPECT_FALSE(out.Sent());
  EXPECT_EQ(out.handedOver, 0u);
  EXPECT_EQ(out.notices, std::vector<std::wstring>{L"IDS_MD_ERR_NothingSent"});
  EXPECT_EQ(out.errors, L"");
  EXPECT_EQ(answers_.asked.size(), 1u);
  EXPECT_EQ(pipeline_.State(), CSendPipeline::kNoTransaction);
  EXPECT_TRUE(SendRequests().empty());
  ExpectNoOpenTransaction();
}

// A delivery time beyond what the service schedules (366 days): it refuses
// every message (2042). Nothing went, so there is nothing to store; each
// recipient is named with the reason.
TEST_P(SendInEitherMode, EveryRecipientRefusedIsNoSuccess) {
  CSMSMessage message =
      Message({Contact(L"a1", L"Ann", L"0412 000 111"), Contact(L"b2", L"", L"0412 000 222")});
  message.isSendLater_ = true;
  message.date_ = UTF82Wide(TimeText(std::time(nullptr) + 400 * 24 * 3600, false));
  const SendOutcome out = Send(message);

  EXPECT_FALSE(out.Sent());
  EXPECT_EQ(out.handedOver, 2u);
  EXPECT_TRUE(out.accepted.data_.empty());
  EXPECT_EQ(out.unsent.data_.size(), 2u);
  EXPECT_EQ(out.errors, L"IDS_MD_ERR_RecipientsRefused\n"
                        L"Ann (0412 000 111): IDS_MD_Refused2042\n"
                        L"0412 000 222: IDS_MD_Refused2042");
  EXPECT_TRUE(out.notices.empty());
  EXPECT_TRUE(Delivered().empty());
}

// Between six SMS and the hard limit the service delivers the text cut to
// six SMS: the user is told after the send; a text that fits is not.
TEST_F(SendPipelineTest, ATextTheServiceCutsIsNoted) {
  const struct {
    size_t length;
    bool cut;
  } cases[] = {{918, false}, {1000, true}};
  for (const auto& c : cases) {
    const SendOutcome out =
        Send(Message({Contact(L"a1", L"Ann", L"0412 000 111")}, std::string(c.length, 'a')));
    EXPECT_TRUE(out.Sent());
    EXPECT_EQ(out.notices,
              c.cut ? std::vector<std::wstring>{L"IDS_MD_TextWasCut"} : std::vector<std::wstring>{})
        << c.length;
    EXPECT_EQ(Delivered().back()["text"].get<std::string>().size(),
              std::min<size_t>(c.length, 918));
  }
}

// A failed send leaves the state where it was; the next send starts at 0.
TEST_F(SendPipelineTest, AFailedSendLeavesTheTransactionState) {
  settings_.sendLump_ = false;
  Send(Message({Contact(L"a1", L"Ann", L"0412 000 111")}));
  EXPECT_EQ(pipeline_.State(), CSendPipeline::kHandedOver);

  answers_.proceed = false;
  Failure([&] { Send(Message({Contact(L"b2", L"Bob", L"1")})); });
  EXPECT_EQ(pipeline_.State(), CSendPipeline::kHandedOver);

  settings_.sendLump_ = true;
  answers_.proceed = true;
  Send(Message({Contact(L"c3", L"Carl", L"0412 000 222")}));
  EXPECT_EQ(pipeline_.State(), CSendPipeline::kNoTransaction);
}

// Mail-based tests: the SMTP server of tests/mail on loopback.
class SendPipelineMail : public SendPipelineTest {
protected:
  void SetUp() override {
    SendPipelineTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    smtp_ = std::make_unique<MailTest::SmtpTestServer>(std::vector<std::string>{"--store"});
    ASSERT_TRUE(smtp_->Ok());
    UseSmtpServer(smtp_->Port());
  }

  std::vector<json> Mails() const {
    std::vector<json> mails;
    for (size_t i = 1; i <= smtp_->Mails().size(); ++i)
      mails.push_back(MailTest::ReadMail(smtp_->StoreDir() + "/" + std::to_string(i) + ".eml"));
    return mails;
  }

  std::unique_ptr<MailTest::SmtpTestServer> smtp_;
};

struct SmtpCase {
  const char* name;
  bool sendLump;
  int recipients;
  std::vector<size_t> messagesPerMail;
  const wchar_t* mailedFrom; // the scope of each mail
};

class SmsBySmtp : public SendPipelineMail, public testing::WithParamInterface<SmtpCase> {};

INSTANTIATE_TEST_SUITE_P(
    Transport, SmsBySmtp,
    testing::Values(SmtpCase{"OneMailPerRecipientOneByOne",
                             false,
                             3,
                             {1, 1, 1},
                             L"CMainWindow::OnSend => CMainWindow::SendSMS"},
                    SmtpCase{"OneMailPerTransactionInLargeBlocks",
                             true,
                             600,
                             {500, 100},
                             L"CMainWindow::OnSend => CMainWindow::EndTransaction"}),
    sendora_test::CaseName());

// The gateway posts nothing; each request goes to the gateway's mail
// address as a "FSM:" mail. A recipient skipped for its number gets none.
TEST_P(SmsBySmtp, RequestsAreMailedWithTheSubjectFSM) {
  settings_.useSMTP_ = true;
  settings_.sendLump_ = GetParam().sendLump;
  std::vector<CContact> people = Crowd(GetParam().recipients);
  people.push_back(Contact(L"x1", L"Nobody", L"12"));
  CSMSMessage message = Message(people);
  message.isReplyToPhone_ = false;
  message.isRequestDeliveryReceipt_ = true;
  const SendOutcome out = Send(message);

  EXPECT_EQ(out.handedOver, static_cast<size_t>(GetParam().recipients));
  EXPECT_TRUE(SendRequests().empty());
  EXPECT_TRUE(Delivered().empty());
  const std::vector<json> mails = Mails();
  ASSERT_EQ(mails.size(), GetParam().messagesPerMail.size());
  std::set<std::string> numbers;
  std::vector<std::wstring> mailedKeys;
  for (size_t i = 0; i < mails.size(); ++i) {
    EXPECT_EQ(mails[i]["subject"], "FSM:");
    EXPECT_EQ(mails[i]["to"], json::array({{"", "sms@gateway.test"}}));
    const json request = json::parse(mails[i]["body"].get<std::string>());
    EXPECT_EQ(request["op"], "send");
    EXPECT_EQ(request["messages"].size(), GetParam().messagesPerMail[i]);
    for (const json& sms : request["messages"]) {
      EXPECT_EQ(sms["text"], kText);
      EXPECT_EQ(sms["replyToEmail"], true);
      EXPECT_EQ(sms["deliveryReceipt"], true);
      EXPECT_EQ(sms["sendTime"], "");
      numbers.insert(sms["to"].get<std::string>());
      mailedKeys.push_back(UTF82Wide(sms["key"].get<std::string>()));
    }
  }
  EXPECT_EQ(numbers.size(), static_cast<size_t>(GetParam().recipients));
  EXPECT_EQ(numbers.count("+61400000000"), 1u);
  EXPECT_EQ(mailedIn_, std::vector<std::wstring>(mails.size(), GetParam().mailedFrom));
  // Mailed SMS are kept under the keys their requests carry.
  std::vector<std::wstring> keptKeys;
  for (const CDelivery& delivery : out.deliveries)
    keptKeys.push_back(delivery.key_);
  EXPECT_EQ(keptKeys, mailedKeys);
}

// The whole road by mail: the requests go through a real mail server
// (aiosmtpd writing a Maildir) to the service's mail intake, which delivers
// them like requests over HTTP.
class SendPipelineMailIntake : public SendPipelineTest {
protected:
  std::vector<std::string> ServiceOptions() const override {
    std::vector<std::string> options = SendPipelineTest::ServiceOptions();
    options.insert(options.end(), {"--mail-in", intake_.string()});
    return options;
  }

  void SetUp() override {
    for (const char* sub : {"tmp", "new", "cur"})
      std::filesystem::create_directories(intake_ / sub);
    const int port = sendora_test::FreePort();
    intakeServer_ = std::make_unique<sendora_test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port), "-c",
        "aiosmtpd.handlers.Mailbox", intake_.string()});
    ASSERT_TRUE(sendora_test::WaitForListener(port, 20000) && intakeServer_->Running());
    SendPipelineTest::SetUp();
    settings_.smtpAddress_ = L"localhost";
    settings_.smtpPort_ = static_cast<uint32_t>(port);
    settings_.useSMTP_ = true;
  }

  std::filesystem::path intake_ = root_ / "intake";
  std::unique_ptr<sendora_test::ChildProcess> intakeServer_;
};

TEST_F(SendPipelineMailIntake, MailedRequestsAreDeliveredByTheService) {
  settings_.sendLump_ = false;
  const SendOutcome out = Send(
      Message({Contact(L"a1", L"Ann", L"0412 000 111"), Contact(L"b2", L"Bob", L"0412 000 222")}));
  EXPECT_EQ(out.handedOver, 2u);

  // The service logs a mail after it has delivered its messages.
  auto handled = [&] {
    const std::vector<std::string> requests = SendRequests();
    return std::count_if(requests.begin(), requests.end(), [](const std::string& result) {
      return result.rfind("result=ok accepted=1 repeated=0 refused=0 mail=", 0) == 0;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (handled() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(handled(), 2) << sendora_test::ReadFile(service_->log());
  EXPECT_EQ(DeliveredNumbers(), (std::multiset<std::string>{"+61412000111", "+61412000222"}));
  EXPECT_NE(sendora_test::ReadFile(service_->log()).find(" mail send account=4711 "),
            std::string::npos);
}

struct CopyCase {
  const char* name;
  bool sendLater;
};

class EmailCopies : public SendPipelineMail, public testing::WithParamInterface<CopyCase> {};

INSTANTIATE_TEST_SUITE_P(When, EmailCopies,
                         testing::Values(CopyCase{"Now", false}, CopyCase{"Later", true}),
                         sendora_test::CaseName());

// Bob has no address and Carl no valid number: the user is told and goes
// on; Ann and Dora, who got the SMS and have an address, get a copy each
// that shows no other recipient's address.
TEST_P(EmailCopies, AMailOfItsOwnToEachRecipientThatGotTheSmsAndHasAnAddress) {
  CSMSMessage message = Message({Contact(L"a1", L"Ann", L"0412 000 111", L"ann@x.org"),
                                 Contact(L"b2", L"Bob", L"0412 000 222"),
                                 Contact(L"c3", L"Carl", L"12", L"carl@x.org"),
                                 Contact(L"d4", L"Dora", L"0412 000 444", L"dora@x.org")});
  message.isCCtoEmail_ = true;
  const std::string due = TimeText(std::time(nullptr) + 3600, false);
  message.isSendLater_ = GetParam().sendLater;
  message.date_ = UTF82Wide(due);
  const SendOutcome out = Send(message);

  ASSERT_EQ(answers_.asked.size(), 1u);
  EXPECT_EQ(answers_.asked[0].check.noEmail, 1u);
  EXPECT_EQ(answers_.asked[0].check.noMobile, 1u);
  EXPECT_EQ(answers_.asked[0].check.valid, 2u);
  EXPECT_EQ(out.handedOver, 3u);
  EXPECT_TRUE(out.notices.empty());
  const std::vector<json> mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  const std::vector<std::string> envelopes = smtp_->Envelopes();
  const std::pair<const char*, const char*> to[] = {{"Ann", "ann@x.org"}, {"Dora", "dora@x.org"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(mails[i]["to"], json::array({{to[i].first, to[i].second}}));
    EXPECT_EQ(mails[i]["subject"],
              GetParam().sendLater ? "SMS due " + due : "IDS_MD_CC2EmailSubject");
    EXPECT_EQ(mails[i]["body"], std::string(kText) + "\n");
    EXPECT_EQ(json::parse(envelopes[i])["rcpt_tos"], json::array({to[i].second}));
  }
}

class NoSmtpServer : public SendPipelineTest, public testing::WithParamInterface<const wchar_t*> {};

INSTANTIATE_TEST_SUITE_P(Address, NoSmtpServer, testing::Values(L"", L"  "),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                           return std::string(*info.param ? "Blank" : "Empty");
                         });

// Copies asked for without a server to send them: the SMS go, the copies
// are skipped with one notice, and nobody is asked about missing addresses.
TEST_P(NoSmtpServer, CopiesAreSkippedWithOneNotice) {
  settings_.smtpAddress_ = GetParam();
  CSMSMessage message = Message({Contact(L"a1", L"Ann", L"0412 000 111", L"ann@x.org"),
                                 Contact(L"b2", L"Bob", L"0412 000 222")});
  message.isCCtoEmail_ = true;
  const SendOutcome out = Send(message);

  EXPECT_TRUE(out.Sent());
  EXPECT_EQ(out.storeAs, CSMSMessage::Sent);
  EXPECT_EQ(out.notices, std::vector<std::wstring>{L"IDS_MD_CCSkippedNoSMTP"});
  EXPECT_EQ(out.errors, L"");
  EXPECT_TRUE(answers_.asked.empty());
  EXPECT_EQ(Delivered().size(), 2u);
}

// The copies are a result of their own: when they fail, the SMS still went
// and is to be stored; a notice names each copy that did not go and why.
struct CopyFailureCase {
  const char* name;
  std::vector<std::string> serverArgs; // {} => no server at all
  std::vector<std::string> failed;     // the copies named in the notice
  std::vector<std::string> mailedTo;   // the copies that arrived
};

class FailingCopies : public SendPipelineTest,
                      public testing::WithParamInterface<CopyFailureCase> {};

INSTANTIATE_TEST_SUITE_P(Server, FailingCopies,
                         testing::Values(CopyFailureCase{"Down", {}, {"Ann", "Bob"}, {}},
                                         CopyFailureCase{"RefusingOneAddress",
                                                         {"--store", "--refuse", "ann@x.org"},
                                                         {"Ann"},
                                                         {"bob@x.org"}}),
                         sendora_test::CaseName());

TEST_P(FailingCopies, TheSmsStandsAndTheNoticeNamesTheCopiesThatFailed) {
  std::unique_ptr<MailTest::SmtpTestServer> smtp;
  int port = sendora_test::FreePort(); // nobody listens there
  if (!GetParam().serverArgs.empty()) {
    std::vector<std::string> args = GetParam().serverArgs;
    smtp = std::make_unique<MailTest::SmtpTestServer>(args);
    ASSERT_TRUE(smtp->Ok());
    port = smtp->Port();
  }
  UseSmtpServer(port);
  CSMSMessage message = Message({Contact(L"a1", L"Ann", L"0412 000 111", L"ann@x.org"),
                                 Contact(L"b2", L"Bob", L"0412 000 222", L"bob@x.org")});
  message.isCCtoEmail_ = true;
  const SendOutcome out = Send(message);

  EXPECT_TRUE(out.Sent());
  EXPECT_TRUE(out.Complete());
  EXPECT_EQ(out.accepted.data_.size(), 2u);
  EXPECT_EQ(Delivered().size(), 2u);
  ASSERT_EQ(out.notices.size(), 1u);
  const std::wstring& notice = out.notices[0];
  EXPECT_TRUE(StartsWith(notice, L"IDS_MD_CopiesFailed\n")) << notice;
  for (const char* name : {"Ann", "Bob"}) {
    const bool named = notice.find(L"\"" + UTF82Wide(name) + L"\" <") != std::wstring::npos;
    const bool failed = std::count(GetParam().failed.begin(), GetParam().failed.end(), name) != 0;
    EXPECT_EQ(named, failed) << name << ": " << notice;
  }
  EXPECT_NE(notice.find(L"SMTP error:"), std::wstring::npos);
  std::vector<std::string> arrived;
  for (const std::string& envelope : smtp ? smtp->Envelopes() : std::vector<std::string>{}) {
    const json parsed = json::parse(envelope);
    for (const json& to : parsed["rcpt_tos"])
      arrived.push_back(to.get<std::string>());
  }
  EXPECT_EQ(arrived, GetParam().mailedTo);
}

// SMS by mail, and the mail server stops taking mails after the first:
// what was mailed went, the send stops there, and the rest are unsent.
class SmsBySmtpStopping : public SendPipelineTest, public testing::WithParamInterface<Mode> {};

INSTANTIATE_TEST_SUITE_P(Modes, SmsBySmtpStopping, testing::ValuesIn(kModes),
                         sendora_test::CaseName());

TEST_P(SmsBySmtpStopping, WhatWasMailedIsSentAndTheRestIsNot) {
  MailTest::SmtpTestServer smtp({"--store", "--max-mails", "1"});
  ASSERT_TRUE(smtp.Ok());
  UseSmtpServer(smtp.Port());
  settings_.useSMTP_ = true;
  settings_.sendLump_ = GetParam().sendLump;
  const size_t count = GetParam().sendLump ? 600 : 3;
  const size_t went = GetParam().sendLump ? 500 : 1;
  const SendOutcome out = Send(Message(Crowd(static_cast<int>(count))));

  EXPECT_NE(out.stopped.find(L"452"), std::wstring::npos) << out.stopped;
  EXPECT_EQ(out.accepted.data_.size(), went);
  EXPECT_EQ(out.unsent.data_.size(), count - went);
  EXPECT_EQ(smtp.Mails().size(), 1u);
}

// --- What became of the SMS: the state refresher --------------------------

namespace states_test {

CDelivery Delivery(const std::wstring& key, CDelivery::State state) {
  CDelivery delivery;
  delivery.name_ = L"Ann";
  delivery.number_ = L"0412 000 111";
  delivery.key_ = key;
  delivery.state_ = state;
  delivery.changed_ = L"2024-05-10 11:00:00";
  return delivery;
}

CSMSMessage Stored(CSMSMessage::Type type, const std::wstring& date,
                   std::vector<CDelivery> deliveries) {
  CSMSMessage message(type, false, false, false);
  message.date_ = date;
  message.deliveries_ = std::move(deliveries);
  return message;
}

std::vector<std::string> Keys(const std::vector<AMX_Sendora::DeliveryRef>& refs) {
  std::vector<std::string> keys;
  for (const AMX_Sendora::DeliveryRef& ref : refs)
    keys.push_back(ref.key);
  return keys;
}

// 2024-05-10 12:00:00 local time.
std::time_t Noon() {
  std::tm parts{};
  parts.tm_year = 124;
  parts.tm_mon = 4;
  parts.tm_mday = 10;
  parts.tm_hour = 12;
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

struct WorthCase {
  const char* name;
  CSMSMessage message;
  std::vector<std::string> asked;
};

const std::vector<WorthCase>& WorthCases() {
  using M = CSMSMessage;
  using D = CDelivery;
  static const std::vector<WorthCase> cases = {
      {"SentTodayNotFinal",
       Stored(
           M::Sent, L"2024-05-10 11:59:00",
           {Delivery(L"a", D::Accepted), Delivery(L"b", D::Sending), Delivery(L"c", D::Scheduled)}),
       {"a", "b", "c"}},
      {"FinalStatesAreNotAsked",
       Stored(M::Sent, L"2024-05-10 11:59:00",
              {Delivery(L"d", D::Delivered), Delivery(L"f", D::Failed), Delivery(L"r", D::Refused),
               Delivery(L"e", D::Expired), Delivery(L"x", D::Cancelled), Delivery(L"u", D::Unknown),
               Delivery(L"s", D::Sending)}),
       {"s"}},
      {"TwoDaysAgoToTheSecondStillAsked",
       Stored(M::Sent, L"2024-05-08 12:00:00", {Delivery(L"old", D::Sending)}),
       {"old"}},
      {"OlderThanTwoDaysLeftAlone",
       Stored(M::Sent, L"2024-05-08 11:59:59", {Delivery(L"older", D::Sending)}),
       {}},
      {"ReminderInTheFuture",
       Stored(M::Reminder, L"2024-12-24 18:00:00", {Delivery(L"due", D::Scheduled)}),
       {"due"}},
      {"DraftsAreNotAsked",
       Stored(M::Draft, L"2024-05-10 11:59:00", {Delivery(L"dr", D::Accepted)}),
       {}},
      {"NoKeyNothingToAsk",
       Stored(M::Sent, L"2024-05-10 11:59:00", {Delivery(L"", D::Accepted)}),
       {}},
  };
  return cases;
}

class WorthAsking : public testing::TestWithParam<WorthCase> {};

TEST_P(WorthAsking, NotFinalWithAKeyAndRecent) {
  CSMSMessageList store;
  store.AddMessage(GetParam().message);
  EXPECT_EQ(Keys(AMX_Sendora::DeliveriesWorthAsking(store, Noon())), GetParam().asked);
}

INSTANTIATE_TEST_SUITE_P(Table, WorthAsking, testing::ValuesIn(WorthCases()),
                         sendora_test::CaseName());

// The answers meet a store that may have changed while the service was
// asked; only what still stands under its key changes.
TEST(StateChanges, OnlyNewsAboutDeliveriesStillThere) {
  CSMSMessageList store;
  store.AddMessage(
      Stored(CSMSMessage::Sent, L"2024-05-10 11:00:00",
             {Delivery(L"a", CDelivery::Accepted), Delivery(L"b", CDelivery::Accepted),
              Delivery(L"c", CDelivery::Sending), Delivery(L"d", CDelivery::Sending)}));
  const std::vector<AMX_Sendora::DeliveryRef> refs = {
      {0, 0, "a"}, {0, 1, "b"}, {0, 2, "c"}, {0, 3, "other"}, {0, 9, "gone"}, {7, 0, "deleted"}};
  const std::vector<AMX_Sendora::DeliveryState> states = {
      {CDelivery::Failed, L"2024-05-10 11:00:05", L"absent subscriber"},
      {CDelivery::Unknown, L"", L""}, // not (yet) known to the service: left as it is
      {CDelivery::Sending, L"2024-05-10 11:00:07", L""}, // no news
      {CDelivery::Delivered, L"2024-05-10 11:00:08", L""},
      {CDelivery::Delivered, L"2024-05-10 11:00:08", L""},
      {CDelivery::Delivered, L"2024-05-10 11:00:08", L""}};
  const std::vector<AMX_Sendora::DeliveryChange> changes =
      AMX_Sendora::ChangesOf(store, refs, states);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].index, 0u);
  EXPECT_EQ(changes[0].before.state_, CDelivery::Accepted);
  EXPECT_EQ(changes[0].after.state_, CDelivery::Failed);
  EXPECT_EQ(changes[0].after.reason_, L"absent subscriber");
  EXPECT_EQ(changes[0].after.changed_, L"2024-05-10 11:00:05");
  EXPECT_EQ(changes[0].after.key_, L"a");
}

// Tasks the refresher posts to the GUI thread; the test thread plays it.
class GuiQueue {
public:
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_all();
  }

  // Runs the next task; false when none came in time.
  bool RunNext(std::chrono::seconds wait = std::chrono::seconds(30)) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ready_.wait_for(lock, wait, [&] { return !tasks_.empty(); }))
        return false;
      task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
    }
    task();
    return true;
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::function<void()>> tasks_;
};

} // namespace states_test

class DeliveryStatesTest : public SendPipelineTest {
protected:
  void SetUp() override {
    SendPipelineTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    try {
      store_.Load(Wide(root_ / "Messages.dat"));
    } catch (const CAMXException&) {
    }
  }

  // Sends to Ann, Bob and Carl and stores the message as the window does.
  void SendThree() {
    CSMSMessage message =
        Message({Contact(L"a1", L"Ann", L"0412 000 111"), Contact(L"b2", L"Bob", L"0412 000 222"),
                 Contact(L"c3", L"Carl", L"0412 000 333")});
    const SendOutcome out = Send(message);
    ASSERT_EQ(out.deliveries.size(), 3u) << out.errors;
    message.type_ = CSMSMessage::Sent;
    message.date_ = AMX_Sendora::NowDateText();
    message.deliveries_ = out.deliveries;
    store_.AddMessage(message);
    store_.Save();
  }

  // One refresh to its end: asked on the worker, applied here.
  AMX_Sendora::StateRefresh RefreshOnce() {
    AMX_Sendora::StateRefresh result;
    bool done = false;
    refresher_ = std::make_unique<AMX_Sendora::CStateRefresher>(
        store_, [this](std::function<void()> task) { gui_.Post(std::move(task)); },
        [&](const AMX_Sendora::StateRefresh& r) {
          result = r;
          done = true;
        });
    EXPECT_TRUE(refresher_->Refresh());
    EXPECT_TRUE(refresher_->Running());
    EXPECT_FALSE(refresher_->Refresh()) << "one refresh at a time";
    EXPECT_TRUE(gui_.RunNext());
    EXPECT_TRUE(done);
    EXPECT_FALSE(refresher_->Running());
    return result;
  }

  CSMSMessageList store_;
  states_test::GuiQueue gui_;
  std::unique_ptr<AMX_Sendora::CStateRefresher> refresher_;
};

TEST_F(DeliveryStatesTest, ASendOfThreeIsRefreshedToDeliveredAndSaved) {
  ASSERT_NO_FATAL_FAILURE(SendThree());
  const AMX_Sendora::StateRefresh result = RefreshOnce();
  EXPECT_TRUE(result.asked);
  EXPECT_EQ(result.error, L"");
  ASSERT_EQ(result.changes.size(), 3u);
  CSMSMessageList onDisk;
  onDisk.Load(Wide(root_ / "Messages.dat"));
  for (const CSMSMessageList* store : {&store_, &onDisk})
    for (const CDelivery& delivery : store->Get(CSMSMessage::Sent, 0).deliveries_) {
      EXPECT_EQ(delivery.state_, CDelivery::Delivered) << delivery.name_;
      EXPECT_EQ(delivery.reason_, L"written to the outbox");
    }
  EXPECT_TRUE(refresher_->StatesAvailable());
  EXPECT_FALSE(refresher_->WorthAsking()) << "all final";
  EXPECT_FALSE(refresher_->Refresh());
}

TEST_F(DeliveryStatesTest, AnOlderServiceMarksStatesNotAvailable) {
  ASSERT_NO_FATAL_FAILURE(SendThree());
  // A stand-in for a service of an earlier release, which answers every
  // operation it does not know with 404.
  gateway_test::SocketServer older([](int fd, const std::atomic<bool>&) {
    std::string request;
    gateway_test::ReadRequest(fd, request, 5000);
    gateway_test::WriteAll(fd,
                           gateway_test::HttpReply(404, R"({"protocol":1,"ok":false,)"
                                                        R"("code":2061,"text":"2061 unknown"})"));
  });
  AMX_Internal::ResetConfig();
  AMX_AddServerAddress("127.0.0.1", older.port(), false);
  ASSERT_TRUE(settings_.Apply().empty());
  const std::string before = ReadBytes(root_ / "Messages.dat");
  const AMX_Sendora::StateRefresh result = RefreshOnce();
  EXPECT_TRUE(result.notOffered);
  EXPECT_FALSE(result.asked);
  EXPECT_FALSE(refresher_->StatesAvailable());
  EXPECT_FALSE(refresher_->Refresh()) << "no more asking until the next start";
  EXPECT_EQ(older.connections(), 1);
  EXPECT_EQ(ReadBytes(root_ / "Messages.dat"), before);
  EXPECT_EQ(store_.Get(CSMSMessage::Sent, 0).deliveries_[0].state_, CDelivery::Accepted);
}

TEST_F(DeliveryStatesTest, NoNetworkIsLoggedAndAskedAgainLater) {
  ASSERT_NO_FATAL_FAILURE(SendThree());
  service_.reset();
  const AMX_Sendora::StateRefresh result = RefreshOnce();
  EXPECT_FALSE(result.asked);
  EXPECT_FALSE(result.notOffered);
  EXPECT_NE(result.error, L"");
  EXPECT_TRUE(refresher_->StatesAvailable());
  EXPECT_TRUE(refresher_->WorthAsking());
  EXPECT_NE(LogText().find("Message states not refreshed: "), std::string::npos);
  EXPECT_TRUE(refresher_->Refresh()) << "the next tick asks again";
  EXPECT_TRUE(gui_.RunNext());
}

} // namespace
