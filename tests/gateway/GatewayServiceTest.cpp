// The gateway library against the real sendora-gatewayd on loopback: the
// account flow, batches with refusals, scheduled delivery, credit, server
// hand-over, a real HTTP proxy (tinyproxy) and TLS with a test CA made here.
#include "GatewayTestSupport.h"

#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "records/Settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace gateway_test;
using namespace sendora_test;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

std::wstring Wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// The program's classification of a failed send (the number at the start
// of the error text, fatal or not).
int LeadingCode() {
  return std::atoi(LastErrorText().c_str());
}

std::string LocalTimeIn(int seconds) {
  const std::time_t when = std::time(nullptr) + seconds;
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// What AMX_GetSendResults tells of the last send call.
std::vector<int32_t> SendResults() {
  const int32_t* codes = nullptr;
  const int count = AMX_GetSendResults(&codes);
  return count == 0 ? std::vector<int32_t>{} : std::vector<int32_t>(codes, codes + count);
}

class Service : public ::testing::Test {
protected:
  virtual std::vector<std::string> Options() {
    return {"--daily-limit", "100000", "--credit", "5000"};
  }

  void SetUp() override {
    if (GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    service_ = std::make_unique<Gatewayd>(dir_.Path(), Options());
    AMX_Internal::ResetConfig();
    AMX_AddServerAddress("127.0.0.1", service_->port(), false);
    ASSERT_TRUE(AMX_SetAccountID("4711"));
    ASSERT_TRUE(AMX_SetEmailAddress("user@example.org"));
    ASSERT_TRUE(AMX_SetMobileNumber("0400 123 456", "61"));
    ASSERT_TRUE(AMX_SetAdditionalData("Sender:Product=Sendora3"));
    AMX_SetTimeouts(2000, 15000);
  }
  void TearDown() override { AMX_Internal::ResetConfig(); }

  // create, read the mailed code, confirm
  void OpenAccount() {
    ASSERT_TRUE(AMX_CreateAccount(0)) << LastErrorText();
    const std::string code = WaitForInstallationCode(service_->mailDir());
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(AMX_SetInstallationCode(code.c_str()));
    ASSERT_TRUE(AMX_ConfirmAccount()) << LastErrorText();
  }

  std::vector<json> Delivered() { return Outbox(service_->outbox()); }

  TempDir dir_;
  std::unique_ptr<Gatewayd> service_;
};

TEST_F(Service, CreateConfirmAndVerifyAnAccount) {
  ASSERT_TRUE(AMX_CreateAccount(0)) << LastErrorText();
  const std::string code = WaitForInstallationCode(service_->mailDir());
  ASSERT_FALSE(code.empty());

  ASSERT_TRUE(AMX_SetInstallationCode("WRONG-CODE"));
  EXPECT_FALSE(AMX_ConfirmAccount());
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Refused);
  EXPECT_EQ(LeadingCode(), 2013) << LastErrorText();

  ASSERT_TRUE(AMX_SetInstallationCode(code.c_str()));
  ASSERT_TRUE(AMX_ConfirmAccount()) << LastErrorText();
  AccountStatusRecord record{};
  ASSERT_TRUE(AMX_VerifyAccount(&record)) << LastErrorText();
  EXPECT_NE(std::string(record.period).find(" - "), std::string::npos) << record.period;
  EXPECT_EQ(record.limit, 100000u);
  EXPECT_EQ(record.remaining, 100000u);
  EXPECT_EQ(record.credit, 5000u);
}

// Registering again (a new installation, a lost code): the library asks for
// a new code, which the holder confirms; the old code works until then.
TEST_F(Service, RegisteringAgainTakesTheNewCodeOnceConfirmed) {
  OpenAccount();
  const std::string first = WaitForInstallationCode(service_->mailDir());
  ASSERT_TRUE(AMX_CreateAccount(0)) << LastErrorText();
  std::string second = first;
  for (int i = 0; i < 300 && second == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    second = WaitForInstallationCode(service_->mailDir());
  }
  ASSERT_NE(second, first) << "no second code was mailed";
  EXPECT_TRUE(AMX_VerifyAccount(nullptr)) << "the old code stands until the new one is confirmed";
  ASSERT_TRUE(AMX_SetInstallationCode(second.c_str()));
  ASSERT_TRUE(AMX_ConfirmAccount()) << LastErrorText();
  EXPECT_TRUE(AMX_VerifyAccount(nullptr)) << LastErrorText();
  ASSERT_TRUE(AMX_SetInstallationCode(first.c_str()));
  EXPECT_FALSE(AMX_VerifyAccount(nullptr));
  EXPECT_EQ(LeadingCode(), 2012) << LastErrorText();
}

TEST_F(Service, AWrongInstallationCodeIsFatalForStatusAndSending) {
  OpenAccount();
  ASSERT_TRUE(AMX_SetInstallationCode("NOT-THE-CODE"));
  EXPECT_FALSE(AMX_VerifyAccount(nullptr));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Refused);
  EXPECT_EQ(LeadingCode(), 2012) << LastErrorText();
  EXPECT_FALSE(AMX_SendSMS("0400 111 222", "hi", false, false, "", "", ""));
  EXPECT_EQ(LeadingCode(), 2012) << LastErrorText();
  EXPECT_TRUE(Delivered().empty());
}

// As the program's send pipeline does it in lump mode: a transaction per
// 500 recipients, each ended as one request.
TEST_F(Service, TwelveHundredRecipientsInTransactionsOfFiveHundredWithOneRefused) {
  OpenAccount();
  const int total = 1200;
  const int refusedAt = 700;
  auto numberOf = [&](int i) {
    char text[32];
    std::snprintf(text, sizeof text, "+61 400 %06d", i);
    return i == refusedAt ? std::string("+61 400 12") : std::string(text);
  };
  std::vector<std::pair<bool, std::string>> ends; // result and error text per batch
  for (int i = 0; i < total; ++i) {
    if (i % 500 == 0) {
      if (i > 0) {
        const bool ended = AMX_EndTransaction();
        ends.emplace_back(ended, ended ? "" : LastErrorText());
      }
      ASSERT_TRUE(AMX_BeginTransaction(1));
    }
    ASSERT_TRUE(
        AMX_SendSMS(numberOf(i).c_str(), "Meeting moved to 10:00", false, false, "", "", ""))
        << i << LastErrorText();
  }
  const bool ended = AMX_EndTransaction();
  ends.emplace_back(ended, ended ? "" : LastErrorText());

  ASSERT_EQ(ends.size(), 3u);
  EXPECT_TRUE(ends[0].first);
  EXPECT_FALSE(ends[1].first);
  EXPECT_TRUE(ends[2].first);
  // non-fatal for the program: the text starts with the per-message code
  EXPECT_EQ(std::atoi(ends[1].second.c_str()), 2040) << ends[1].second;
  EXPECT_NE(ends[1].second.find("+6140012"), std::string::npos) << ends[1].second;
  EXPECT_NE(ends[1].second.find("1 of 500 messages refused"), std::string::npos) << ends[1].second;

  const std::vector<json> delivered = Delivered();
  EXPECT_EQ(delivered.size(), static_cast<size_t>(total - 1));
  std::set<std::string> numbers;
  for (const json& line : delivered)
    numbers.insert(line["to"].get<std::string>());
  EXPECT_EQ(numbers.size(), static_cast<size_t>(total - 1));
  EXPECT_EQ(numbers.count("+61400000699"), 1u);
  EXPECT_EQ(numbers.count("+61400000701"), 1u);

  AccountStatusRecord record{};
  ASSERT_TRUE(AMX_VerifyAccount(&record));
  EXPECT_EQ(record.credit, 5000u - (total - 1)); // one part each
}

// A deliberate second message with the same text is a new message.
TEST_F(Service, TheSameTextSentTwiceInTwoSendsIsDeliveredTwice) {
  OpenAccount();
  ASSERT_TRUE(AMX_SendSMS("0400 111 222", "see you", false, false, "", "", ""));
  ASSERT_TRUE(AMX_SendSMS("0400 111 222", "see you", false, false, "", "", "")) << LastErrorText();
  ASSERT_TRUE(AMX_BeginTransaction(1));
  ASSERT_TRUE(AMX_SendSMS("0400 111 222", "see you", false, false, "", "", ""));
  ASSERT_TRUE(AMX_EndTransaction()) << LastErrorText();
  EXPECT_EQ(Delivered().size(), 3u);
}

// Forwards each request to the service; while dropping, the reply is lost
// on the way back (the connection closes before any byte of it), as when
// a network fails after the service took the request.
class LosingRelay {
public:
  explicit LosingRelay(int servicePort)
      : server_([this, servicePort](int fd, const std::atomic<bool>&) {
          std::string request;
          if (!ReadRequest(fd, request, 5000))
            return;
          const size_t path = request.find("/api/v1/") + 8;
          const std::string op = request.substr(path, request.find(' ', path) - path);
          std::string reply;
          const int status =
              PostDirectly(servicePort, op, request.substr(request.find("\r\n\r\n") + 4), reply);
          if (!dropping)
            WriteAll(fd, HttpReply(status, reply));
        }) {}
  int port() const { return server_.port(); }
  std::atomic<bool> dropping{true};

private:
  SocketServer server_;
};

// A send whose reply was lost may well have been delivered: sending it
// again, as the program does when the user retries, must not deliver it a
// second time, and ends as a success.
TEST_F(Service, ASendRetriedAfterALostReplyIsDeliveredOnce) {
  OpenAccount();
  LosingRelay relay(service_->port());
  AMX_ClearServerAddressList();
  AMX_AddServerAddress("127.0.0.1", relay.port(), false);

  EXPECT_FALSE(AMX_SendSMS("0400 111 222", "one by one", false, false, "", "", ""));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Communication) << LastErrorText();
  auto batch = [] {
    if (!AMX_BeginTransaction(1))
      return false;
    for (const char* number : {"0400 111 333", "0400 111 444", "0400 111 444"})
      if (!AMX_SendSMS(number, "in a batch", false, false, "", "", ""))
        return false;
    return AMX_EndTransaction();
  };
  EXPECT_FALSE(batch());
  EXPECT_EQ(Delivered().size(), 4u); // the service took both requests

  relay.dropping = false;
  EXPECT_TRUE(AMX_SendSMS("0400 111 222", "one by one", false, false, "", "", ""))
      << LastErrorText();
  EXPECT_TRUE(batch()) << LastErrorText();
  EXPECT_EQ(Delivered().size(), 4u);

  // once the retry went through, the same again is a new send
  EXPECT_TRUE(batch()) << LastErrorText();
  EXPECT_EQ(Delivered().size(), 7u);
}

// A lost reply hands the very request over to the next server, which
// knows its keys: delivered once.
TEST_F(Service, AHandOverAfterALostReplyDeliversOnce) {
  OpenAccount();
  LosingRelay relay(service_->port());
  AMX_ClearServerAddressList();
  AMX_AddServerAddress("127.0.0.1", relay.port(), false);
  AMX_AddServerAddress("127.0.0.1", service_->port(), false);
  EXPECT_TRUE(AMX_SendSMS("0400 111 222", "handed over", false, false, "", "", ""))
      << LastErrorText();
  EXPECT_EQ(Delivered().size(), 1u);
  AccountStatusRecord record{};
  ASSERT_TRUE(AMX_VerifyAccount(&record));
  EXPECT_EQ(record.credit, 4999u); // charged once
}

// A text beyond six parts is sent, cut by the service at a character
// boundary, and charged for what was delivered; the counter said so.
TEST_F(Service, ALongTextIsSentCutCountedAndFlagged) {
  OpenAccount();
  const std::string a917(917, 'a');
  std::string cyrillic;
  for (int i = 0; i < 401; ++i)
    cyrillic += "\xD1\x8F"; // я
  const struct {
    const char* name;
    std::string text;
    int parts;
    std::string delivered;
  } cases[] = {
      {"seven GSM parts", std::string(153 * 6 + 10, 'b'), 7, std::string(918, 'b')},
      {"escape pair at the cut", a917 + "{tail", 7, a917},
      // the program hands a character beyond the BMP over as two surrogates
      {"surrogate pair at the cut", cyrillic + "\xED\xA0\xBD\xED\xB8\x80 tail", 7, cyrillic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int sms = 0;
    int characters = 0;
    bool truncated = false;
    ASSERT_TRUE(
        AMX_GetSMSInformation(c.text.c_str(), &sms, &characters, nullptr, &truncated, 0, 0));
    EXPECT_EQ(sms, c.parts);
    EXPECT_TRUE(truncated);
    AccountStatusRecord before{};
    ASSERT_TRUE(AMX_VerifyAccount(&before));
    ASSERT_TRUE(AMX_SendSMS("0400 111 222", c.text.c_str(), false, false, "", "", ""))
        << LastErrorText();
    const json last = Delivered().back();
    EXPECT_EQ(last["text"], c.delivered);
    EXPECT_EQ(last["parts"], 6);
    AccountStatusRecord after{};
    ASSERT_TRUE(AMX_VerifyAccount(&after));
    EXPECT_EQ(before.credit - after.credit, 6u);
  }
}

// A number that libphonenumber cannot read is refused alone, as one that
// is not assigned: the rest of the batch is delivered.
TEST_F(Service, AnUnreadableRecipientIsRefusedAlone) {
  OpenAccount();
  ASSERT_TRUE(AMX_BeginTransaction(1));
  for (const char* number : {"0400 111 222", "123456789012345678", "0400 111 333"})
    ASSERT_TRUE(AMX_SendSMS(number, "hello", false, false, "", "", "")) << LastErrorText();
  EXPECT_FALSE(AMX_EndTransaction());
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Refused);
  EXPECT_EQ(LeadingCode(), 2040) << LastErrorText(); // not fatal for the program
  EXPECT_NE(LastErrorText().find("123456789012345678"), std::string::npos) << LastErrorText();
  EXPECT_EQ(Delivered().size(), 2u);
  EXPECT_EQ(SendResults(), (std::vector<int32_t>{0, 2040, 0}));

  // Outside a transaction: the one message; a call without an answer
  // tells of none.
  ASSERT_TRUE(AMX_SendSMS("0400 111 444", "hello", false, false, "", "", ""));
  EXPECT_EQ(SendResults(), (std::vector<int32_t>{0}));
  service_.reset();
  EXPECT_FALSE(AMX_SendSMS("0400 111 555", "hello", false, false, "", "", ""));
  EXPECT_EQ(SendResults(), (std::vector<int32_t>{}));
}

// The settings as the user typed them reach the service: a punctuated own
// number gives the country that local recipients are read in.
TEST_F(Service, APunctuatedOwnNumberFromTheSettingsIsUsed) {
  AMX_Internal::ResetConfig();
  AMX_AddServerAddress("127.0.0.1", service_->port(), false);
  CSettings settings;
  settings.accountID_ = L"4711";
  settings.email_ = L"user@example.org";
  settings.mobile_ = L"(02) 9876-5432";
  settings.countryCode_ = 61;
  EXPECT_TRUE(settings.Apply().empty());
  ASSERT_TRUE(AMX_CreateAccount(0)) << LastErrorText();
  settings.installCode_ = Wide(WaitForInstallationCode(service_->mailDir()));
  EXPECT_TRUE(settings.Apply().empty());
  ASSERT_TRUE(AMX_ConfirmAccount()) << LastErrorText();
  ASSERT_TRUE(AMX_SendSMS("0412 345 678", "from the settings", false, false, "", "", ""))
      << LastErrorText();
  const std::vector<json> delivered = Delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["to"], "+61412345678");

  // a value refused is named, and no older one stays in force
  settings.email_ = L"not an address";
  const std::vector<CSettings::RefusedValue> refused = settings.Apply();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].setting, L"email");
  EXPECT_FALSE(refused[0].reason.empty());
  EXPECT_FALSE(AMX_SendSMS("0412 345 678", "not sent", false, false, "", "", ""));
  EXPECT_EQ(Delivered().size(), 1u);
}

TEST_F(Service, AScheduledMessageIsDeliveredOnlyAfterItsTime) {
  OpenAccount();
  const std::string when = LocalTimeIn(3);
  const auto sent = Clock::now();
  ASSERT_TRUE(
      AMX_SendSMS("0400 111 222", "Reminder: call Anna", false, false, "Me", when.c_str(), ""))
      << LastErrorText();
  ASSERT_TRUE(AMX_SendSMS("0400 333 444", "right now", false, false, "", "", ""));
  std::vector<json> delivered = Delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["to"], "+61400333444");

  while (Delivered().size() < 2 && Clock::now() - sent < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto waited = Clock::now() - sent;
  delivered = Delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1]["to"], "+61400111222");
  EXPECT_EQ(delivered[1]["text"], "Reminder: call Anna");
  EXPECT_GE(waited, std::chrono::milliseconds(1900)); // not before its (whole) second
}

// ---- message states and cancelling ------------------------------------------------------

// The keys AMX_GetSendKeys gives for the last send call.
std::vector<std::string> SendKeys() {
  const char* const* keys = nullptr;
  const int count = AMX_GetSendKeys(&keys);
  return count == 0 ? std::vector<std::string>{} : std::vector<std::string>(keys, keys + count);
}

std::vector<const char*> Pointers(const std::vector<std::string>& keys) {
  std::vector<const char*> pointers;
  for (const std::string& key : keys)
    pointers.push_back(key.c_str());
  return pointers;
}

// One send of a text to three numbers; the keys of its messages.
std::vector<std::string> SendToThree(const char* text) {
  EXPECT_TRUE(AMX_BeginTransaction(1));
  for (const char* number : {"0400 111 111", "0400 222 222", "0400 333 333"})
    EXPECT_TRUE(AMX_SendSMS(number, text, false, false, "", "", "")) << LastErrorText();
  EXPECT_TRUE(AMX_EndTransaction()) << LastErrorText();
  return SendKeys();
}

std::vector<AMX_MessageState> StatesOf(const std::vector<std::string>& keys) {
  const std::vector<const char*> pointers = Pointers(keys);
  std::vector<AMX_MessageState> states(keys.size());
  EXPECT_TRUE(AMX_GetMessageStates(pointers.data(), static_cast<int>(keys.size()), states.data()))
      << LastErrorText();
  return states;
}

std::vector<int32_t> Cancel(const std::vector<std::string>& keys) {
  const std::vector<const char*> pointers = Pointers(keys);
  std::vector<int32_t> outcomes(keys.size(), -1);
  EXPECT_TRUE(AMX_CancelMessages(pointers.data(), static_cast<int>(keys.size()), outcomes.data()))
      << LastErrorText();
  return outcomes;
}

int64_t UtcNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

// The requests of an operation in the service's request log.
int LoggedRequests(const std::string& log, const std::string& op) {
  std::istringstream lines(ReadFile(log));
  std::string line;
  int count = 0;
  while (std::getline(lines, line))
    count += line.find(" " + op + " ") != std::string::npos;
  return count;
}

TEST_F(Service, SentMessagesAreDeliveredToTheOutboxAndAReminderIsCancelled) {
  OpenAccount();
  const int64_t before = UtcNow();
  const std::vector<std::string> sent = SendToThree("Dinner at eight");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 3u);
  ASSERT_EQ(Delivered().size(), 3u);

  for (const AMX_MessageState& state : StatesOf(sent)) {
    EXPECT_EQ(state.state, AMX_MS_Delivered);
    EXPECT_GE(state.changedAt, before - 1);
    EXPECT_LE(state.changedAt, UtcNow() + 1);
    EXPECT_EQ(state.dueAt, 0);
    EXPECT_STREQ(state.reason, "written to the outbox");
  }

  ASSERT_TRUE(AMX_SendSMS("0400 444 444", "Reminder: dentist", false, false, "",
                          LocalTimeIn(3600).c_str(), ""));
  const std::vector<std::string> reminder = SendKeys();
  ASSERT_EQ(reminder.size(), 1u);
  const AMX_MessageState held = StatesOf(reminder)[0];
  EXPECT_EQ(held.state, AMX_MS_Scheduled);
  EXPECT_NEAR(static_cast<double>(held.dueAt), static_cast<double>(UtcNow() + 3600), 5);

  AccountStatusRecord credit{};
  ASSERT_TRUE(AMX_VerifyAccount(&credit));
  const std::vector<std::string> toCancel = {reminder[0], sent[1], std::string(64, 'f')};
  EXPECT_EQ(Cancel(toCancel),
            (std::vector<int32_t>{AMX_CO_Cancelled, AMX_CO_TooLate, AMX_CO_Unknown}));
  const std::vector<AMX_MessageState> after = StatesOf({reminder[0], sent[1], toCancel[2]});
  EXPECT_EQ(after[0].state, AMX_MS_Cancelled);
  EXPECT_EQ(after[1].state, AMX_MS_Delivered); // too late changes nothing
  EXPECT_EQ(after[2].state, AMX_MS_Unknown);
  EXPECT_EQ(after[2].changedAt, 0);

  // asked again, the cancel is harmless and gives nothing back twice
  EXPECT_EQ(Cancel({reminder[0]}), std::vector<int32_t>{AMX_CO_Cancelled});
  AccountStatusRecord refunded{};
  ASSERT_TRUE(AMX_VerifyAccount(&refunded));
  EXPECT_EQ(refunded.credit, credit.credit + 1);
  EXPECT_EQ(Delivered().size(), 3u);
}

// The program's refresh of a long history: its keys in requests of 500,
// the answers in the order of the keys across the requests.
TEST_F(Service, TwelveHundredKeysAreAskedForInThreeRequests) {
  OpenAccount();
  const std::vector<std::string> sent = SendToThree("hello");
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> keys;
  for (int i = 0; i < 1200; ++i)
    keys.push_back("never-sent-" + std::to_string(i));
  const size_t places[] = {0, 500, 1199};
  for (size_t i = 0; i < 3; ++i)
    keys[places[i]] = sent[i];

  const std::vector<AMX_MessageState> states = StatesOf(keys);
  EXPECT_EQ(LoggedRequests(service_->log(), "messageStates"), 3);
  for (size_t i = 0; i < states.size(); ++i) {
    const bool isSent = std::find(std::begin(places), std::end(places), i) != std::end(places);
    EXPECT_EQ(states[i].state, isSent ? AMX_MS_Delivered : AMX_MS_Unknown) << i;
  }
  EXPECT_EQ(Cancel(keys).size(), 1200u);
  EXPECT_EQ(LoggedRequests(service_->log(), "cancelMessages"), 3);
}

class ServiceWithoutCredit : public Service {
protected:
  std::vector<std::string> Options() override { return {"--credit", "2"}; }
};

TEST_F(ServiceWithoutCredit, RunningOutOfCreditIsFatalAndKeepsTheAcceptedMessages) {
  OpenAccount();
  ASSERT_TRUE(AMX_BeginTransaction(1));
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(
        AMX_SendSMS(("0400 111 22" + std::to_string(i)).c_str(), "hi", false, false, "", "", ""));
  EXPECT_FALSE(AMX_EndTransaction());
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Refused);
  EXPECT_EQ(LeadingCode(), 2016) << LastErrorText(); // fatal: the program stops the send
  EXPECT_EQ(Delivered().size(), 2u);
  EXPECT_EQ(SendResults(), (std::vector<int32_t>{0, 0, 2016, 2016}));
  AccountStatusRecord record{};
  ASSERT_TRUE(AMX_VerifyAccount(&record));
  EXPECT_EQ(record.credit, 0u);
}

TEST_F(Service, AnUnreachableFirstServerHandsOverToTheSecond) {
  AMX_ClearServerAddressList();
  AMX_AddServerAddress("127.0.0.1", FreePort(), false);
  AMX_AddServerAddress("127.0.0.1", service_->port(), false);
  OpenAccount();
  EXPECT_TRUE(AMX_SendSMS("0400 111 222", "via the second", false, false, "", "", ""));
  EXPECT_EQ(Delivered().size(), 1u);
}

// Whoever blocks the TLS server (here: the plain service on its port, which
// fails the handshake) must not get the request, code and all, in clear
// from the plain server after it.
TEST_F(Service, ABlockedTlsServerNeverHandsOverToAPlainOne) {
  OpenAccount();
  AMX_ClearServerAddressList();
  AMX_AddServerAddress("localhost", service_->port(), true);
  AMX_AddServerAddress("127.0.0.1", service_->port(), false);
  EXPECT_FALSE(AMX_VerifyAccount(nullptr));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection) << LastErrorText();
  EXPECT_NE(LastErrorText().find("127.0.0.1:" + std::to_string(service_->port()) +
                                 ": not tried, a request never goes unencrypted after an "
                                 "encrypted server failed"),
            std::string::npos)
      << LastErrorText();
  // The handshake reads as a broken request; a verifyAccount never came.
  EXPECT_EQ(ReadFile(service_->log()).find("verifyAccount"), std::string::npos)
      << ReadFile(service_->log());
}

// What AMX_GetData gives with communications off is what the service
// accepts: the program mails it, and the mail gateway posts it on.
TEST_F(Service, PreparedDocumentsAreAcceptedAsTheyAre) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  const char* data = nullptr;
  std::string reply;
  ASSERT_TRUE(AMX_CreateAccount(0));
  ASSERT_TRUE(AMX_GetData(&data));
  EXPECT_EQ(PostDirectly(service_->port(), "createAccount", data, reply), 200);
  EXPECT_EQ(json::parse(reply)["ok"], true) << reply;
  const std::string code = WaitForInstallationCode(service_->mailDir());
  ASSERT_TRUE(AMX_SetInstallationCode(code.c_str()));

  ASSERT_TRUE(AMX_ConfirmAccount());
  ASSERT_TRUE(AMX_GetData(&data));
  EXPECT_EQ(PostDirectly(service_->port(), "confirmAccount", data, reply), 200);
  EXPECT_EQ(json::parse(reply)["ok"], true) << reply;

  ASSERT_TRUE(AMX_BeginTransaction(1));
  ASSERT_TRUE(AMX_SendSMS("0400 111 222",
                          "Gr\xC3\xBC\xC3\x9F"
                          "e \xE2\x82\xAC",
                          false, false, "", "", ""));
  ASSERT_TRUE(
      AMX_SendSMS("+49 151 1234 5678", "\xED\xA0\xBD\xED\xB8\x80", false, false, "", "", ""));
  ASSERT_TRUE(AMX_EndTransaction());
  ASSERT_TRUE(AMX_GetData(&data));
  EXPECT_EQ(PostDirectly(service_->port(), "send", data, reply), 200);
  const json answer = json::parse(reply);
  ASSERT_EQ(answer["results"].size(), 2u) << reply;
  EXPECT_EQ(answer["results"][0]["accepted"], true) << reply;
  EXPECT_EQ(answer["results"][1]["accepted"], true) << reply;
  const std::vector<json> delivered = Delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0]["text"], "Gr\xC3\xBC\xC3\x9F"
                                  "e \xE2\x82\xAC");
  EXPECT_EQ(delivered[1]["text"], "\xF0\x9F\x98\x80");
}

// ---- through a real HTTP proxy --------------------------------------------------

class Tinyproxy {
public:
  Tinyproxy(const TempDir& dir, const std::string& extraConfig = "")
      : port_(FreePort()), log_(dir / "tinyproxy.log") {
    const std::string conf = dir / "tinyproxy.conf";
    WriteFile(conf, "Port " + std::to_string(port_) +
                        "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nLogFile \"" + log_ +
                        "\"\nMaxClients 10\nAllow 127.0.0.1\nDisableViaHeader Yes\n" + extraConfig);
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf});
    if (!WaitForListener(port_, 10000))
      throw std::runtime_error("tinyproxy did not start: " + ReadFile(log_));
  }
  int port() const { return port_; }
  std::string Log() const { return ReadFile(log_); }

private:
  int port_;
  std::string log_;
  std::unique_ptr<ChildProcess> child_;
};

class ThroughProxy : public Service {
protected:
  void SetUp() override {
    Service::SetUp();
    if (IsSkipped())
      return;
    if (::access("/usr/bin/tinyproxy", X_OK) != 0)
      GTEST_SKIP() << "tinyproxy is not installed";
    OpenAccount();
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(service_->port()); }
  TempDir proxyDir_;
};

TEST_F(ThroughProxy, AManualProxyCarriesTheRequest) {
  Tinyproxy proxy(proxyDir_);
  AMX_SetProxyDetails("127.0.0.1", proxy.port(), "", "");
  ASSERT_TRUE(AMX_VerifyAccount(nullptr)) << LastErrorText();
  EXPECT_NE(proxy.Log().find("http://" + Target() + "/api/v1/verifyAccount"), std::string::npos)
      << proxy.Log();
}

TEST_F(ThroughProxy, ProxyCredentialsAreSent) {
  Tinyproxy proxy(proxyDir_, "BasicAuth sendora s3cret\n");
  AMX_SetProxyDetails("127.0.0.1", proxy.port(), "sendora", "wrong");
  EXPECT_FALSE(AMX_VerifyAccount(nullptr));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Communication) << LastErrorText();
  // tinyproxy answers 401 and closes; the status is in the text
  EXPECT_NE(LastErrorText().find("HTTP status 401"), std::string::npos) << LastErrorText();
  EXPECT_EQ(LastErrorText().find("wrong"), std::string::npos) << LastErrorText();
  AMX_SetProxyDetails("127.0.0.1", proxy.port(), "sendora", "s3cret");
  EXPECT_TRUE(AMX_VerifyAccount(nullptr)) << LastErrorText();
}

TEST_F(ThroughProxy, SystemSettingsMeanTheProxyEnvironment) {
  Tinyproxy proxy(proxyDir_);
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv http("http_proxy", url.c_str());
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  AMX_SetProxyDetails("IE", 8080, "", ""); // as the settings pass it
  ASSERT_TRUE(AMX_VerifyAccount(nullptr)) << LastErrorText();
  EXPECT_NE(proxy.Log().find("/api/v1/verifyAccount"), std::string::npos) << proxy.Log();

  // no_proxy of the environment is honoured too
  ScopedEnv except("no_proxy", "127.0.0.1");
  const size_t before = proxy.Log().size();
  ASSERT_TRUE(AMX_VerifyAccount(nullptr)) << LastErrorText();
  EXPECT_EQ(proxy.Log().find("/api/v1/verifyAccount", before), std::string::npos);
}

TEST_F(ThroughProxy, NoProxyIgnoresTheEnvironment) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
  ScopedEnv http("http_proxy", dead.c_str());
  ScopedEnv noProxy("no_proxy", nullptr);
  AMX_SetProxyDetails("", 0, "", ""); // as the settings' direct connection does
  EXPECT_TRUE(AMX_VerifyAccount(nullptr)) << LastErrorText();
  AMX_SetProxyDetails("IE", 0, "", "");
  EXPECT_FALSE(AMX_VerifyAccount(nullptr));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection) << LastErrorText();
}

// ---- TLS --------------------------------------------------------------------------------

// A CA and a server certificate for "localhost" only, made with openssl.
void MakeCertificates(const TempDir& dir) {
  const std::string d = dir.Path();
  WriteFile(d + "/san.ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
  const std::string script =
      "set -e; cd '" + d +
      "';"
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj '/CN=Sendora Test CA' 2>/dev/null;"
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
      "-subj '/CN=localhost' 2>/dev/null;"
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile san.ext 2>/dev/null";
  const RunResult made = RunProcess({"/bin/sh", "-c", script});
  ASSERT_EQ(made.status, 0) << made.err;
}

class OverTls : public Service {
protected:
  std::vector<std::string> Options() override {
    MakeCertificates(certs_);
    return {"--tls-cert", certs_ / "server.pem", "--tls-key", certs_ / "server.key"};
  }
  void UseSecure(const char* host) {
    AMX_ClearServerAddressList();
    AMX_AddServerAddress(host, service_->port(), true);
  }
  TempDir certs_;
  ScopedEnv curlBundle_{"CURL_CA_BUNDLE", nullptr};
  ScopedEnv certDir_{"SSL_CERT_DIR", nullptr};
};

TEST_F(OverTls, TheServerIsTrustedThroughTheTestCa) {
  ScopedEnv trust("SSL_CERT_FILE", (certs_ / "ca.pem").c_str());
  UseSecure("localhost");
  EXPECT_TRUE(AMX_CreateAccount(0)) << LastErrorText();
}

TEST_F(OverTls, AnUntrustedOrMisnamedServerIsNotReached) {
  {
    ScopedEnv noTrust("SSL_CERT_FILE", nullptr);
    UseSecure("localhost");
    EXPECT_FALSE(AMX_CreateAccount(0));
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection);
    EXPECT_NE(LastErrorText().find("certificate"), std::string::npos) << LastErrorText();
  }
  ScopedEnv trust("SSL_CERT_FILE", (certs_ / "ca.pem").c_str());
  UseSecure("127.0.0.1"); // the certificate names localhost only
  EXPECT_FALSE(AMX_CreateAccount(0));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection);
  EXPECT_NE(LastErrorText().find("127.0.0.1"), std::string::npos) << LastErrorText();
  EXPECT_TRUE(InstallationCodeFromMail(service_->mailDir()).empty()); // nothing got through
}

} // namespace
