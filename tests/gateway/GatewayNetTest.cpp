// The gateway library's requests without the service: the documents it
// builds (AMX_GetData with communications off), number normalisation, the
// country list, transactions, reading replies, and every way a server can
// fail, played by small real socket servers on loopback.
#include "CollectingSink.h"
#include "GatewayTestSupport.h"
#include "NamedCases.h"
#include "SendTimeCases.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "gateway/GatewayProtocol.h"
#include "mlog/mlog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

using namespace gateway_test;
using namespace sendora_test;
using AMX_Gateway::ParseReply;
using AMX_Gateway::Reply;
using nlohmann::json;

namespace {

using sendora_test::operator<<;

const char* const installCode = "K3F9-22QX";

// Fixture for the tests that build requests locally or talk to servers. Each test starts from a
// configuration reset to defaults and then filled with one known account, so documents and error
// codes do not depend on what an earlier test left set.
class GatewayNet : public ::testing::Test {
protected:
  // Every setter must succeed here; an ASSERT in SetUp stops the test before its body runs, so a
  // refused setting shows up as a setup failure rather than as a confusing document mismatch.
  void SetUp() override {
    AMX_Internal::ResetConfig();
    ASSERT_TRUE(AMX_SetAccountID("4711"));
    ASSERT_TRUE(AMX_SetEmailAddress("user@example.org"));
    ASSERT_TRUE(AMX_SetInstallationCode(installCode));
    // The national number "0400 123 456" with calling code "61" is what the documents later carry
    // as "+61400123456": the trunk 0 is dropped and the calling code is put in front.
    ASSERT_TRUE(AMX_SetMobileNumber("0400 123 456", "61"));
    // Timeouts used by every test unless it sets its own; FailingServer's timing tests lower them
    // to 500 and 1200 and then expect the call to return in well under two seconds.
    AMX_SetTimeouts(1000, 3000);
  }
  // Resetting again after the test keeps a test that turned communications off, left a transaction
  // open or changed the server list from affecting the next one.
  void TearDown() override { AMX_Internal::ResetConfig(); }

  // The document the last request op prepared.
  static json Prepared() {
    // AMX_GetData gives false or a null pointer when no request has been prepared; the null json
    // returned then makes the caller's comparison fail instead of throwing from json::parse.
    const char* data = nullptr;
    if (!AMX_GetData(&data) || !data)
      return json();
    return json::parse(data);
  }
};

// The cast is needed because char may be signed: a byte of 0x80 or above would then be negative
// and pass a plain comparison with 0x80.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---- request documents ----------------------------------------------------

TEST_F(GatewayNet, CommunicationsOffPreparesSelfContainedDocuments) {
  // Each "key=value" string becomes one entry of client.data, as the expected document below
  // shows, with the part before '=' as the key.
  ASSERT_TRUE(AMX_SetAdditionalData("From:Release=3.0.0"));
  ASSERT_TRUE(AMX_SetAdditionalData("Sender:Product=Sendora3"));
  AMX_SetLanguage(2);
  // With communications off, request operations contact no server; they succeed by preparing the
  // document, which the test then reads back through AMX_GetData.
  ASSERT_TRUE(AMX_EnableCommunications(false));
  const json client = {{"accountID", "4711"},
                       {"email", "user@example.org"},
                       {"installCode", installCode},
                       {"mobile", "+61400123456"},
                       {"language", 2},
                       {"data", {{"From:Release", "3.0.0"}, {"Sender:Product", "Sendora3"}}}};
  // Both account operations carry the identical client block; the expected documents differ only
  // in "op", so a field added to one of them alone would fail here.
  ASSERT_TRUE(AMX_CreateAccount(0));
  // Comparing parsed json checks content only, since object keys compare regardless of order; the
  // exact bytes and field order are checked by GatewayRequestWriter against TreeDump.
  EXPECT_EQ(Prepared(), (json{{"protocol", 1}, {"op", "createAccount"}, {"client", client}}));
  ASSERT_TRUE(AMX_ConfirmAccount());
  EXPECT_EQ(Prepared(), (json{{"protocol", 1}, {"op", "confirmAccount"}, {"client", client}}));

  // the account status needs an answer; it cannot go by mail
  EXPECT_FALSE(AMX_VerifyAccount(nullptr));
  // Operations that need the service's answer fail with AMX_ERR_Connection while communications
  // are off, the same code KeysCall expects for message states and cancelling.
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection);
}

TEST_F(GatewayNet, SendDocumentIsPureAsciiAndCarriesEveryField) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  // as the program hands it over: the emoji as two three-byte surrogates
  const std::string text = AMX::Convert::Wide2UTF8(L"Gr\u00FC\u00DFe \U0001F600 \u20AC");
  // Arguments in order: number, text, reply to email (true), delivery receipt (false), recipient
  // name, send time, and a last string left empty; the checks below find each one in the message.
  ASSERT_TRUE(AMX_SendSMS("0400 123 456", text.c_str(), true, false, "J\xC3\xBCrgen",
                          "2026-12-24 18:00:00", ""));
  const char* raw = nullptr;
  ASSERT_TRUE(AMX_GetData(&raw));
  ASSERT_TRUE(IsAscii(raw)) << raw;
  // A character beyond the 16-bit range must appear as the escaped surrogate pair searched for
  // here, the form JSON's ASCII escaping uses for such characters.
  EXPECT_NE(std::string(raw).find("\\ud83d\\ude00"), std::string::npos) << raw;

  const json document = json::parse(raw);
  EXPECT_EQ(document["op"], "send");
  // The offset depends on the machine's time zone, so only its type is checked.
  EXPECT_TRUE(document["utcOffset"].is_number_integer());
  ASSERT_EQ(document["messages"].size(), 1u);
  const json& message = document["messages"][0];
  // numbers without a country of their own are read in the calling code's
  EXPECT_EQ(message["to"], "+61400123456");
  // After parsing, the text is plain UTF-8 again: the two three-byte surrogates the program handed
  // over come back as one four-byte character.
  EXPECT_EQ(message["text"], "Gr\xC3\xBC\xC3\x9F"
                             "e \xF0\x9F\x98\x80 \xE2\x82\xAC");
  EXPECT_EQ(message["name"], "J\xC3\xBCrgen");
  EXPECT_EQ(message["replyToEmail"], true);
  EXPECT_EQ(message["deliveryReceipt"], false);
  EXPECT_EQ(message["sendTime"], "2026-12-24 18:00:00");
  const std::string key = message["key"];
  // Sixty-four lowercase hex digits is the length of a hex SHA-256 digest, the form MessageKey is
  // checked to produce below.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
}

// A new send of the same text to the same number is a new message: its
// keys differ, so the service delivers it again.
TEST_F(GatewayNet, EverySendHasItsOwnKeys) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  std::set<std::string> keys;
  // The three sends are identical; collecting the keys in a set makes any repeat collapse, so a
  // size of three proves all three keys differ.
  for (int send = 0; send < 3; ++send) {
    ASSERT_TRUE(AMX_SendSMS("0400 123 456", "same", false, false, "", "", ""));
    keys.insert(Prepared()["messages"][0]["key"].get<std::string>());
  }
  EXPECT_EQ(keys.size(), 3u);
}

// The service refuses a whole request for a name over 256 bytes.
TEST_F(GatewayNet, ALongRecipientNameIsCutAtACharacterBoundary) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  std::string name = "A";
  // Each pass adds a two-byte UTF-8 character, giving 401 bytes in all.
  for (int i = 0; i < 200; ++i)
    name += "\xC3\xBC"; // 1 + 400 bytes
  ASSERT_TRUE(AMX_SendSMS("0400 123 456", "x", false, false, name.c_str(), "", ""));
  const std::string sent = Prepared()["messages"][0]["name"];
  // 255 bytes is "A" plus 127 two-byte characters; a cut at 256 would split the 128th character,
  // so the name must end one byte earlier, at the last whole character.
  EXPECT_EQ(sent, name.substr(0, 255));
}

TEST_F(GatewayNet, MessageKeyIsTheSha256OfTheJoinedFields) {
  // sha256 of "4711\0<send id>\0+4915112345678\0Hallo €\0\0" + index,
  // computed apart with Python's hashlib
  const char* const sendId = "0123456789abcdef0123456789abcdef";
  // Arguments: account ID, send id, number, text, an empty fifth field, and the message's index
  // within the send. Only the index differs between the two calls, yet the digests share nothing,
  // so equal messages in one send still get distinct keys.
  EXPECT_EQ(AMX_Gateway::MessageKey("4711", sendId, "+4915112345678", "Hallo \xE2\x82\xAC", "", 0),
            "d31088d3b61fd416f5138561395d3007a98b416327b2c38f702aa49b542f2bc4");
  EXPECT_EQ(AMX_Gateway::MessageKey("4711", sendId, "+4915112345678", "Hallo \xE2\x82\xAC", "", 1),
            "ee58cb4fe5d4392775141301b2ace75365427e47204bcb8e408b0e84d78c427b");
}

// ---- the request writer -------------------------------------------------------

// The documents as the library built them before it wrote them straight:
// an ordered_json tree dumped with ASCII escaping. The writer must give the
// very same bytes.
std::string TreeDump(const std::string& op, const AMX_Gateway::ClientInfo& client,
                     const std::vector<AMX_Gateway::OutgoingMessage>& messages, long utcOffset) {
  using Tree = nlohmann::ordered_json;
  // client.data is a std::map, so its entries go in sorted key order; ordered_json keeps insertion
  // order, so the document's fields appear exactly in the order listed here.
  Tree data = Tree::object();
  for (const auto& item : client.data)
    data[item.first] = item.second;
  Tree document{{"protocol", 1},
                {"op", op},
                {"client", Tree{{"accountID", client.accountID},
                                {"email", client.email},
                                {"installCode", client.installCode},
                                {"mobile", client.mobile},
                                {"language", client.language},
                                {"data", data}}}};
  // Only a send carries the message list and the UTC offset, both placed after the client block;
  // every other operation ignores its messages and offset arguments.
  if (op == "send") {
    Tree list = Tree::array();
    for (const AMX_Gateway::OutgoingMessage& m : messages)
      list.push_back(Tree{{"key", m.key},
                          {"to", m.to},
                          {"text", m.text},
                          {"replyToEmail", m.replyToEmail},
                          {"deliveryReceipt", m.deliveryReceipt},
                          {"name", m.name},
                          {"sendTime", m.sendTime}});
    document["messages"] = std::move(list);
    document["utcOffset"] = utcOffset;
  }
  // Compact output (indent -1) with ensure_ascii set; the replace handler puts U+FFFD in place of
  // invalid UTF-8 instead of throwing, so the writer must emit the same replacement escapes for
  // the broken inputs below.
  return document.dump(-1, ' ', true, Tree::error_handler_t::replace);
}

// One parameter of GatewayRequestWriter: a label for the case and a byte string that need not be
// valid UTF-8.
struct AwkwardText {
  const char* name;
  std::string text;
};

class GatewayRequestWriter : public ::testing::TestWithParam<AwkwardText> {};

// The text goes into every string of the document, keys and values.
TEST_P(GatewayRequestWriter, WritesTheBytesOfTheTreeDump) {
  const std::string& text = GetParam().text;
  // The text fills account ID, email, installation code and mobile, in the order TreeDump writes
  // them; language is 2 and data starts empty.
  AMX_Gateway::ClientInfo client{text, text, text, text, 2, {}};
  AMX_Gateway::OutgoingMessage message{text, text, text, text, text, true, false};
  AMX_Gateway::OutgoingMessage plain{"k", "+61400123456", "hi", "", "", false, true};
  // The awkward message comes first and last with a plain one between, so the text sits at both
  // ends of the array and next to a separator.
  const std::vector<AMX_Gateway::OutgoingMessage> messages{message, plain, message};
  // The second map makes the text a data key as well as a value, next to an ordinary key.
  for (const auto& data : {std::map<std::string, std::string>{},
                           std::map<std::string, std::string>{{text, text}, {"A:b", "c"}}}) {
    client.data = data;
    // Three operations times three offsets (zero, negative, positive) per data map; for
    // createAccount and verifyAccount the writer must ignore the messages and offset just as
    // TreeDump does.
    for (const char* op : {"send", "createAccount", "verifyAccount"})
      for (long offset : {0L, -36000L, 50400L})
        EXPECT_EQ(AMX_Gateway::BuildRequest(op, client, messages, offset),
                  TreeDump(op, client, messages, offset))
            << op << " " << offset;
    // A send with no messages must still carry an empty "messages" array and the offset.
    EXPECT_EQ(AMX_Gateway::BuildRequest("send", client, {}, 0), TreeDump("send", client, {}, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GatewayRequestWriter,
    ::testing::Values(
        AwkwardText{"Plain", "Hello, world: 10/10 ~ {ok} [1] @home"}, AwkwardText{"Empty", ""},
        AwkwardText{"Controls", std::string("a\x01"
                                            "b\tc\nd\re\x1f"
                                            "f\x7fg\bh\fi") +
                                    std::string(1, '\0') + "j"},
        AwkwardText{"QuotesAndBackslashes", "say \"hi\" \\ to C:\\path\\ and \\u0041"},
        AwkwardText{"NonAscii", "Gr\xC3\xBC\xC3\x9F"
                                "e \xE2\x82\xAC \xC3\xB1 \xD0\x96"},
        AwkwardText{"BeyondTheBmp", "smile \xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF"},
        AwkwardText{"LoneHighSurrogate", "a\xED\xA0\xBD"
                                         "b"},
        AwkwardText{"LoneLowSurrogate", "\xED\xB8\x80x"},
        AwkwardText{"SurrogatePairInThreeByteForms", "\xED\xA0\xBD\xED\xB8\x80"},
        AwkwardText{"StrayContinuationBytes", "\x80\xBF"
                                              "a\xBF"},
        AwkwardText{"SequenceCutAtTheEnd", "abc\xE2\x82"},
        AwkwardText{"SequenceCutInTheMiddle", "\xE2\x82x\xF0\x9F\x98"
                                              "y"},
        AwkwardText{"OverlongForms", "\xC0\xAF\xE0\x80\xAF"},
        AwkwardText{"FiveAndSixByteForms", "\xF8\x80\x80\x80\x80\xFC\x80\x80\x80\x80\x80"},
        AwkwardText{"BeyondUnicode", "\xF4\x90\x80\x80"}, AwkwardText{"BytesFeAndFf", "\xFE\xFF"},
        AwkwardText{"EverythingAtOnce",
                    "\"\\\x01\xC3\xBC\xF0\x9F\x98\x80\xED\xA0\xBD\x80\xE2\x82"}),
    sendora_test::CaseName());

TEST_F(GatewayNet, GetDataWithoutAPreparedRequestGivesNull) {
  const char* data = "stale";
  // With nothing prepared the call returns false and clears the caller's pointer, so a leftover
  // value is never mistaken for a document.
  EXPECT_FALSE(AMX_GetData(&data));
  EXPECT_EQ(data, nullptr);
  // A null out-pointer is refused; the error code is checked only after this second call.
  EXPECT_FALSE(AMX_GetData(nullptr));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
}

// ---- numbers --------------------------------------------------------------------

struct NumberCase {
  const char* name;
  const char* number;
  const char* callingCode;
  const char* ownNumber;
  // A null e164 marks a number the library must refuse with AMX_ERR_InvalidArgument; the fixture's
  // SetUp still runs first, so each case starts from the default account.
  const char* e164; // nullptr: refused with code 1
};

class E164 : public GatewayNet, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(E164, NumbersLeaveTheLibraryInE164) {
  const NumberCase& c = GetParam();
  // Each case sets its own number and calling code; an empty own number and an empty calling code
  // are both accepted as settings.
  ASSERT_TRUE(AMX_SetMobileNumber(c.ownNumber, c.callingCode));
  ASSERT_TRUE(AMX_EnableCommunications(false));
  const bool sent = AMX_SendSMS(c.number, "hi", false, false, "", "", "");
  if (!c.e164) {
    EXPECT_FALSE(sent);
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
    // The refusal text must mention the number, so the user can tell which argument was wrong.
    EXPECT_NE(LastErrorText().find("number"), std::string::npos) << LastErrorText();
    const char* data = "stale";
    // A refused send leaves no document to fetch, so the program cannot mail one by mistake.
    EXPECT_FALSE(AMX_GetData(&data)); // nothing stale to mail
    return;
  }
  ASSERT_TRUE(sent) << LastErrorText();
  EXPECT_EQ(Prepared()["messages"][0]["to"], c.e164);
}

// National numbers drop the trunk 0 and take the calling code; a leading "+" or "00" keeps the
// number's own country whatever code is set, even code 1 in "DoubleZeroWhereIddDiffers"; with no
// calling code the own number's "+61" supplies the country; an own number that has no country of
// its own, an unknown code, letters or blanks are refused.
INSTANTIATE_TEST_SUITE_P(
    Numbers, E164,
    ::testing::Values(
        NumberCase{"GermanNational", "0151 1234 5678", "49", "", "+4915112345678"},
        NumberCase{"PlusKeepsItsCountry", "+49 151 1234 5678", "61", "", "+4915112345678"},
        NumberCase{"DoubleZeroKeepsItsCountry", "0049 151 12345678", "61", "", "+4915112345678"},
        NumberCase{"DoubleZeroWhereIddDiffers", "00 61 400 123 456", "1", "", "+61400123456"},
        NumberCase{"AustralianMobile", "0400 123 456", "61", "", "+61400123456"},
        NumberCase{"LandlineWithPunctuation", "(02) 9876-5432", "61", "", "+61298765432"},
        NumberCase{"NorthAmerican", "+1 (650) 253-0000", "", "", "+16502530000"},
        NumberCase{"NationalDigitsWithCountryCode", "61400123456", "61", "", "+61400123456"},
        NumberCase{"OwnNumberGivesTheCountry", "0400 123 456", "", "+61 411 222 333",
                   "+61400123456"},
        NumberCase{"NoCountryAtAll", "0400 123 456", "", "0411 222 333", nullptr},
        NumberCase{"UnknownCallingCode", "0400 123 456", "999", "", nullptr},
        NumberCase{"NotANumber", "hello", "61", "", nullptr},
        NumberCase{"Empty", "  ", "61", "", nullptr}),
    sendora_test::CaseName());

// Numbers are read once and kept; what a number stands for still follows
// the calling code and the own number of the moment, and a refusal is the
// same the second time.
TEST_F(GatewayNet, ANumberReadBeforeReadsAsItWouldAfresh) {
  struct Step {
    const char* ownNumber;
    const char* callingCode;
    const char* number;
    const char* e164; // nullptr: refused with code 1
  };
  // Rows two and four read the same digits under country 49 after country 61, so a number kept
  // from an earlier read must not keep its first country. Only rows five and six are refused,
  // which gives four refusals over the two rounds.
  const Step steps[] = {
      {"", "61", "0400 123 456", "+61400123456"},
      {"", "49", "0400 123 456", "+49400123456"},
      {"+61 411 222 333", "", "0400 123 456", "+61400123456"},
      {"+49 151 1234 5678", "", "0400 123 456", "+49400123456"},
      {"0411 222 333", "", "0400 123 456", nullptr},
      {"", "61", "hello", nullptr},
      {"", "61", "1", "1"}, // not a number, passed on for the service to refuse
  };
  ASSERT_TRUE(AMX_EnableCommunications(false));
  std::vector<std::string> refusals;
  // The second round repeats every row, so each number is read a second time and must give the
  // same result as the first time.
  for (int round = 0; round < 2; ++round)
    for (const Step& step : steps) {
      ASSERT_TRUE(AMX_SetMobileNumber(step.ownNumber, step.callingCode));
      const bool sent = AMX_SendSMS(step.number, "hi", false, false, "", "", "");
      const std::string what = std::string(step.number) + " own " + step.ownNumber + " code " +
                               step.callingCode + " round " + std::to_string(round);
      if (!step.e164) {
        EXPECT_FALSE(sent) << what;
        EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument) << what;
        refusals.push_back(LastErrorText());
        continue;
      }
      ASSERT_TRUE(sent) << what << ": " << LastErrorText();
      EXPECT_EQ(Prepared()["messages"][0]["to"], step.e164) << what;
    }
  // Refusals are collected in the order (row five, row six) of round zero, then the same of round
  // one, so entries 0 and 2 hold the same row's first and repeated text, and so do entries 1 and
  // 3.
  ASSERT_EQ(refusals.size(), 4u);
  EXPECT_EQ(refusals[0], refusals[2]);
  EXPECT_EQ(refusals[1], refusals[3]);
}

// ---- the country list ---------------------------------------------------------------

TEST_F(GatewayNet, CountryListHasIsoNamesCallingCodesAndDomainsSortedByName) {
  const AMX_CountryCode* first = nullptr;
  const int count = AMX_GetCountryCodes(&first);
  // The count and the pointer come from one call; the entries are read as a plain array of count
  // elements.
  ASSERT_GT(count, 200);
  ASSERT_NE(first, nullptr);
  std::map<std::string, const AMX_CountryCode*> byDomain;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string domain = first[i].domain;
    EXPECT_EQ(domain.size(), 2u);
    EXPECT_TRUE(std::all_of(domain.begin(), domain.end(), ::islower)) << domain;
    byDomain[domain] = &first[i];
    names.push_back(first[i].name);
  }
  // Each entry went into the map under its domain, so an equal size shows that no two entries
  // share a domain.
  EXPECT_EQ(byDomain.size(), static_cast<size_t>(count)); // one entry per region
  const struct {
    const char* domain;
    const char* name;
    int code;
  } expected[] = {{"de", "Germany", 49},
                  {"au", "Australia", 61},
                  {"ci", "C\xC3\xB4te d'Ivoire", 225},
                  {"tw", "Taiwan", 886},
                  {"us", "United States", 1}};
  for (const auto& e : expected) {
    ASSERT_TRUE(byDomain.count(e.domain)) << e.domain;
    EXPECT_STREQ(byDomain[e.domain]->name, e.name);
    EXPECT_EQ(byDomain[e.domain]->code, e.code);
  }
  // sorted as a reader expects: accented initials among their letter
  const auto at = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // A name with an accented initial must sort among the names starting with the plain letter,
  // between Afghanistan and Albania, not after Z as a byte comparison would put it.
  EXPECT_LT(at("Afghanistan"), at("\xC3\x85land Islands"));
  EXPECT_LT(at("\xC3\x85land Islands"), at("Albania"));
  EXPECT_LT(at("Australia"), at("Germany"));
  EXPECT_LT(at("Germany"), at("Zimbabwe"));
  EXPECT_EQ(names.back(), "Zimbabwe");

  // the entries live for the process
  const AMX_CountryCode* again = nullptr;
  EXPECT_EQ(AMX_GetCountryCodes(&again), count);
  // The second call returns the same pointer, so the array is built once and callers may keep the
  // pointer.
  EXPECT_EQ(again, first);
  EXPECT_EQ(AMX_GetCountryCodes(nullptr), 0);
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
}

// ---- transactions, locally ------------------------------------------------------------

TEST_F(GatewayNet, TransactionCollectsMessagesAndEndSubmitsThemAsOneRequest) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  // After Begin, sends are collected instead of each being prepared as a separate document.
  ASSERT_TRUE(AMX_BeginTransaction(1));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(AMX_SendSMS("0400 123 456", "same text", false, false, "", "", ""));
  // End turns the collected sends into a single request; with communications off that request is
  // the one document Prepared reads.
  ASSERT_TRUE(AMX_EndTransaction());
  const json document = Prepared();
  ASSERT_EQ(document["messages"].size(), 3u);
  std::set<std::string> keys;
  for (const json& message : document["messages"])
    keys.insert(message["key"].get<std::string>());
  EXPECT_EQ(keys.size(), 3u); // the same text to the same number stays three messages
}

TEST_F(GatewayNet, TransactionOrderAndLimitsAreChecked) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  // End with no transaction open fails with AMX_ERR_Internal rather than with an argument error.
  EXPECT_FALSE(AMX_EndTransaction());
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Internal);

  ASSERT_TRUE(AMX_BeginTransaction(1));
  // A transaction takes 500 messages; the 501st send is refused with AMX_ERR_InvalidArgument and
  // the 500 already collected stay until the cancel below.
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(AMX_SendSMS("0400 123 456", "x", false, false, "", "", ""));
  EXPECT_FALSE(AMX_SendSMS("0400 123 456", "x", false, false, "", "", ""));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
  AMX_CancelTransaction();
  EXPECT_FALSE(AMX_EndTransaction()); // cancelled: nothing left to end

  // an empty transaction ends without a request
  ASSERT_TRUE(AMX_BeginTransaction(1));
  // An empty transaction ends successfully but prepares nothing, as the failing AMX_GetData after
  // it shows.
  EXPECT_TRUE(AMX_EndTransaction());
  const char* data = "stale";
  EXPECT_FALSE(AMX_GetData(&data));
}

TEST_F(GatewayNet, MessagesAreCheckedBeforeTheyAreCollected) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  ASSERT_TRUE(AMX_BeginTransaction(1));
  // the service takes at most 1000 units; it cuts what is beyond 6 parts
  const std::string tooLong(1001, 'a');
  EXPECT_FALSE(AMX_SendSMS("0400 123 456", tooLong.c_str(), false, false, "", "", ""));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_TooLong);
  const std::string longest(1000, 'a');
  EXPECT_TRUE(AMX_SendSMS("0400 123 456", longest.c_str(), false, false, "", "", ""));
  // Each time is refused: month 13, no seconds, day first, a "T" separator, and hour 24.
  for (const char* when : {"2026-13-01 10:00:00", "2026-12-24 18:00", "24.12.2026 18:00:00",
                           "2026-12-24T18:00:00", "2026-12-24 24:00:00"}) {
    EXPECT_FALSE(AMX_SendSMS("0400 123 456", "x", false, false, "", when, "")) << when;
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument) << when;
  }
  // A null number is refused like the other bad arguments, and nothing is collected for it.
  EXPECT_FALSE(AMX_SendSMS(nullptr, "x", false, false, "", "", ""));
  EXPECT_TRUE(AMX_EndTransaction());
  // Of all the sends in this transaction only the 1000-character text was taken, so the request
  // carries one message.
  EXPECT_EQ(Prepared()["messages"].size(), 1u);
}

// Runs the GatewayNet setup once for each entry of kSendTimeCases.
class SendTimeCheck : public GatewayNet, public ::testing::WithParamInterface<SendTimeCase> {};

// The library takes the send times the service takes, and refuses the others
// before anything is collected (SendTimeCases.h, held against the service
// too).
TEST_P(SendTimeCheck, AgreesWithTheService) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  ASSERT_TRUE(AMX_BeginTransaction(1));
  const SendTimeCase& c = GetParam();
  EXPECT_EQ(AMX_SendSMS("0400 123 456", "x", false, false, "", c.text, ""), c.wellFormed);
  // A taken send leaves AMX_ERR_None, so the last error reflects this call alone and not an
  // earlier one.
  EXPECT_EQ(AMX_GetLastErrorCode(), c.wellFormed ? AMX_ERR_None : AMX_ERR_InvalidArgument);
  // Cancelling drops the collected message so the case leaves no open transaction behind.
  AMX_CancelTransaction();
}

INSTANTIATE_TEST_SUITE_P(Shared, SendTimeCheck, ::testing::ValuesIn(kSendTimeCases),
                         sendora_test::CaseName());

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += piece;
  return text;
}

// The service's limit counts UTF-16 units of the text as the document
// carries it, whichever form the program handed over.
TEST_F(GatewayNet, TheTextLimitCountsUtf16UnitsInEveryForm) {
  // Four UTF-8 bytes but two UTF-16 units: 500 of them make exactly 1000 units and are taken, 501
  // make 1002 and are refused.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // Six bytes as two three-byte surrogates, still two units, so it must meet the limit at the same
  // counts as the four-byte form.
  const std::string emojiAsSurrogates = "\xED\xA0\xBD\xED\xB8\x80";
  // a high surrogate in an overlong four-byte form, then a low one: two
  // lone surrogates that the document's UTF-8 writes side by side
  const std::string loneSurrogates = "\xF0\x8D\xA0\x80\xED\xB0\x80";
  const struct {
    const char* name;
    std::string text;
    bool taken;
  } cases[] = {
      {"1000 GSM characters", std::string(1000, 'a'), true},
      {"1001 GSM characters", std::string(1001, 'a'), false},
      {"500 emoji", Repeated(emoji, 500), true},
      {"501 emoji", Repeated(emoji, 501), false},
      {"500 emoji as surrogates", Repeated(emojiAsSurrogates, 500), true},
      {"501 emoji as surrogates", Repeated(emojiAsSurrogates, 501), false},
      {"500 pairs of lone surrogates", Repeated(loneSurrogates, 500), true},
      {"501 pairs of lone surrogates", Repeated(loneSurrogates, 501), false},
      {"999 units and an emoji", std::string(999, 'a') + emoji, false},
  };
  ASSERT_TRUE(AMX_EnableCommunications(false));
  // No transaction is open, so each taken send simply prepares its own document and nothing
  // accumulates between cases.
  for (const auto& c : cases) {
    EXPECT_EQ(AMX_SendSMS("0400 123 456", c.text.c_str(), false, false, "", "", ""), c.taken)
        << c.name;
    if (!c.taken) {
      EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_TooLong) << c.name;
    }
  }
}

// A caller that stopped between begin and end (an exception) must not
// block every later send.
TEST_F(GatewayNet, ALeftoverTransactionIsDroppedByTheNextBegin) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  ASSERT_TRUE(AMX_BeginTransaction(1));
  ASSERT_TRUE(AMX_SendSMS("0400 111 111", "abandoned", false, false, "", "", ""));
  // The second Begin must succeed even though the first was never ended or cancelled, and it
  // throws away the message collected so far.
  ASSERT_TRUE(AMX_BeginTransaction(1)) << LastErrorText();
  ASSERT_TRUE(AMX_SendSMS("0400 222 222", "sent", false, false, "", "", ""));
  ASSERT_TRUE(AMX_EndTransaction());
  const json messages = Prepared()["messages"];
  ASSERT_EQ(messages.size(), 1u);
  // Only the message sent after the second Begin remains, read in the fixture's calling code 61.
  EXPECT_EQ(messages[0]["to"], "+61400222222");
}

TEST_F(GatewayNet, AccountDataMissingIsAnInvalidArgument) {
  ASSERT_TRUE(AMX_EnableCommunications(false));
  // An empty installation code is accepted as a setting; the check comes when an operation needs
  // it.
  ASSERT_TRUE(AMX_SetInstallationCode(""));
  EXPECT_TRUE(AMX_CreateAccount(0)); // creation mails the code: none needed yet
  // Confirming and sending both need the installation code, so each fails with
  // AMX_ERR_InvalidArgument before any document is prepared.
  EXPECT_FALSE(AMX_ConfirmAccount());
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
  EXPECT_FALSE(AMX_SendSMS("0400 123 456", "x", false, false, "", "", ""));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
}

// ---- reading replies ----------------------------------------------------------------------

struct ReplyCase {
  const char* name;
  std::string body;
  const char* op;
  Reply::Kind kind;
  int code = 0;
  // For a refused reply, code is the service's number and text the full message the program sees,
  // code included; other kinds leave both unchecked.
  const char* text = nullptr; // refused: the whole text
};

class ReplyReading : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyReading, EveryBodyGivesOneOfTheThreeKinds) {
  const ReplyCase& c = GetParam();
  // ParseReply takes the body, the operation it answers and the keys the request carried; for a
  // send the results must answer these keys.
  const Reply reply = ParseReply(c.body, c.op, {"k1", "k2"});
  EXPECT_EQ(reply.kind, c.kind) << reply.text;
  if (c.kind == Reply::Refused) {
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.text, c.text);
  }
}

// The fragment leaves "status" open: callers append either "}}" or a credit field and "}}" to
// close both the status and the document.
const std::string status =
    R"("status":{"period":"2026-12-01 - 2027-11-30","limit":500,"remaining":420)";

// A refusal text without the code in front gets it prefixed, a missing text gets a default, and
// the CR and LF become one space each, hence two spaces. A refusal without a code, another
// protocol, a non-boolean ok, non-JSON or cut bodies are Unreadable. The status must be present
// for verifyAccount with whole non-negative numbers, and a credit of 4294967296 (2 to the 32nd) is
// rejected. Results must answer every key in request order, and a refused result needs its code.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReplyReading,
    ::testing::Values(
        ReplyCase{"Accepted", R"({"protocol":1,"ok":true})", "createAccount", Reply::Accepted},
        ReplyCase{
            "Refused",
            R"({"protocol":1,"ok":false,"code":2013,"text":"2013 Installation code is wrong"})",
            "confirmAccount", Reply::Refused, 2013, "2013 Installation code is wrong"},
        ReplyCase{"RefusalTextGetsItsCode",
                  R"({"protocol":1,"ok":false,"code":2016,"text":"No credit"})", "send",
                  Reply::Refused, 2016, "2016 No credit"},
        ReplyCase{"RefusalWithoutText", R"({"protocol":1,"ok":false,"code":2062})", "send",
                  Reply::Refused, 2062, "2062 Refused by the service"},
        ReplyCase{"RefusalTextOnOneLine",
                  "{\"protocol\":1,\"ok\":false,\"code\":2040,\"text\":\"2040 bad\\r\\nnumber\"}",
                  "send", Reply::Refused, 2040, "2040 bad  number"},
        ReplyCase{"RefusalWithoutCode", R"({"protocol":1,"ok":false,"text":"no"})", "send",
                  Reply::Unreadable},
        ReplyCase{"OtherProtocol", R"({"protocol":2,"ok":true})", "createAccount",
                  Reply::Unreadable},
        ReplyCase{"NoProtocol", R"({"ok":true})", "createAccount", Reply::Unreadable},
        ReplyCase{"OkNotBoolean", R"({"protocol":1,"ok":"yes"})", "createAccount",
                  Reply::Unreadable},
        ReplyCase{"Html", "<html><body>502 Bad Gateway</body></html>", "send", Reply::Unreadable},
        ReplyCase{"Array", "[1,2]", "send", Reply::Unreadable},
        ReplyCase{"Empty", "", "send", Reply::Unreadable},
        ReplyCase{"TruncatedJson", R"({"protocol":1,"ok":tr)", "send", Reply::Unreadable},
        ReplyCase{"StatusWithCredit", R"({"protocol":1,"ok":true,)" + status + R"(,"credit":7}})",
                  "verifyAccount", Reply::Accepted},
        ReplyCase{"StatusWithoutCredit", R"({"protocol":1,"ok":true,)" + status + "}}",
                  "verifyAccount", Reply::Accepted},
        ReplyCase{"StatusMissing", R"({"protocol":1,"ok":true})", "verifyAccount",
                  Reply::Unreadable},
        ReplyCase{"StatusNegativeLimit",
                  R"({"protocol":1,"ok":true,"status":{"period":"p","limit":-1,"remaining":1}})",
                  "verifyAccount", Reply::Unreadable},
        ReplyCase{"StatusFractionalLimit",
                  R"({"protocol":1,"ok":true,"status":{"period":"p","limit":1.5,"remaining":1}})",
                  "verifyAccount", Reply::Unreadable},
        ReplyCase{"StatusHugeCredit",
                  R"({"protocol":1,"ok":true,)" + status + R"(,"credit":4294967296}})",
                  "verifyAccount", Reply::Unreadable},
        ReplyCase{
            "Results",
            R"({"protocol":1,"ok":true,"results":[{"key":"k1","accepted":true,"parts":1,"id":5},
                     {"key":"k2","accepted":false,"code":2040,"text":"2040 Bad destination number"}]})",
            "send", Reply::Accepted},
        ReplyCase{"ResultsMissingOne",
                  R"({"protocol":1,"ok":true,"results":[{"key":"k1","accepted":true}]})", "send",
                  Reply::Unreadable},
        ReplyCase{
            "ResultsOutOfOrder",
            R"({"protocol":1,"ok":true,"results":[{"key":"k2","accepted":true},{"key":"k1","accepted":true}]})",
            "send", Reply::Unreadable},
        ReplyCase{
            "ResultRefusedWithoutCode",
            R"({"protocol":1,"ok":true,"results":[{"key":"k1","accepted":true},{"key":"k2","accepted":false}]})",
            "send", Reply::Unreadable}),
    sendora_test::CaseName());

TEST(ReplyValues, StatusAndResultsAreRead) {
  // No keys are passed since verifyAccount has no results to match.
  const Reply verify =
      ParseReply(R"({"protocol":1,"ok":true,)" + status + R"(,"credit":7}})", "verifyAccount", {});
  EXPECT_EQ(verify.status.period, "2026-12-01 - 2027-11-30");
  EXPECT_EQ(verify.status.limit, 500u);
  EXPECT_EQ(verify.status.remaining, 420u);
  EXPECT_TRUE(verify.status.hasCredit);
  EXPECT_EQ(verify.status.credit, 7u);
  // A null credit is allowed: the reply stays Accepted and hasCredit is false, so the program can
  // tell "no credit given" from a credit of zero.
  const Reply noCredit = ParseReply(R"({"protocol":1,"ok":true,)" + status + R"(,"credit":null}})",
                                    "verifyAccount", {});
  EXPECT_EQ(noCredit.kind, Reply::Accepted);
  EXPECT_FALSE(noCredit.status.hasCredit);
}

TEST(Refusals, TheTextStartsWithAFatalRefusalIfThereIsOne) {
  using AMX_Gateway::MessageResult;
  // Four messages with distinct numbers, so each refusal line can be matched to its message by the
  // number in parentheses.
  std::vector<AMX_Gateway::OutgoingMessage> messages(4);
  for (size_t i = 0; i < messages.size(); ++i)
    messages[i].to = "+4915100000" + std::to_string(i);
  const MessageResult ok{"", true, 1, 1, 0, ""};
  const MessageResult bad{"", false, 0, 0, 2040, "2040 Bad destination number"};
  const MessageResult broke{"", false, 0, 0, 2016, "2016 No credit left"};

  EXPECT_EQ(AMX_Gateway::DescribeRefusals({ok, ok, ok, ok}, messages), "");
  // One line per refusal, its text followed by the message's number, then a summary of refused and
  // accepted counts.
  EXPECT_EQ(AMX_Gateway::DescribeRefusals({ok, bad, ok, ok}, messages),
            "2040 Bad destination number (+49151000001)\n"
            "1 of 4 messages refused; the other 3 were accepted");
  // The 2016 refusal is the fourth message, yet its line comes first; the remaining refusals
  // follow in message order.
  EXPECT_EQ(AMX_Gateway::DescribeRefusals({ok, bad, ok, broke}, messages),
            "2016 No credit left (+49151000003)\n"
            "2040 Bad destination number (+49151000001)\n"
            "2 of 4 messages refused; the other 2 were accepted");
  // With a single message the one refusal line stands alone, without a summary.
  EXPECT_EQ(AMX_Gateway::DescribeRefusals({bad}, {messages[0]}),
            "2040 Bad destination number (+49151000000)");
}

// ---- reading message states and cancellations ----------------------------------------------

using AMX_Gateway::MessageStatus;

// The opening every accepted body below shares; each case appends its own fields and the closing
// brace.
const std::string okHead = R"({"protocol":1,"ok":true,)";
const std::string refusal2012 =
    R"({"protocol":1,"ok":false,"code":2012,"text":"2012 Account unknown"})";

struct StatesCase {
  const char* name;
  std::string body;
  Reply::Kind kind;
  // Empty for cases that are not Accepted; otherwise the states expected for the keys k1 and k2,
  // in that order.
  std::vector<MessageStatus> states = {}; // accepted: for the keys k1, k2
};

class StatesReading : public ::testing::TestWithParam<StatesCase> {};

TEST_P(StatesReading, AnswersTheKeysInOrder) {
  const StatesCase& c = GetParam();
  const Reply reply = ParseReply(c.body, "messageStates", {"k1", "k2"});
  ASSERT_EQ(reply.kind, c.kind) << reply.text;
  if (c.kind == Reply::Refused) {
    EXPECT_EQ(reply.code, 2012);
    EXPECT_EQ(reply.text, "2012 Account unknown");
  }
  // Refused and Unreadable replies carry no states worth comparing, so the check ends here for
  // them.
  if (c.kind != Reply::Accepted)
    return;
  ASSERT_EQ(reply.states.size(), c.states.size());
  for (size_t i = 0; i < c.states.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reply.states[i].key, c.states[i].key);
    EXPECT_EQ(reply.states[i].state, c.states[i].state);
    EXPECT_EQ(reply.states[i].changedAt, c.states[i].changedAt);
    EXPECT_EQ(reply.states[i].dueAt, c.states[i].dueAt);
    EXPECT_EQ(reply.states[i].reason, c.states[i].reason);
  }
}

const std::string delivered =
    R"({"key":"k1","state":"delivered","at":"2026-12-15 10:00:03","reason":"written to the outbox"})";
const std::string scheduled =
    R"({"key":"k2","state":"scheduled","at":"2026-12-15 09:59:00","reason":"","due":"2026-12-24 17:00:00"})";
// Expected reading of the two fragments: "at" becomes changedAt in seconds, "due" becomes dueAt,
// an absent time is 0, and the reason is kept as text.
const MessageStatus deliveredRead{"k1", AMX_MS_Delivered, 1797328803, 0, "written to the outbox"};
const MessageStatus scheduledRead{"k2", AMX_MS_Scheduled, 1797328740, 1798131600, ""};

std::string States(const std::string& first, const std::string& second) {
  return okHead + R"("states":[)" + first + "," + second + "]}";
}

// 255 bytes, then a euro sign across the 256-byte limit, then a line break
std::string LongReason() {
  return std::string(250, 'a') + "\\nbbbb\xE2\x82\xAC" + "ccc";
}

// States must answer k1 and k2 in order, each with key and state; times must be text in the
// service's "YYYY-MM-DD HH:MM:SS" form and reasons strings. The state "unknown" and a state name
// the library does not know both read as AMX_MS_Unknown, the latter keeping its time. A null
// reason counts as absent. In the long reason the line break becomes a space and the cut at 255
// bytes drops the character and all after it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StatesReading,
    ::testing::Values(
        StatesCase{
            "Good", States(delivered, scheduled), Reply::Accepted, {deliveredRead, scheduledRead}},
        StatesCase{"WrongOrder", States(scheduled, delivered), Reply::Unreadable},
        StatesCase{"OneMissing", okHead + R"("states":[)" + delivered + "]}", Reply::Unreadable},
        StatesCase{"NoList", okHead + R"("credit":3})", Reply::Unreadable},
        StatesCase{"StateMissing", States(delivered, R"({"key":"k2","at":""})"), Reply::Unreadable},
        StatesCase{"KeyMissing", States(delivered, R"({"state":"failed"})"), Reply::Unreadable},
        StatesCase{"TimeNotUtcText",
                   States(delivered, R"({"key":"k2","state":"failed","at":"2026-12-15T10:00:03"})"),
                   Reply::Unreadable},
        StatesCase{"TimeNotAString",
                   States(delivered, R"({"key":"k2","state":"failed","at":1797328803})"),
                   Reply::Unreadable},
        StatesCase{"ReasonNotAString",
                   States(delivered, R"({"key":"k2","state":"failed","reason":7})"),
                   Reply::Unreadable},
        StatesCase{"UnknownToTheService",
                   States(delivered, R"({"key":"k2","state":"unknown","at":"","reason":""})"),
                   Reply::Accepted,
                   {deliveredRead, {"k2", AMX_MS_Unknown, 0, 0, ""}}},
        StatesCase{
            "StateOfALaterService",
            States(delivered, R"({"key":"k2","state":"bounced","at":"2026-12-15 10:00:03"})"),
            Reply::Accepted,
            {deliveredRead, {"k2", AMX_MS_Unknown, 1797328803, 0, ""}}},
        StatesCase{"OptionalFieldsAbsentOrNull",
                   States(delivered, R"({"key":"k2","state":"sending","reason":null})"),
                   Reply::Accepted,
                   {deliveredRead, {"k2", AMX_MS_Sending, 0, 0, ""}}},
        StatesCase{
            "LongReasonCutBeforeACharacter",
            States(delivered, R"({"key":"k2","state":"failed","at":"2026-12-15 10:00:03",)"
                              R"("reason":")" +
                                  LongReason() + R"("})"),
            Reply::Accepted,
            {deliveredRead, {"k2", AMX_MS_Failed, 1797328803, 0, std::string(250, 'a') + " bbbb"}}},
        StatesCase{"Refusal", refusal2012, Reply::Refused}),
    sendora_test::CaseName());

TEST(StatesReadingEveryName, EachStateOfTheProtocolHasItsCode) {
  // The last pair shows that state names are matched case-sensitively: "Delivered" is not
  // recognised and reads as AMX_MS_Unknown.
  const std::pair<const char*, AMX_MessageStateCode> names[] = {
      {"unknown", AMX_MS_Unknown},     {"scheduled", AMX_MS_Scheduled},
      {"accepted", AMX_MS_Accepted},   {"sending", AMX_MS_Sending},
      {"delivered", AMX_MS_Delivered}, {"failed", AMX_MS_Failed},
      {"refused", AMX_MS_Refused},     {"expired", AMX_MS_Expired},
      {"cancelled", AMX_MS_Cancelled}, {"Delivered", AMX_MS_Unknown}};
  // Each name is parsed alone in a one-state reply for the single key "k".
  for (const auto& [name, code] : names) {
    const Reply reply = ParseReply(okHead + R"("states":[{"key":"k","state":")" + name + R"("}]})",
                                   "messageStates", {"k"});
    ASSERT_EQ(reply.kind, Reply::Accepted) << name;
    EXPECT_EQ(reply.states[0].state, code) << name;
  }
}

struct CancelCase {
  const char* name;
  std::string results;
  Reply::Kind kind;
  // Empty for cases that are not Accepted; otherwise the outcome codes expected for k1, k2 and k3
  // in order.
  std::vector<int32_t> outcomes = {};
};

class CancelReading : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelReading, AnswersTheKeysInOrder) {
  const CancelCase& c = GetParam();
  // A case whose text starts with '{' is a whole body; otherwise it is the results array, wrapped
  // in an accepted reply with an extra credit field that the reader must tolerate.
  const std::string body = c.results.front() == '{'
                               ? c.results
                               : okHead + R"("results":)" + c.results + R"(,"credit":9})";
  const Reply reply = ParseReply(body, "cancelMessages", {"k1", "k2", "k3"});
  ASSERT_EQ(reply.kind, c.kind) << reply.text;
  if (c.kind == Reply::Refused) {
    EXPECT_EQ(reply.code, 2012);
  }
  std::vector<int32_t> outcomes;
  // Replies that are not Accepted must carry no cancel answers, which the comparison with an empty
  // expectation checks.
  for (const auto& answer : reply.cancels)
    outcomes.push_back(answer.outcome);
  EXPECT_EQ(outcomes, c.outcomes);
}

// Cancel answers must cover every key in request order, each with an outcome; unlike a state, an
// outcome the library does not know makes the whole reply Unreadable.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CancelReading,
    ::testing::Values(
        CancelCase{"Good",
                   R"([{"key":"k1","outcome":"cancelled"},)"
                   R"({"key":"k2","outcome":"tooLate","state":"delivered"},)"
                   R"({"key":"k3","outcome":"unknown"}])",
                   Reply::Accepted,
                   {AMX_CO_Cancelled, AMX_CO_TooLate, AMX_CO_Unknown}},
        CancelCase{"WrongOrder",
                   R"([{"key":"k2","outcome":"cancelled"},{"key":"k1","outcome":"cancelled"},)"
                   R"({"key":"k3","outcome":"cancelled"}])",
                   Reply::Unreadable},
        CancelCase{"OneMissing",
                   R"([{"key":"k1","outcome":"cancelled"},{"key":"k2","outcome":"cancelled"}])",
                   Reply::Unreadable},
        CancelCase{"OutcomeMissing",
                   R"([{"key":"k1","outcome":"cancelled"},{"key":"k2"},)"
                   R"({"key":"k3","outcome":"cancelled"}])",
                   Reply::Unreadable},
        // whether the message still goes is not known: no answer
        CancelCase{"OutcomeOfALaterService",
                   R"([{"key":"k1","outcome":"cancelled"},{"key":"k2","outcome":"postponed"},)"
                   R"({"key":"k3","outcome":"cancelled"}])",
                   Reply::Unreadable},
        CancelCase{"Refusal", refusal2012, Reply::Refused}),
    sendora_test::CaseName());

// ---- servers that fail ------------------------------------------------------------------------

const std::string goodStatus =
    R"({"protocol":1,"ok":true,"status":{"period":"2026-12-01 - 2027-11-30","limit":500,"remaining":420}})";

// Answers every request with the same status, keeping what it was sent.
struct GoodServer {
  // Written by the handler on each request and read by the test after the library call has
  // returned.
  std::string lastRequest;
  // lastRequest is declared first, so it is constructed before the server that writes it and
  // destroyed after it.
  SocketServer server{[this](int fd, const std::atomic<bool>&) {
    std::string request;
    // Only a request that was read in full gets the status reply; otherwise the handler returns
    // without writing.
    if (ReadRequest(fd, request, 5000)) {
      lastRequest = request;
      WriteAll(fd, HttpReply(200, goodStatus));
    }
  }};
};

// Status and body are captured by value, so the handler stays usable after the caller's arguments
// are gone.
SocketServer::Handler Answering(int status, const std::string& body) {
  return [status, body](int fd, const std::atomic<bool>&) {
    std::string request;
    if (ReadRequest(fd, request, 5000))
      WriteAll(fd, HttpReply(status, body));
  };
}

using Clock = std::chrono::steady_clock;

// steady_clock is used so a change of the wall clock during a test cannot distort the measured
// time.
long ElapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class FailingServer : public GatewayNet {
protected:
  // Replaces the whole server list with the given ports on loopback, in order, so the library
  // tries them in that order.
  void Use(std::initializer_list<int> ports) {
    AMX_ClearServerAddressList();
    for (int port : ports)
      AMX_AddServerAddress("127.0.0.1", port, false);
  }

  // The library's own texts never start with a digit: the program would
  // read it as a service code and go on sending.
  void ExpectFailure(AMX_ErrorCode code) {
    // verifyAccount is the probe because it needs the service's answer and so must reach a server
    // even when nothing is to be sent.
    AccountStatusRecord record{};
    start_ = Clock::now();
    EXPECT_FALSE(AMX_VerifyAccount(&record));
    elapsed_ = ElapsedMs(start_);
    EXPECT_EQ(AMX_GetLastErrorCode(), code) << LastErrorText();
    const std::string text = LastErrorText();
    ASSERT_FALSE(text.empty());
    // A refusal's text starts with the service's code, so the no-leading-digit rule is checked
    // only for the library's own texts.
    if (code != AMX_ERR_Refused) {
      EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(text[0]))) << text;
    }
  }

  Clock::time_point start_;
  long elapsed_ = 0;
};

TEST_F(FailingServer, NoServerListedIsAConnectionProblem) {
  // An empty list fails as a connection problem before any attempt is made.
  AMX_ClearServerAddressList();
  ExpectFailure(AMX_ERR_Connection);
}

TEST_F(FailingServer, NobodyListeningIsAConnectionProblem) {
  Use({FreePort(), FreePort()});
  ExpectFailure(AMX_ERR_Connection);
  EXPECT_NE(LastErrorText().find("No server of the SMS service could be reached"),
            std::string::npos)
      << LastErrorText();
  // With nobody listening both attempts must fail well within the 1000 set in SetUp rather than
  // waiting out a timeout.
  EXPECT_LT(elapsed_, 1000);
}

TEST_F(FailingServer, ClosingWithoutAnAnswerIsACommunicationProblem) {
  const struct {
    const char* name;
    SocketServer::Handler handler;
  } cases[] = {
      {"after the request",
       [](int fd, const std::atomic<bool>&) {
         std::string request;
         ReadRequest(fd, request, 5000);
       }},
      {"at once", [](int, const std::atomic<bool>&) {}},
  };
  // Both handlers accept the connection and return without writing; the connection was made, so
  // the failure is a communication problem, not a connection problem.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketServer server(c.handler);
    Use({server.port()});
    ExpectFailure(AMX_ERR_Communication);
  }
}

TEST_F(FailingServer, UnreadableAnswersAreACommunicationProblem) {
  const struct {
    const char* name;
    SocketServer::Handler handler;
  } cases[] = {
      {"not HTTP",
       [](int fd, const std::atomic<bool>&) {
         std::string request;
         ReadRequest(fd, request, 5000);
         WriteAll(fd, "SSH-2.0-OpenSSH_9.2\r\nthis is no web server\r\n");
       }},
      {"HTML", Answering(200, "<html><body>Welcome</body></html>")},
      {"other protocol", Answering(200, R"({"protocol":2,"ok":true})")},
      {"not found", Answering(404, "not here")},
      {"accepted with another status", Answering(202, goodStatus)},
      {"cut short",
       [](int fd, const std::atomic<bool>&) {
         std::string request;
         ReadRequest(fd, request, 5000);
         // Only the first 120 bytes of the reply are sent, so the body ends before the document
         // does.
         WriteAll(fd, HttpReply(200, goodStatus).substr(0, 120));
       }},
      {"far too large",
       [](int fd, const std::atomic<bool>&) {
         std::string request;
         ReadRequest(fd, request, 5000);
         // Five MiB of spaces before a valid document: the spaces alone would still parse as JSON,
         // so the test expects the reply to be rejected for its size.
         WriteAll(fd, HttpReply(200, std::string(5 * 1024 * 1024, ' ') + goodStatus));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketServer server(c.handler);
    Use({server.port()});
    ExpectFailure(AMX_ERR_Communication);
  }
}

// The service's own refusal is its answer whatever the status: a 5xx
// with its document is not handed over to the next server.
TEST_F(FailingServer, ARefusalWithAnErrorStatusIsStillARefusal) {
  const struct {
    int status;
    const char* text;
  } cases[] = {{413, "2061 Request too large"},
               {500, "2062 Service closed: internal error"},
               {503, "2062 Service closed: maintenance"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The code is the text's first four characters, matching what the expected refusal text starts
    // with.
    const std::string code(c.text, 4);
    SocketServer server(Answering(c.status, R"({"protocol":1,"ok":false,"code":)" + code +
                                                R"(,"text":")" + c.text + R"("})"));
    GoodServer good;
    Use({server.port(), good.server.port()});
    ExpectFailure(AMX_ERR_Refused);
    EXPECT_EQ(LastErrorText(), c.text);
    // The good server is never asked: a refusal ends the call even under a 4xx or 5xx status.
    EXPECT_EQ(good.server.connections(), 0);
  }
}

TEST_F(FailingServer, SlowOrSilentServersTimeOutWithinTheLimit) {
  const struct {
    const char* name;
    SocketServer::Handler handler;
  } cases[] = {
      {"slow",
       [](int fd, const std::atomic<bool>& stopping) {
         std::string request;
         ReadRequest(fd, request, 5000);
         // Reads the request, then waits far past the total limit before answering.
         SleepUnlessStopping(3000, stopping);
         WriteAll(fd, HttpReply(200, goodStatus));
       }},
      {"silent",
       [](int, const std::atomic<bool>& stopping) { SleepUnlessStopping(10000, stopping); }},
      {"trickling",
       [](int fd, const std::atomic<bool>& stopping) {
         std::string request;
         ReadRequest(fd, request, 5000);
         WriteAll(fd, "HTTP/1.1 200 OK\r\n");
         // A header line arrives every 100 ms for up to ten seconds, so the exchange never goes
         // quiet; only a limit on the whole call can end it within the expected time.
         for (int i = 0; i < 100 && !stopping; ++i) {
           WriteAll(fd, "X-Wait: 1\r\n");
           SleepUnlessStopping(100, stopping);
         }
       }},
  };
  // With these timeouts each case must fail with AMX_ERR_Timeout after at least 1100 and under
  // 2000 milliseconds.
  AMX_SetTimeouts(500, 1200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketServer server(c.handler);
    Use({server.port()});
    ExpectFailure(AMX_ERR_Timeout);
    EXPECT_GE(elapsed_, 1100);
    EXPECT_LT(elapsed_, 2000);
  }
}

TEST_F(FailingServer, TheTotalLimitCoversTheHandOver) {
  auto silent = [](int, const std::atomic<bool>& stopping) {
    SleepUnlessStopping(10000, stopping);
  };
  SocketServer first(silent);
  SocketServer second(silent);
  AMX_SetTimeouts(500, 1200);
  Use({first.port(), second.port()});
  ExpectFailure(AMX_ERR_Timeout);
  // Both servers are silent; the time spent on the first counts against the total, so the call
  // ends in under two seconds.
  EXPECT_LT(elapsed_, 2000);
  // The second server is never reached because the total limit ran out on the first.
  EXPECT_EQ(second.connections(), 0);
}

TEST_F(FailingServer, UnreachableOrSickServersHandOverToTheNext) {
  SocketServer sick(Answering(503, "maintenance"));
  SocketServer closing([](int fd, const std::atomic<bool>&) {
    std::string request;
    ReadRequest(fd, request, 5000);
  });
  // Each list puts unreachable, sick or closing servers before the good one, alone or all three
  // together; in every case the call must move on to the good server and succeed.
  const std::vector<std::vector<int>> lists = {
      {FreePort()}, {sick.port()}, {closing.port()}, {FreePort(), sick.port(), closing.port()}};
  for (const auto& before : lists) {
    GoodServer good;
    AMX_ClearServerAddressList();
    for (int port : before)
      AMX_AddServerAddress("127.0.0.1", port, false);
    AMX_AddServerAddress("127.0.0.1", good.server.port(), false);
    AccountStatusRecord record{};
    EXPECT_TRUE(AMX_VerifyAccount(&record)) << LastErrorText();
    EXPECT_STREQ(record.period, "2026-12-01 - 2027-11-30");
    // goodStatus has no credit field, so the record holds noCreditValue.
    EXPECT_EQ(record.credit, noCreditValue);
  }
}

TEST_F(FailingServer, OnlySickServersAreACommunicationProblem) {
  SocketServer sick(Answering(500, "oops"));
  // One server unreachable, the other answering 500 with no service document: the last error names
  // the HTTP status and is a communication problem, not a connection problem.
  Use({FreePort(), sick.port()});
  ExpectFailure(AMX_ERR_Communication);
  EXPECT_NE(LastErrorText().find("HTTP status 500"), std::string::npos) << LastErrorText();
}

TEST_F(FailingServer, RequestIsAnAsciiJsonPostToTheOperationPath) {
  GoodServer good;
  Use({good.server.port()});
  ASSERT_TRUE(AMX_SetAccountID("J\xC3\xBCrgen"));
  ASSERT_TRUE(AMX_VerifyAccount(nullptr)) << LastErrorText();
  const std::string& request = good.lastRequest;
  // The first 34 bytes: "POST " (5), "/api/v1/verifyAccount" (21) and " HTTP/1." (8), leaving the
  // minor version open.
  EXPECT_EQ(request.compare(0, 34, "POST /api/v1/verifyAccount HTTP/1."), 0) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(IsAscii(request)) << request;
  // The body starts after the blank line ending the headers; the escaped account ID must parse
  // back to the same UTF-8 bytes.
  const json body = json::parse(request.substr(request.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["client"]["accountID"], "J\xC3\xBCrgen");
}

TEST_F(FailingServer, LogsTheServersTriedButNeverTheInstallationCode) {
  auto sink = std::make_shared<sendora_test::CollectingSink>();
  mlog::module_logger logger(L"test");
  logger.add_sink(sink);
  // Trace level lets every message through to the sink, so anything logged at any level would be
  // seen by the checks.
  logger.set_level(mlog::lvl_trace);
  AMX_SetLogger(&logger);
  GoodServer good;
  const int nobody = FreePort();
  Use({nobody, good.server.port()});
  EXPECT_TRUE(AMX_VerifyAccount(nullptr));
  ASSERT_TRUE(AMX_EnableCommunications(false));
  // With communications off, ConfirmAccount prepares a document containing the installation code,
  // so a library that logged prepared documents would fail the last check.
  ASSERT_TRUE(AMX_ConfirmAccount());
  // The logger is local to this test; clearing it before it goes out of scope keeps the library
  // from holding the address of a destroyed object.
  AMX_SetLogger(nullptr);
  EXPECT_NE(sink->text.find(L"127.0.0.1:" + std::to_wstring(nobody)), std::wstring::npos)
      << sink->text;
  EXPECT_NE(sink->text.find(L"answered verifyAccount"), std::wstring::npos) << sink->text;
  // The first four characters of the installation code must not appear anywhere in the collected
  // log text.
  EXPECT_EQ(sink->text.find(L"K3F9"), std::wstring::npos) << sink->text;
}

// ---- message states and cancelling against servers -----------------------------------------

// A fake layer for a service from before message states, which cannot run
// here any more: what it answered for any operation it did not know.
SocketServer::Handler OlderService() {
  // Status 404 with the service's own refusal 2061, the body these tests expect for an operation
  // that service did not know.
  return Answering(
      404,
      R"({"protocol":1,"ok":false,"code":2061,"text":"2061 Request refused: unknown operation"})");
}

// The keys of the requests a server was sent, request by request.
struct KeysSeen {
  // Guards the requests list, which the server's handler appends to while it answers.
  std::mutex mutex;
  std::vector<std::vector<std::string>> requests;

  // Parses the body after the blank line, keeps its "keys" list as one request and returns a copy
  // for building the answer.
  std::vector<std::string> Record(const std::string& request) {
    const json body = json::parse(request.substr(request.find("\r\n\r\n") + 4));
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(body["keys"].get<std::vector<std::string>>());
    return requests.back();
  }
};

// Answers each key "delivered", except that request number brokenRequest
// (from 1) gets a reply that answers no key.
SocketServer::Handler AnsweringStates(KeysSeen& seen, int brokenRequest) {
  // seen is captured by reference, so it must outlive the server; each test declares it before the
  // server for that reason.
  return [&seen, brokenRequest](int fd, const std::atomic<bool>&) {
    std::string request;
    if (!ReadRequest(fd, request, 5000))
      return;
    json states = json::array();
    for (const std::string& key : seen.Record(request))
      states.push_back({{"key", key}, {"state", "delivered"}, {"at", "2026-12-15 10:00:03"}});
    // Read after Record, the list's size is this request's number counted from 1; a brokenRequest
    // of 0 matches no request.
    if (static_cast<int>(seen.requests.size()) == brokenRequest)
      states = json::array();
    // An empty states list answers none of the keys, which a reader that requires every key treats
    // as unreadable.
    WriteAll(fd, HttpReply(200, json{{"protocol", 1}, {"ok", true}, {"states", states}}.dump()));
  };
}

std::vector<std::string> NumberedKeys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i)
    keys.push_back("key" + std::to_string(i));
  return keys;
}

// The pointers point into the strings of keys, so they are valid only while that vector lives
// unchanged.
std::vector<const char*> Pointers(const std::vector<std::string>& keys) {
  std::vector<const char*> pointers;
  for (const std::string& key : keys)
    pointers.push_back(key.c_str());
  return pointers;
}

// What a call left in its answers: sentinels where it filled nothing.
const int32_t untouched = -7;

class KeysCall : public FailingServer {
protected:
  bool States(const std::vector<const char*>& keys) {
    // Each answer is preset to the sentinel with the reason "x", so NothingFilled can tell whether
    // the call wrote anything.
    states_.assign(keys.size(), AMX_MessageState{untouched, untouched, untouched, "x"});
    return AMX_GetMessageStates(keys.data(), static_cast<int>(keys.size()), states_.data());
  }
  bool Cancel(const std::vector<const char*>& keys) {
    outcomes_.assign(keys.size(), untouched);
    return AMX_CancelMessages(keys.data(), static_cast<int>(keys.size()), outcomes_.data());
  }
  // Both vectors must still hold only sentinels; a vector that was never filled is empty and
  // passes.
  bool NothingFilled() const {
    return std::all_of(states_.begin(), states_.end(),
                       [](const AMX_MessageState& s) {
                         return s.state == untouched && std::string(s.reason) == "x";
                       }) &&
           std::all_of(outcomes_.begin(), outcomes_.end(),
                       [](int32_t outcome) { return outcome == untouched; });
  }

  std::vector<AMX_MessageState> states_;
  std::vector<int32_t> outcomes_;
};

// An older service is the service as it is: the next server of the list
// is not asked, and the program can tell "not offered" from a failure.
TEST_F(KeysCall, AnOlderServiceDoesNotOfferThemAndNoOtherServerIsAsked) {
  SocketServer older(OlderService());
  GoodServer good;
  Use({older.port(), good.server.port()});
  const std::vector<std::string> keys = NumberedKeys(3);
  const struct {
    const char* name;
    std::function<bool()> call;
  } calls[] = {{"states", [&] { return States(Pointers(keys)); }},
               {"cancel", [&] { return Cancel(Pointers(keys)); }}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    // The 404 refusal from the first server makes both calls fail with AMX_ERR_NotSupported, and
    // the text must not start with a digit, unlike a real refusal.
    EXPECT_FALSE(c.call());
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_NotSupported) << LastErrorText();
    EXPECT_NE(LastErrorText().find("does not offer"), std::string::npos) << LastErrorText();
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(LastErrorText()[0])));
    EXPECT_TRUE(NothingFilled());
  }
  // One connection per call to the older server, none to the good one: "not offered" is not handed
  // over to the next server.
  EXPECT_EQ(older.connections(), 2);
  EXPECT_EQ(good.server.connections(), 0);

  // for the operations every service has, its refusal is read as ever
  ExpectFailure(AMX_ERR_Refused);
  EXPECT_EQ(LastErrorText(), "2061 Request refused: unknown operation");
}

TEST_F(KeysCall, KeysAreAskedForInRequestsOfFiveHundred) {
  KeysSeen seen;
  SocketServer server(AnsweringStates(seen, 0));
  Use({server.port()});
  const std::vector<std::string> keys = NumberedKeys(1200);
  ASSERT_TRUE(States(Pointers(keys))) << LastErrorText();
  // 1200 keys go out as 500, 500 and 200, in the given order, so the last key of the last request
  // is key1199.
  ASSERT_EQ(seen.requests.size(), 3u);
  EXPECT_EQ(seen.requests[0].size(), 500u);
  EXPECT_EQ(seen.requests[1].size(), 500u);
  EXPECT_EQ(seen.requests[2].size(), 200u);
  EXPECT_EQ(seen.requests[2].back(), "key1199");
  // Every answer is filled once all three requests have been answered.
  for (const AMX_MessageState& state : states_) {
    EXPECT_EQ(state.state, AMX_MS_Delivered);
    EXPECT_EQ(state.changedAt, 1797328803);
  }
  // nothing to mail: the service takes these by HTTP only
  const char* data = "stale";
  EXPECT_FALSE(AMX_GetData(&data));
}

TEST_F(KeysCall, AFailedRequestFailsTheCallAndFillsNothing) {
  // Request 1 fails at once; request 3 fails after two batches were answered, yet nothing is
  // filled in either case, so answers are written only after every batch succeeded.
  for (int broken : {1, 3}) {
    SCOPED_TRACE(broken);
    KeysSeen seen;
    SocketServer server(AnsweringStates(seen, broken));
    Use({server.port()});
    const std::vector<std::string> keys = NumberedKeys(1200);
    EXPECT_FALSE(States(Pointers(keys)));
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Communication) << LastErrorText();
    // The call stops at the failed request and sends no further batch.
    EXPECT_EQ(seen.requests.size(), static_cast<size_t>(broken)); // none after the failure
    EXPECT_TRUE(NothingFilled());
  }
}

TEST_F(KeysCall, ArgumentsAreCheckedBeforeAnythingIsSent) {
  GoodServer good;
  Use({good.server.port()});
  const std::string longest(128, 'k');
  const std::string tooLong(129, 'k');
  const struct {
    const char* name;
    std::vector<const char*> keys;
    int count;
    // Refused in turn: keys missing though the count is positive, a negative count, a null key, an
    // empty key, a key longer than 128 bytes, a control character in a key, and no array for the
    // answers.
    bool noAnswers = false;
  } cases[] = {
      {"no keys", {}, 1},
      {"negative count", {"k"}, -1},
      {"a null key", {"k", nullptr}, 2},
      {"an empty key", {"k", ""}, 2},
      {"a key too long", {longest.c_str(), tooLong.c_str()}, 2},
      {"a control character", {"k\n1"}, 1},
      {"no place for the answers", {"k"}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty case means no key array at all, passed as a null pointer.
    const char* const* keys = c.keys.empty() ? nullptr : c.keys.data();
    AMX_MessageState state{};
    int32_t outcome = 0;
    EXPECT_FALSE(AMX_GetMessageStates(keys, c.count, c.noAnswers ? nullptr : &state));
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
    EXPECT_FALSE(AMX_CancelMessages(keys, c.count, c.noAnswers ? nullptr : &outcome));
    EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
  }
  // no key at all asks for nothing
  EXPECT_TRUE(AMX_GetMessageStates(nullptr, 0, nullptr)) << LastErrorText();
  EXPECT_TRUE(AMX_CancelMessages(nullptr, 0, nullptr)) << LastErrorText();
  // None of these calls reached the server, so all checks happen before sending.
  EXPECT_EQ(good.server.connections(), 0);
}

// By mail nothing comes back: the states and the cancel need an answer.
TEST_F(KeysCall, CommunicationsOffIsAConnectionProblem) {
  GoodServer good;
  Use({good.server.port()});
  ASSERT_TRUE(AMX_EnableCommunications(false));
  const std::vector<std::string> keys = NumberedKeys(2);
  EXPECT_FALSE(States(Pointers(keys)));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection) << LastErrorText();
  EXPECT_FALSE(Cancel(Pointers(keys)));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_Connection) << LastErrorText();
  EXPECT_TRUE(NothingFilled());
  const char* data = "stale";
  // No document is prepared either, so nothing could be sent by mail.
  EXPECT_FALSE(AMX_GetData(&data));
  EXPECT_EQ(good.server.connections(), 0);
}

} // namespace
