/*
 * Tests the request parser: ParseRequest turns a body into a variant holding either a Request or a
 * Refusal with a numeric code, an HTTP status and a text. SendDoc and Msg build a valid send
 * document, and WithMessages and Patched derive others from it that differ in one place only, by
 * message count or by one value set at a JSON pointer. That way each refusal in the table can be
 * traced to that single change. Further tests cover absent and null fields, surrogate pairs, batch
 * bounds, a limit on the number of values, nesting depth, and op names.
 */
#include "gatewayd/Request.h"

#include "NamedCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using sendora_test::operator<<;

using gatewayd::ParseRequest;
using gatewayd::Refusal;
using gatewayd::Request;
using nlohmann::json;

// The messages are taken as given, so a caller can pass an empty array, a list built elsewhere or
// any other JSON value.
json SendDoc(json messages) {
  return {{"protocol", 1},
          {"op", "send"},
          {"client", {{"accountID", "4711"}, {"email", "a@b.org"}, {"installCode", "K3F9-22QX"}}},
          {"utcOffset", 3600},
          {"messages", std::move(messages)}};
}

// update merges extra over the defaults and overwrites equal keys: Msg({{"key","k3"}}) keeps to
// and text and sets key to k3.
json Msg(json extra = json::object()) {
  json m = {{"key", "k1"}, {"to", "+4915112345678"}, {"text", "Hi"}};
  m.update(extra);
  return m;
}

TEST(ParseRequest, ReadsASendDocument) {
  // The text is overridden with non-ASCII so the test can check that UTF-8 survives the round
  // trip.
  json doc = SendDoc({Msg({{"name", "Anna"},
                           {"sendTime", "2026-12-24 18:00:00"},
                           {"replyToEmail", true},
                           {"text", "Gr\u00fc\u00dfe \u20ac"}})});
  doc["client"]["mobile"] = "+61400123456";
  doc["client"]["language"] = 2;
  doc["client"]["data"] = {{"Sender:Product", "Sendora3"}};
  // A field the parser does not know must be ignored, not refused.
  doc["unknownField"] = "ignored";
  const auto parsed = ParseRequest(doc.dump(-1, ' ', true));
  // gtest evaluates the streamed message only on failure, which is exactly when the variant holds
  // a Refusal.
  ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << std::get<Refusal>(parsed).text;
  const Request& r = std::get<Request>(parsed);
  EXPECT_EQ(r.op, gatewayd::Op::Send);
  EXPECT_EQ(r.client.accountID, "4711");
  EXPECT_EQ(r.client.email, "a@b.org");
  EXPECT_EQ(r.client.installCode, "K3F9-22QX");
  EXPECT_EQ(r.client.mobile, "+61400123456");
  EXPECT_EQ(r.client.language, 2);
  EXPECT_EQ(r.utcOffset, 3600);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "Gr\u00fc\u00dfe \u20ac");
  EXPECT_EQ(r.messages[0].name, "Anna");
  EXPECT_EQ(r.messages[0].sendTime, "2026-12-24 18:00:00");
  EXPECT_TRUE(r.messages[0].replyToEmail);
  // A flag left out of the message reads as false.
  EXPECT_FALSE(r.messages[0].deliveryReceipt);
}

TEST(ParseRequest, AbsentAndNullFieldsReadAsEmpty) {
  const auto parsed = ParseRequest(
      R"({"protocol":1,"op":"createAccount","client":{"accountID":"4711","email":null}})");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  EXPECT_EQ(std::get<Request>(parsed).client.email, "");
  EXPECT_EQ(std::get<Request>(parsed).client.installCode, "");
}

// The two escapes must join into one four-byte UTF-8 character rather than be encoded separately.
TEST(ParseRequest, SurrogatePairEscapesBecomeOneCharacter) {
  const auto parsed = ParseRequest(
      R"({"protocol":1,"op":"send","messages":[{"key":"k","to":"+1","text":"\ud83d\ude00"}]})");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  EXPECT_EQ(std::get<Request>(parsed).messages[0].text, "\U0001F600");
}

struct RefusalCase {
  const char* name;
  std::string body;
  int code;
  int httpStatus;
};
std::string WithMessages(std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i)
    list.push_back(Msg({{"key", "k" + std::to_string(i)}}));
  return SendDoc(list).dump();
}

// Assigning through a json_pointer creates or replaces the value; nullptr sets it to null, so
// "no_messages" tests a null list, not an absent one.
std::string Patched(const char* pointer, json value) {
  json doc = SendDoc({Msg()});
  doc[json::json_pointer(pointer)] = std::move(value);
  return doc.dump();
}

class ParseRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ParseRefusal, GivesCodeAndStatus) {
  const auto parsed = ParseRequest(GetParam().body);
  ASSERT_TRUE(std::holds_alternative<Refusal>(parsed));
  const Refusal& r = std::get<Refusal>(parsed);
  EXPECT_EQ(r.code, GetParam().code) << r.text;
  EXPECT_EQ(r.httpStatus, GetParam().httpStatus) << r.text;
  // rfind with position 0 matches only at the start, so the text must begin with the code and a
  // space, as in "2061 ...".
  EXPECT_EQ(r.text.rfind(std::to_string(r.code) + " ", 0), 0u) << r.text;
}

// The status follows the kind of failure: 400 for bodies that cannot be read as JSON, 413 for more
// than kMaxRequestBytes, and 200 for parsed documents that break a rule. 501 messages and a
// 129-character key are each one past a bound, and 19 * 3600 = 68400 seconds is an offset outside
// the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRefusal,
    ::testing::Values(
        RefusalCase{"not_json", "hello", 2061, 400}, RefusalCase{"empty", "", 2061, 400},
        RefusalCase{"trailing_garbage", R"({"protocol":1} x)", 2061, 400},
        RefusalCase{"lone_surrogate", R"({"protocol":1,"op":"send","x":"\ud83d"})", 2061, 400},
        RefusalCase{"bad_utf8", "{\"protocol\":1,\"op\":\"send\",\"x\":\"\xC3\"}", 2061, 400},
        RefusalCase{"too_large", std::string(gatewayd::kMaxRequestBytes + 1, ' '), 2061, 413},
        RefusalCase{"too_deep", std::string(17, '[') + std::string(17, ']'), 2061, 200},
        RefusalCase{"not_object", "[1]", 2061, 200},
        RefusalCase{"no_protocol", R"({"op":"send"})", 2061, 200},
        RefusalCase{"protocol_text", R"({"protocol":"1","op":"send"})", 2061, 200},
        RefusalCase{"protocol_2", R"({"protocol":2,"op":"send"})", 2062, 200},
        RefusalCase{"unknown_op", R"({"protocol":1,"op":"deleteAccount"})", 2061, 200},
        RefusalCase{"op_not_string", R"({"protocol":1,"op":3})", 2061, 200},
        RefusalCase{"no_messages", Patched("/messages", nullptr), 2061, 200},
        RefusalCase{"zero_messages", WithMessages(0), 2061, 200},
        RefusalCase{"501_messages", WithMessages(501), 2061, 200},
        RefusalCase{"messages_object", Patched("/messages", json::object()), 2061, 200},
        RefusalCase{"message_not_object", Patched("/messages/0", "hi"), 2061, 200},
        RefusalCase{"to_number", Patched("/messages/0/to", 4915112345678), 2061, 200},
        RefusalCase{"text_array", Patched("/messages/0/text", {"a"}), 2061, 200},
        RefusalCase{"flag_text", Patched("/messages/0/replyToEmail", "yes"), 2061, 200},
        RefusalCase{"key_missing", Patched("/messages/0/key", ""), 2061, 200},
        RefusalCase{"key_too_long", Patched("/messages/0/key", std::string(129, 'a')), 2061, 200},
        RefusalCase{"offset_text", Patched("/utcOffset", "3600"), 2061, 200},
        RefusalCase{"offset_out_of_range", Patched("/utcOffset", 19 * 3600), 2061, 200},
        RefusalCase{"offset_huge", Patched("/utcOffset", 18446744073709551615ull), 2061, 200},
        RefusalCase{"client_text", Patched("/client", "4711"), 2061, 200},
        RefusalCase{"account_number", Patched("/client/accountID", 4711), 2061, 200},
        RefusalCase{"account_newline", Patched("/client/accountID", "47\n11"), 2061, 200},
        RefusalCase{"email_header_injection", Patched("/client/email", "a@b.org\r\nBcc: x@y"), 2061,
                    200},
        RefusalCase{"data_text", Patched("/client/data", "x"), 2061, 200},
        RefusalCase{"language_float", Patched("/client/language", 1.5), 2061, 200}),
    sendora_test::CaseName());

// Together with 0 and 501 being refused, this places the limits at exactly 1 and 500.
TEST(ParseRequest, BatchBoundsAreInclusive) {
  EXPECT_TRUE(std::holds_alternative<Request>(ParseRequest(WithMessages(1))));
  EXPECT_TRUE(std::holds_alternative<Request>(ParseRequest(WithMessages(500))));
}

// Each value of a document costs far more once built than its bytes; a
// document with more values than any request holds is refused unbuilt.
TEST(ParseRequest, DocumentWithMoreValuesThanAnyRequestIsRefused) {
  // The largest real request, 500 messages each carrying every field plus an unknown one, must
  // still pass, so the value limit sits above it.
  json full = SendDoc(json::array());
  for (int i = 0; i < 500; ++i)
    full["messages"].push_back(Msg({{"name", "Anna"},
                                    {"sendTime", ""},
                                    {"replyToEmail", false},
                                    {"deliveryReceipt", false},
                                    {"comment", "a field of a later version"}}));
  full["client"]["data"] = {{"From:Release", "3.0.0"}, {"Sender:Product", "Sendora3"}};
  EXPECT_TRUE(std::holds_alternative<Request>(ParseRequest(full.dump())));

  // The loop stops at most 10 bytes below kMaxRequestBytes, and "]}" adds 2, so the size check
  // does not fire and only the value count can refuse the document.
  std::string empties = R"({"protocol":1,"op":"send","client":{},"messages":[{})";
  while (empties.size() < gatewayd::kMaxRequestBytes - 10)
    empties += ",{}";
  const auto parsed = ParseRequest(empties + "]}");
  ASSERT_TRUE(std::holds_alternative<Refusal>(parsed));
  EXPECT_EQ(std::get<Refusal>(parsed).text, "2061 Request refused: document holds too many values");
}

// Depth counts only brackets outside strings, and an escaped quote does not end a string. "]]]]["
// gives 1, so excess closers never take the depth below zero.
TEST(JsonNesting, CountsOutsideStringsOnly) {
  const std::pair<const char*, int> cases[] = {
      {"1", 0},    {"[]", 1}, {R"([{"a":[1]}])", 3}, {R"("[[")", 0}, {R"(["\"[[", []])", 2},
      {"]]]][", 1}};
  for (const auto& [text, depth] : cases)
    EXPECT_EQ(gatewayd::JsonNesting(text, 100), depth) << text;
}

TEST(OpNames, RoundTrip) {
  for (const char* name : {"createAccount", "confirmAccount", "verifyAccount", "send"})
    EXPECT_STREQ(gatewayd::OpName(*gatewayd::OpFromName(name)), name);
  // Name lookup is case-sensitive, and an empty name matches no op.
  EXPECT_FALSE(gatewayd::OpFromName("Send"));
  EXPECT_FALSE(gatewayd::OpFromName(""));
}

} // namespace
