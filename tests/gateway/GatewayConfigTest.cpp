// The gateway library's configuration state, its validation and its error
// protocol; the server list from resource texts and the user error text.
#include "CollectingSink.h"
#include "Failure.h"
#include "GatewayCallJournal.h"
#include "NamedCases.h"
#include "amx/AMXException.h"
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "gateway/ServerList.h"
#include "mlog/mlog.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using AMX_Gateway::ProxyMode;
using AMX_Internal::ConfigSnapshot;
using AMX_Internal::GetConfigSnapshot;
using AMX_Internal::ServerAddress;

namespace {

using sendora_test::operator<<;

// The exact text every request must leave when no server is set.
const char* const noServer = "No server address of the SMS service is set";

std::string LastErrorText() {
  // The first call asks for the size, which counts the terminating NUL, so with no error it is 1.
  // The '#' filling shows any byte that was not written, and substr drops the NUL.
  const int size = AMX_GetLastErrorText(nullptr, 0);
  std::string buffer(static_cast<size_t>(size), '#');
  AMX_GetLastErrorText(&buffer[0], size);
  return buffer.substr(0, buffer.size() - 1);
}

class GatewayConfig : public ::testing::Test {
protected:
  // The library's configuration is shared state, so it is reset before and after each test to keep
  // values from leaking into other tests.
  void SetUp() override { AMX_Internal::ResetConfig(); }
  void TearDown() override { AMX_Internal::ResetConfig(); }

  // Made anew for each test; as the journal test shows, it lists the AMX_* calls made during the
  // test, but not AMX_GetLastErrorCode.
  sendora_test::GatewayCallJournal journal_;
};

TEST_F(GatewayConfig, FreshLibraryHasNoAccountNoProxyAndNoError) {
  const auto config = GetConfigSnapshot();
  EXPECT_EQ(config.logger, nullptr);
  EXPECT_TRUE(config.transport.servers.empty());
  EXPECT_TRUE(config.accountID.empty());
  EXPECT_EQ(config.transport.proxyMode, ProxyMode::None);
  EXPECT_TRUE(config.communicationsEnabled);
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_None);
  // A size of 1 is only the terminating NUL, so the text is empty.
  EXPECT_EQ(AMX_GetLastErrorText(nullptr, 0), 1);
}

TEST_F(GatewayConfig, AcceptedValuesAreKept) {
  AMX_SetLanguage(2);
  EXPECT_TRUE(AMX_SetAccountID("J\xC3\xBCrgen 42"));
  EXPECT_TRUE(AMX_SetEmailAddress("user@example.org"));
  EXPECT_TRUE(AMX_SetInstallationCode("K7-99-QX"));
  EXPECT_TRUE(AMX_SetMobileNumber("+61 400 123 456", "61"));
  AMX_SetTimeouts(1000, 2000);
  AMX_SetProxyDetails("proxy.lan", 3128, "me", "pw");
  EXPECT_TRUE(AMX_SetAdditionalData("From:Release=3.0.1"));
  EXPECT_TRUE(AMX_SetAdditionalData("Sender:Product=Sendora3"));
  EXPECT_TRUE(AMX_EnableCommunications(false));

  const auto config = GetConfigSnapshot();
  EXPECT_EQ(config.language, 2);
  EXPECT_EQ(config.accountID, "J\xC3\xBCrgen 42");
  EXPECT_EQ(config.email, "user@example.org");
  EXPECT_EQ(config.installCode, "K7-99-QX");
  // The blanks of the given number are gone.
  EXPECT_EQ(config.mobileNumber, "+61400123456");
  EXPECT_EQ(config.callingCode, "61");
  EXPECT_EQ(config.transport.connectTimeoutMs, 1000u);
  EXPECT_EQ(config.transport.totalTimeoutMs, 2000u);
  // A non-empty host other than "IE" gives Manual mode; "IE" gives System mode, as the next test
  // shows.
  EXPECT_EQ(config.transport.proxyMode, ProxyMode::Manual);
  EXPECT_EQ(config.transport.proxyHost, "proxy.lan");
  EXPECT_EQ(config.transport.proxyPort, 3128);
  EXPECT_EQ(config.transport.proxyUser, "me");
  EXPECT_EQ(config.transport.proxyPassword, "pw");
  // Each "Key:Name=Value" entry is split at '=' into a map key and a value, for example
  // "From:Release" to "3.0.1".
  EXPECT_EQ(config.additionalData, (std::map<std::string, std::string>{
                                       {"From:Release", "3.0.1"}, {"Sender:Product", "Sendora3"}}));
  EXPECT_FALSE(config.communicationsEnabled);
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_None);
}

TEST_F(GatewayConfig, EmptyProxyHostDropsTheProxy) {
  AMX_SetProxyDetails("IE", 8080, "", "");
  EXPECT_EQ(GetConfigSnapshot().transport.proxyMode, ProxyMode::System);
  AMX_SetProxyDetails("", 0, "", "");
  const auto config = GetConfigSnapshot();
  EXPECT_EQ(config.transport.proxyMode, ProxyMode::None);
  EXPECT_TRUE(config.transport.proxyHost.empty());
}

TEST_F(GatewayConfig, ServerListKeepsOrderAndClears) {
  AMX_AddServerAddress("a.example", 443, true);
  AMX_AddServerAddress("b.example", 80, false);
  // Servers are kept in the order they were added, each with its port and secure flag.
  EXPECT_EQ(GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"a.example", 443, true}, {"b.example", 80, false}}));
  AMX_ClearServerAddressList();
  EXPECT_TRUE(GetConfigSnapshot().transport.servers.empty());
}

struct SetterCase {
  const char* name;
  std::function<bool()> call;
  bool accepted;
  // the library's value afterwards, when the case sets one
  std::function<std::string(const ConfigSnapshot&)> field;
  std::string stored;
};

class SetterValidation : public ::testing::TestWithParam<SetterCase> {
protected:
  void SetUp() override { AMX_Internal::ResetConfig(); }
};

// A refused value clears the one before it: no request may go out with a
// value that the user has already replaced.
TEST_P(SetterValidation, RefusalGivesCodeOneAndClearsTheOldValue) {
  // All four values are set first, so each case can show that a refused call empties the earlier
  // value instead of keeping it.
  ASSERT_TRUE(AMX_SetAccountID("before"));
  ASSERT_TRUE(AMX_SetEmailAddress("before@example.org"));
  ASSERT_TRUE(AMX_SetInstallationCode("BEFORE"));
  ASSERT_TRUE(AMX_SetMobileNumber("0400999999", "44"));
  const bool accepted = GetParam().call();
  EXPECT_EQ(accepted, GetParam().accepted);
  if (accepted) {
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_None);
    EXPECT_EQ(LastErrorText(), "");
  } else {
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
    EXPECT_FALSE(LastErrorText().empty());
  }
  if (GetParam().field)
    EXPECT_EQ(GetParam().field(GetConfigSnapshot()), GetParam().stored);
}

std::string AccountOf(const ConfigSnapshot& c) {
  return c.accountID;
}
std::string EmailOf(const ConfigSnapshot& c) {
  return c.email;
}
std::string CodeOf(const ConfigSnapshot& c) {
  return c.installCode;
}
std::string NumberOf(const ConfigSnapshot& c) {
  // Joins number and calling code with '|' so one comparison checks both. "|" means both were
  // emptied. "(02) 9876-5432" with "61" gives "0298765432|61", and "0412 345 678 (work)" gives
  // "0412345678|61", while "ABC" is refused.
  return c.mobileNumber + "|" + c.callingCode;
}

// What the program's number rule accepts, the library accepts: the
// punctuation that rule ignores is dropped.
INSTANTIATE_TEST_SUITE_P(
    Setters, SetterValidation,
    ::testing::Values(
        SetterCase{"AccountNull", [] { return AMX_SetAccountID(nullptr); }, false, AccountOf, ""},
        SetterCase{"AccountControl", [] { return AMX_SetAccountID("ab\ncd"); }, false, AccountOf,
                   ""},
        SetterCase{"AccountTab", [] { return AMX_SetAccountID("ab\tcd"); }, false, AccountOf, ""},
        SetterCase{"AccountEmpty", [] { return AMX_SetAccountID(""); }, true, AccountOf, ""},
        SetterCase{"EmailNoAt", [] { return AMX_SetEmailAddress("user.example.org"); }, false,
                   EmailOf, ""},
        SetterCase{"EmailAtOnly", [] { return AMX_SetEmailAddress("@"); }, false, EmailOf, ""},
        SetterCase{"EmailSpace", [] { return AMX_SetEmailAddress("a b@c.d"); }, false, EmailOf, ""},
        SetterCase{"EmailBlanksAround", [] { return AMX_SetEmailAddress(" ann@c.d  "); }, true,
                   EmailOf, "ann@c.d"},
        SetterCase{"EmailEmpty", [] { return AMX_SetEmailAddress(""); }, true, EmailOf, ""},
        SetterCase{"EmailNull", [] { return AMX_SetEmailAddress(nullptr); }, false, EmailOf, ""},
        SetterCase{"InstallCodeControl", [] { return AMX_SetInstallationCode("K7\x7f"); }, false,
                   CodeOf, ""},
        SetterCase{"MobileLetters", [] { return AMX_SetMobileNumber("ABC", "61"); }, false,
                   NumberOf, "|"},
        SetterCase{"MobilePlusInside", [] { return AMX_SetMobileNumber("04+00", "61"); }, false,
                   NumberOf, "|"},
        SetterCase{"MobileAreaCodeInBrackets",
                   [] { return AMX_SetMobileNumber("(02) 9876-5432", "61"); }, true, NumberOf,
                   "0298765432|61"},
        SetterCase{"MobileDotsAndDashes", [] { return AMX_SetMobileNumber("+61.412-345.678", ""); },
                   true, NumberOf, "+61412345678|"},
        SetterCase{"MobileWithWords",
                   [] { return AMX_SetMobileNumber("0412 345 678 (work)", "61"); }, true, NumberOf,
                   "0412345678|61"},
        SetterCase{"MobileEmpty", [] { return AMX_SetMobileNumber("", "61"); }, true, NumberOf,
                   "|61"},
        SetterCase{"MobileNull", [] { return AMX_SetMobileNumber(nullptr, "61"); }, false, NumberOf,
                   "|"},
        SetterCase{"CallingCodeNull", [] { return AMX_SetMobileNumber("0400", nullptr); }, false,
                   NumberOf, "|"},
        SetterCase{"CallingCodeSigned", [] { return AMX_SetMobileNumber("0400", "-61"); }, false,
                   NumberOf, "|"},
        SetterCase{"CallingCodeText", [] { return AMX_SetMobileNumber("0400", "6x"); }, false,
                   NumberOf, "|"},
        SetterCase{"CallingCodeEmpty", [] { return AMX_SetMobileNumber("0400", ""); }, true,
                   NumberOf, "0400|"},
        SetterCase{"DataNoColon", [] { return AMX_SetAdditionalData("Release=3"); }, false},
        SetterCase{"DataNoEquals", [] { return AMX_SetAdditionalData("From:Release"); }, false},
        SetterCase{"DataEmptyKey", [] { return AMX_SetAdditionalData(":Release=3"); }, false},
        SetterCase{"DataEmptyName", [] { return AMX_SetAdditionalData("From:=3"); }, false},
        SetterCase{"DataEqualsInKey", [] { return AMX_SetAdditionalData("Fr=om:Release"); }, false},
        SetterCase{"DataNull", [] { return AMX_SetAdditionalData(nullptr); }, false},
        SetterCase{"DataEmptyValue", [] { return AMX_SetAdditionalData("From:Release="); }, true}),
    sendora_test::CaseName());

TEST_F(GatewayConfig, RefusedServerAndProxyLeaveStateAndSetCodeOne) {
  // Each refused call sets InvalidArgument. Port 0, port 65536 and an empty host are refused too,
  // so nothing is added.
  AMX_AddServerAddress(nullptr, 80, false);
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
  AMX_AddServerAddress("a.example", 0, false);
  AMX_AddServerAddress("a.example", 65536, false);
  AMX_AddServerAddress("", 80, false);
  EXPECT_TRUE(GetConfigSnapshot().transport.servers.empty());
}

// A refused proxy is not silently replaced by the one before it, nor by a
// direct connection around it: requests fail until it is corrected.
TEST_F(GatewayConfig, ARefusedProxyStopsRequestsUntilCorrected) {
  // Account, e-mail and installation code are valid, so only the proxy can stop the request.
  AMX_AddServerAddress("127.0.0.1", 9, false);
  ASSERT_TRUE(AMX_SetAccountID("4711"));
  ASSERT_TRUE(AMX_SetEmailAddress("user@example.org"));
  ASSERT_TRUE(AMX_SetInstallationCode("K7"));
  for (auto refused :
       std::vector<std::function<void()>>{[] { AMX_SetProxyDetails("other.lan", 70000, "u", "p"); },
                                          [] { AMX_SetProxyDetails("bad host", 3128, "u", "p"); },
                                          [] { AMX_SetProxyDetails(nullptr, 3128, "u", "p"); }}) {
    // A working proxy is set again before each refused call, so each case shows that the refusal
    // drops a proxy that was set, not just that a fresh state stays empty.
    AMX_SetProxyDetails("proxy.lan", 3128, "u", "p");
    refused();
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
    EXPECT_EQ(GetConfigSnapshot().transport.proxyMode, ProxyMode::None);
    EXPECT_EQ(GetConfigSnapshot().transport.proxyHost, "");
    // Fails with InvalidArgument and a text naming the proxy. The connection error that comes once
    // the proxy is cleared shows that this failure comes from the refused proxy instead.
    EXPECT_FALSE(AMX_VerifyAccount(nullptr));
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
    EXPECT_NE(LastErrorText().find("proxy"), std::string::npos) << LastErrorText();
  }
  // An empty host is the accepted way to clear the refused proxy; after it the request goes out
  // directly.
  AMX_SetProxyDetails("", 0, "", "");
  EXPECT_FALSE(AMX_VerifyAccount(nullptr));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection); // tried: nobody listens on port 9
}

TEST_F(GatewayConfig, ErrorTextIsCopiedOnlyIntoALargeEnoughBuffer) {
  ASSERT_FALSE(AMX_SetEmailAddress("no-at-sign"));
  const int needed = AMX_GetLastErrorText(nullptr, 0);
  const std::string text = GetConfigSnapshot().lastErrorText;
  // The size counts the text plus its terminating NUL.
  ASSERT_EQ(needed, static_cast<int>(text.size()) + 1);

  std::string small(static_cast<size_t>(needed - 1), '#');
  // One byte short: nothing is written, so all '#' bytes stay, and the needed size is returned.
  EXPECT_EQ(AMX_GetLastErrorText(&small[0], needed - 1), needed);
  EXPECT_EQ(small, std::string(static_cast<size_t>(needed - 1), '#'));

  std::string exact(static_cast<size_t>(needed), '#');
  EXPECT_EQ(AMX_GetLastErrorText(&exact[0], needed), needed);
  // A buffer of exactly the needed size receives the text and its terminating NUL.
  EXPECT_EQ(exact, text + '\0');

  // A negative size also returns the needed size.
  EXPECT_EQ(AMX_GetLastErrorText(&exact[0], -5), needed);
}

TEST_F(GatewayConfig, SuccessClearsThePreviousError) {
  // The carriage return is a control character, so this call is refused and sets an error, which
  // the accepted call below must clear.
  ASSERT_FALSE(AMX_SetAccountID("a\rb"));
  ASSERT_TRUE(AMX_SetAccountID("ab"));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_None);
  EXPECT_EQ(AMX_GetLastErrorText(nullptr, 0), 1);
}

// Without a server nothing can be posted; the record and the out values
// stay as they were.
// The program asks for message states on a worker thread while a send on
// the GUI thread may be reading why it failed.
TEST_F(GatewayConfig, ACallOnAnotherThreadLeavesThisThreadsErrorAlone) {
  ASSERT_FALSE(AMX_SetEmailAddress("no-at-sign"));
  const std::string text = LastErrorText();
  std::thread other([] {
    // These calls succeed and fail on the other thread, yet this thread's code and text below stay
    // as they were, so the last error is kept per thread.
    EXPECT_TRUE(AMX_EnableCommunications(true));
    EXPECT_FALSE(AMX_GetData(nullptr));
  });
  other.join();
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
  EXPECT_EQ(LastErrorText(), text);
}

TEST_F(GatewayConfig, RequestsWithoutAServerFailWithConnectionError) {
  ASSERT_TRUE(AMX_SetAccountID("4711"));
  ASSERT_TRUE(AMX_SetEmailAddress("user@example.org"));
  ASSERT_TRUE(AMX_SetInstallationCode("K7-99-QX"));
  ASSERT_TRUE(AMX_SetMobileNumber("+61 400 123 456", "61"));
  // Zero-initialised, so the checks after the loop show that the failed call left it untouched.
  AccountStatusRecord status{};
  const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
      {"CreateAccount", [] { return AMX_CreateAccount(0); }},
      {"ConfirmAccount", [] { return AMX_ConfirmAccount(); }},
      {"VerifyAccount", [&] { return AMX_VerifyAccount(&status); }},
      {"VerifyAccountNull", [] { return AMX_VerifyAccount(nullptr); }},
      {"SendSMS", [] { return AMX_SendSMS("+61400123456", "hi", false, false, "Ann", "", ""); }},
      {"EndTransaction",
       [] {
         // The send inside the transaction is not checked; the failure is expected from
         // AMX_EndTransaction.
         AMX_BeginTransaction(1);
         AMX_SendSMS("+61400123456", "hi", false, false, "Ann", "", "");
         return AMX_EndTransaction();
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.first);
    EXPECT_FALSE(operation.second());
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection);
    EXPECT_EQ(LastErrorText(), noServer);
  }
  EXPECT_EQ(status.period[0], '\0');
  EXPECT_EQ(status.credit, 0u);
}

TEST_F(GatewayConfig, JournalRecordsConfigurationCallsInOrder) {
  AMX_SetLanguage(1);
  AMX_SetTimeouts(5000, 30000);
  // Made between recorded calls, yet missing from the expected list.
  AMX_GetLastErrorCode();
  AMX_CancelTransaction();
  EXPECT_EQ(journal_.calls(), (std::vector<std::string>{"AMX_SetLanguage", "AMX_SetTimeouts",
                                                        "AMX_CancelTransaction"}));
}

// A sink that keeps each record's function field and message apart.
class RecordSink : public mlog::sink {
public:
  struct Entry {
    std::wstring function;
    std::wstring message;
  };
  std::vector<Entry> entries;

protected:
  // Keeps the function field of each record apart from its message, so the test can check which
  // operation wrote it.
  void write(const mlog::record_stream& message, mlog::format_provider& record) override {
    entries.push_back({record.function(), message.text()});
  }
  // Left empty: write already keeps what the test needs.
  void output(const wchar_t*, std::size_t) override {}
};

struct OperationLogCase {
  const char* name;
  std::function<void()> call;
  std::wstring function;
};

class GatewayOperationLog : public ::testing::TestWithParam<OperationLogCase> {
protected:
  void SetUp() override { AMX_Internal::ResetConfig(); }
  void TearDown() override { AMX_Internal::ResetConfig(); }
};

// A record names the AMX_* operation that wrote it, whether it failed or
// not, so that a log reader sees which call of the program it belongs to.
TEST_P(GatewayOperationLog, RecordsNameTheOperation) {
  auto sink = std::make_shared<RecordSink>();
  mlog::module_logger logger(L"test");
  logger.add_sink(sink);
  // Trace level, so every record the library writes reaches the sink.
  logger.set_level(mlog::lvl_trace);
  AMX_SetLogger(&logger);
  sink->entries.clear(); // AMX_SetLogger's own record
  GetParam().call();
  // The library keeps the logger's address (the snapshot returns it), so it is cleared before the
  // local logger is destroyed.
  AMX_SetLogger(nullptr);

  ASSERT_FALSE(sink->entries.empty());
  for (const RecordSink::Entry& entry : sink->entries)
    EXPECT_EQ(entry.function, GetParam().function)
        << Text::ToUtf8(entry.message, Text::Utf8Form::WellFormed);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, GatewayOperationLog,
    ::testing::Values(OperationLogCase{"RefusedEmailAddress", [] { AMX_SetEmailAddress("nope"); },
                                       L"AMX_SetEmailAddress"},
                      OperationLogCase{"AcceptedServerAddress",
                                       [] { AMX_AddServerAddress("sms1.example.net", 443, true); },
                                       L"AMX_AddServerAddress"}),
    sendora_test::CaseName());

TEST_F(GatewayConfig, LogsThroughTheHandedLoggerWithoutSecrets) {
  auto sink = std::make_shared<sendora_test::CollectingSink>();
  mlog::module_logger logger(L"test");
  logger.add_sink(sink);
  logger.set_level(mlog::lvl_trace);

  ASSERT_TRUE(AMX_SetInstallationCode("unlogged-code"));
  // Before AMX_SetLogger, the library writes nothing into this sink.
  EXPECT_TRUE(sink->text.empty());

  AMX_SetLogger(&logger);
  EXPECT_EQ(GetConfigSnapshot().logger, &logger);
  ASSERT_TRUE(AMX_SetInstallationCode("topsecret-code"));
  AMX_SetProxyDetails("proxy.lan", 3128, "me", "proxy-password");
  ASSERT_FALSE(AMX_SetEmailAddress("nope"));
  AMX_SetLogger(nullptr);
  ASSERT_TRUE(AMX_SetAccountID("after-logger"));

  // The refused e-mail and the proxy host are logged. The installation code and proxy password are
  // not, and nothing set after the logger was cleared reaches the sink.
  EXPECT_NE(sink->text.find(L"Invalid e-mail address"), std::wstring::npos);
  EXPECT_NE(sink->text.find(L"proxy.lan"), std::wstring::npos);
  EXPECT_EQ(sink->text.find(L"topsecret-code"), std::wstring::npos);
  EXPECT_EQ(sink->text.find(L"proxy-password"), std::wstring::npos);
  EXPECT_EQ(sink->text.find(L"after-logger"), std::wstring::npos);
}

// ---- server list from the resources -------------------------------------

using Entries = std::map<std::wstring, std::wstring>;

Text::Lookup LookupIn(const Entries& entries) {
  // Copies entries into the lambda, so the lookup outlives the temporary map. A missing key gives
  // an empty string, which the server reader takes as the end of the list.
  return [entries](const std::wstring& key) {
    auto found = entries.find(key);
    return found == entries.end() ? std::wstring() : found->second;
  };
}

// Reuses the reset and the journal of GatewayConfig.
class ServerList : public GatewayConfig {};

TEST_F(ServerList, EntriesUpToTheFirstEmptyOneAreAddedInOrder) {
  AMX_AddServerAddress("library.default", 80, false);
  AMX_Sendora::AddServersFromResources(
      LookupIn({{L"IDS_ServerAddress1", L"sms1.example.net:443:1"},
                {L"IDS_ServerAddress2", L"sms2.example.net:80:0"},
                {L"IDS_ServerAddress4", L"never.example.net:80:0"}}));
  // The library default is gone, so the list was cleared first. Entry 3 is missing, so entry 4 is
  // never read.
  EXPECT_EQ(GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"sms1.example.net", 443, true},
                                        {"sms2.example.net", 80, false}}));
}

TEST_F(ServerList, WithoutEntryOneTheLibraryKeepsItsList) {
  AMX_AddServerAddress("library.default", 80, false);
  AMX_Sendora::AddServersFromResources(
      LookupIn({{L"IDS_ServerAddress2", L"sms2.example.net:80:0"}}));
  EXPECT_EQ(GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"library.default", 80, false}}));
  // Only the test's own call appears, so with no entry 1 the reader makes no call into the library
  // at all.
  EXPECT_EQ(journal_.calls(),
            (std::vector<std::string>{"AMX_AddServerAddress"})); // not even cleared
}

struct MalformedCase {
  const char* name;
  std::wstring value;
  std::wstring text;
};

// Entries have the form host:port:secure. More than three pieces, an empty or non-decimal or
// signed port, a port above 65535, a secure flag other than 0 or 1, and an empty host are all
// refused; a missing port or a missing flag gets its own text.
class MalformedServer : public ::testing::TestWithParam<MalformedCase> {
protected:
  void SetUp() override { AMX_Internal::ResetConfig(); }
};

TEST_P(MalformedServer, RaisesItsTextAndKeepsEarlierEntries) {
  const MalformedCase& c = GetParam();
  // Failure runs the call and hands back the CAMXException it raised.
  const CAMXException e = sendora_test::Failure([&] {
    AMX_Sendora::AddServersFromResources(LookupIn(
        {{L"IDS_ServerAddress1", L"good.example:443:1"}, {L"IDS_ServerAddress2", c.value}}));
  });
  // The reason text is followed by the offending entry, for example "serverAddress<h.example::1>
  // ".
  EXPECT_EQ(e.text(), c.text + L"serverAddress<" + c.value + L"> ");
  // Entry 1 was added before entry 2 failed and stays in the list.
  EXPECT_EQ(GetConfigSnapshot().transport.servers,
            (std::vector<ServerAddress>{{"good.example", 443, true}}));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MalformedServer,
    ::testing::Values(
        MalformedCase{"TrailingColon", L"h.example:80:1:",
                      L"Incorrect value of server address (to much parameters) "},
        MalformedCase{"FourPieces", L"h.example:80:1:x",
                      L"Incorrect value of server address (to much parameters) "},
        MalformedCase{"EmptyPort", L"h.example::1", L"Incorrect value of server address "},
        MalformedCase{"TextPort", L"h.example:http:1", L"Incorrect value of server address "},
        MalformedCase{"SignedPort", L"h.example:+80:1", L"Incorrect value of server address "},
        MalformedCase{"PortTooLarge", L"h.example:65536:1", L"Incorrect value of server address "},
        MalformedCase{"SecureTrue", L"h.example:80:true", L"Incorrect value of server address "},
        MalformedCase{"SecureEmpty", L"h.example:80:", L"Incorrect value of server address "},
        MalformedCase{"SecureTwo", L"h.example:80:2", L"Incorrect value of server address "},
        MalformedCase{"EmptyHost", L":80:1", L"Incorrect value of server address "},
        MalformedCase{"HostOnly", L"h.example", L"Incorrect value of port "},
        MalformedCase{"NoSecure", L"h.example:80", L"Incorrect value of isSecure "}),
    sendora_test::CaseName());

// ---- user text of the last failure ---------------------------------------

struct ErrorTextCase {
  const char* name;
  int code;
  std::string libraryText;
  std::wstring expected;
};

class UserErrorText : public ::testing::TestWithParam<ErrorTextCase> {
protected:
  void SetUp() override { AMX_Internal::ResetConfig(); }
  void TearDown() override { AMX_Internal::ResetConfig(); }
};

TEST_P(UserErrorText, JoinsResourceTextAndLibraryText) {
  // Sets the code and the library text directly, with no real failure behind them.
  AMX_Internal::SetLastError(GetParam().code, GetParam().libraryText);
  // Codes 2 and 3 both map to IDS_ERR_InternalError. Codes 0, 7, 9 and -1 have no text here, so
  // only the library text is returned.
  const Entries texts = {
      {L"IDS_ERR_InvalidArgument", L"  The value is not valid. "},
      {L"IDS_ERR_InternalError", L"Internal error."},
      {L"IDS_ERR_ConnectionProblem", L"Cannot reach the SMS service."},
      {L"IDS_ERR_ComunicationTimeout", L"The service did not answer in time."},
      {L"IDS_ERR_ComunicationProblem", L"The service's answer was not understood."},
      {L"IDS_ERR_MessageIsTooLong", L"The message is too long."}};
  // The resource text loses its leading blanks but keeps the trailing one. "\r\n" joins it to the
  // library text only when that text is not empty, as the Timeout case shows. The library text
  // itself loses blanks, CR LF and trailing NULs, and its UTF-8 becomes wide characters.
  EXPECT_EQ(AMX_Sendora::GetLastErrorText(LookupIn(texts)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, UserErrorText,
    ::testing::Values(
        ErrorTextCase{"NoErrorNoText", 0, "", L""},
        ErrorTextCase{"CodeZeroWithText", 0, "odd", L"odd"},
        ErrorTextCase{"InvalidArgument", 1, "bad e-mail",
                      L"The value is not valid. \r\nbad e-mail"},
        ErrorTextCase{"Internal2", 2, "x", L"Internal error.\r\nx"},
        ErrorTextCase{"Internal3", 3, "y", L"Internal error.\r\ny"},
        ErrorTextCase{"Connection", 4, "refused", L"Cannot reach the SMS service.\r\nrefused"},
        ErrorTextCase{"Timeout", 5, "", L"The service did not answer in time."},
        ErrorTextCase{"Communication", 6, "HTTP 500",
                      L"The service's answer was not understood.\r\nHTTP 500"},
        ErrorTextCase{"RefusedHasNoKey", 7, "2013 Account unknown", L"2013 Account unknown"},
        ErrorTextCase{"TooLong", 8, "", L"The message is too long."},
        ErrorTextCase{"UnknownCode", 9, "later code", L"later code"},
        ErrorTextCase{"NegativeCode", -1, "minus", L"minus"},
        ErrorTextCase{"LibraryTextTrimmed", 7,
                      std::string(" \t2017 Expired\r\n") + std::string(2, '\0'), L"2017 Expired"},
        ErrorTextCase{"NonAsciiLibraryText", 7, "2061 Gesperrt f\xC3\xBCr Sie",
                      L"2061 Gesperrt f\u00FCr Sie"}),
    sendora_test::CaseName());

} // namespace
