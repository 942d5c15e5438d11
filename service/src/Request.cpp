/*
 * Checks a request body and turns it into a Request or a Refusal. ParseRequest applies cheap
 * bounds first: size, bracket depth, and a SAX pass that counts values without building anything.
 * Only then does it parse the document in full. ReadDocument checks the protocol and operation,
 * and per-operation readers fill the Request. Any reader may throw Malformed, which becomes a
 * kRequestRefused refusal carrying a field path such as messages[2].key. OpName and OpFromName map
 * operations to and from their wire names.
 */
#include "gatewayd/Request.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace gatewayd {
namespace {

using nlohmann::json;

// Limits come from AMX_Gateway. They are compared with std::string sizes, so they count bytes, not
// characters.
constexpr std::size_t kMaxIdChars = AMX_Gateway::maxAccountIdBytes;
constexpr std::size_t kMaxEmailChars = AMX_Gateway::maxEmailBytes;
constexpr std::size_t kMaxKeyChars = AMX_Gateway::maxKeyBytes;
constexpr std::size_t kMaxNameChars = AMX_Gateway::maxNameBytes;
constexpr std::size_t kMaxShortField = AMX_Gateway::maxShortFieldBytes;
constexpr int64_t kMaxUtcOffset = AMX_Gateway::maxUtcOffsetSeconds;

// Every value a request may hold (a full batch, each message with its
// fields and a few more), with room to spare: a document with more values
// is refused before it is built, since each costs far more in memory than
// its bytes (a 4 MiB list of {} would take over 100 MiB).
constexpr std::size_t kMaxValues = kMaxBatch * 16 + 256;

// Counts the values of a document without building it.
class CValueCounter : public nlohmann::json_sax<json> {
public:
  // True only after Count refused a value, that is once more than kMaxValues were seen.
  bool TooMany() const { return count_ > kMaxValues; }

  bool null() override { return Count(); }
  bool boolean(bool) override { return Count(); }
  bool number_integer(number_integer_t) override { return Count(); }
  bool number_unsigned(number_unsigned_t) override { return Count(); }
  bool number_float(number_float_t, const string_t&) override { return Count(); }
  bool string(string_t&) override { return Count(); }
  bool binary(binary_t&) override { return Count(); }
  bool start_object(std::size_t) override { return Count(); }
  // Keys and container ends are not counted, so an object with three members counts four values:
  // itself and its three member values.
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return Count(); }
  bool end_array() override { return true; }
  // Returning false makes sax_parse report failure; TooMany then tells a syntax error apart from a
  // count overflow.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

private:
  // Increments before comparing, so the value that reaches kMaxValues + 1 aborts the parse.
  bool Count() { return ++count_ <= kMaxValues; }
  std::size_t count_ = 0;
};

// Thrown while reading the document; becomes a 2061 refusal.
struct Malformed {
  std::string detail;
};

// Flags only ASCII control bytes and DEL; bytes of 0x80 and above, as in UTF-8 text, pass.
bool HasControlChar(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// A member set to null counts as absent, so every reader below gives it the same default as a
// missing one.
const json* Member(const json& obj, const char* name) {
  const auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Absent and null read as the empty string; anything but a string is an error.
std::string ReadString(const json& obj, const char* name, std::size_t maxChars,
                       const std::string& where) {
  const json* v = Member(obj, name);
  if (!v)
    return {};
  if (!v->is_string())
    throw Malformed{where + name + " must be a string"};
  const std::string& s = v->get_ref<const std::string&>();
  if (s.size() > maxChars)
    throw Malformed{where + name + " is too long"};
  return s;
}

// Fields that end up in mail headers, file names and log lines.
std::string ReadPlainString(const json& obj, const char* name, std::size_t maxChars,
                            const std::string& where) {
  std::string s = ReadString(obj, name, maxChars, where);
  if (HasControlChar(s))
    throw Malformed{where + name + " contains control characters"};
  return s;
}

bool ReadBool(const json& obj, const char* name, const std::string& where) {
  const json* v = Member(obj, name);
  if (!v)
    return false;
  if (!v->is_boolean())
    throw Malformed{where + name + " must be true or false"};
  return v->get<bool>();
}

// Absent or null reads as 0. nlohmann also classes unsigned numbers as integers, so one above
// INT64_MAX is refused here before it is read as int64_t.
int64_t ReadInteger(const json& obj, const char* name, const std::string& where) {
  const json* v = Member(obj, name);
  if (!v)
    return 0;
  if (!v->is_number_integer())
    throw Malformed{where + name + " must be an integer"};
  if (v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX)
    throw Malformed{where + name + " is out of range"};
  return v->get<int64_t>();
}

// An absent or null client gives a default ClientInfo; client.data is only checked to be an object
// and is not kept.
ClientInfo ReadClient(const json& doc) {
  const json* c = Member(doc, "client");
  if (!c)
    return {};
  if (!c->is_object())
    throw Malformed{"client must be an object"};
  const std::string where = "client.";
  ClientInfo client;
  client.accountID = ReadPlainString(*c, "accountID", kMaxIdChars, where);
  client.email = ReadPlainString(*c, "email", kMaxEmailChars, where);
  client.installCode = ReadPlainString(*c, "installCode", kMaxShortField, where);
  client.mobile = ReadPlainString(*c, "mobile", kMaxShortField, where);
  client.language = ReadInteger(*c, "language", where);
  if (const json* data = Member(*c, "data"); data && !data->is_object())
    throw Malformed{"client.data must be an object"};
  return client;
}

// where prefixes each complaint with the message's index, e.g. "messages[2].key is missing".
OutgoingSms ReadMessage(const json& m, std::size_t index) {
  const std::string where = "messages[" + std::to_string(index) + "].";
  if (!m.is_object())
    throw Malformed{"messages[" + std::to_string(index) + "] must be an object"};
  OutgoingSms sms;
  sms.key = ReadPlainString(m, "key", kMaxKeyChars, where);
  if (sms.key.empty())
    throw Malformed{where + "key is missing"};
  // A bad number or send time concerns this message only, so their content
  // is judged later; only the type is checked here.
  sms.to = ReadString(m, "to", kMaxRequestBytes, where);
  sms.text = ReadString(m, "text", kMaxRequestBytes, where);
  sms.name = ReadString(m, "name", kMaxNameChars, where);
  sms.sendTime = ReadString(m, "sendTime", kMaxRequestBytes, where);
  sms.replyToEmail = ReadBool(m, "replyToEmail", where);
  sms.deliveryReceipt = ReadBool(m, "deliveryReceipt", where);
  return sms;
}

// Only send reads this. An empty list or one longer than kMaxBatch is refused whole, and one bad
// message refuses the whole batch because the first throw ends reading.
void ReadMessages(const json& doc, Request& req) {
  const json* list = Member(doc, "messages");
  if (!list || !list->is_array())
    throw Malformed{"messages must be an array"};
  if (list->empty() || list->size() > kMaxBatch)
    throw Malformed{"a batch holds 1 to " + std::to_string(kMaxBatch) + " messages, not " +
                    std::to_string(list->size())};
  req.messages.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i)
    req.messages.push_back(ReadMessage((*list)[i], i));
  // utcOffset reads as 0 when absent and must lie within plus or minus kMaxUtcOffset seconds.
  req.utcOffset = ReadInteger(doc, "utcOffset", "");
  if (req.utcOffset < -kMaxUtcOffset || req.utcOffset > kMaxUtcOffset)
    throw Malformed{"utcOffset is out of range"};
}

// The keys of messageStates and cancelMessages: all of them must be
// sound, else nothing is looked up.
void ReadKeys(const json& doc, Request& req) {
  const json* list = Member(doc, "keys");
  if (!list || !list->is_array())
    throw Malformed{"keys must be an array"};
  if (list->empty() || list->size() > kMaxBatch)
    throw Malformed{"a request holds 1 to " + std::to_string(kMaxBatch) + " keys, not " +
                    std::to_string(list->size())};
  req.keys.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string where = "keys[" + std::to_string(i) + "]";
    const json& key = (*list)[i];
    if (!key.is_string())
      throw Malformed{where + " must be a string"};
    const std::string& text = key.get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxKeyChars)
      throw Malformed{where + " must hold 1 to " + std::to_string(kMaxKeyChars) + " characters"};
    if (HasControlChar(text))
      throw Malformed{where + " contains control characters"};
    req.keys.push_back(text);
  }
}

// Checks run in the order object, protocol, op, and the first failure names the refusal. A
// protocol other than 1 gets kServiceClosed rather than kRequestRefused, and a protocol written as
// 1.0 is not an integer, so it counts as missing.
ParseResult ReadDocument(const json& doc) {
  if (!doc.is_object())
    return MakeRefusal(kRequestRefused, "the document is not a JSON object");
  const json* protocol = Member(doc, "protocol");
  if (!protocol || !protocol->is_number_integer())
    return MakeRefusal(kRequestRefused, "protocol number missing");
  if (*protocol != 1)
    return MakeRefusal(kServiceClosed, "protocol version not supported");
  const json* opName = Member(doc, "op");
  // An op that is not a string and an unknown name both end in "unknown operation".
  const auto op = opName && opName->is_string() ? OpFromName(opName->get_ref<const std::string&>())
                                                : std::nullopt;
  if (!op)
    return MakeRefusal(kRequestRefused, "unknown operation");
  try {
    Request req;
    req.op = *op;
    req.client = ReadClient(doc);
    // Only send reads messages, and only messageStates and cancelMessages read keys; the other ops
    // read just the client.
    if (req.op == Op::Send)
      ReadMessages(doc, req);
    if (req.op == Op::MessageStates || req.op == Op::CancelMessages)
      ReadKeys(doc, req);
    return req;
  } catch (const Malformed& m) {
    return MakeRefusal(kRequestRefused, m.detail);
  }
}

} // namespace

// Matches through OpName so the name table and the lookup cannot drift apart; the match is exact
// and case-sensitive.
std::optional<Op> OpFromName(std::string_view name) {
  for (Op op : {Op::CreateAccount, Op::ConfirmAccount, Op::VerifyAccount, Op::Send,
                Op::MessageStates, Op::CancelMessages})
    if (name == OpName(op))
      return op;
  return std::nullopt;
}

const char* OpName(Op op) {
  switch (op) {
  case Op::CreateAccount: return "createAccount";
  case Op::ConfirmAccount: return "confirmAccount";
  case Op::VerifyAccount: return "verifyAccount";
  case Op::Send: return "send";
  case Op::MessageStates: return "messageStates";
  case Op::CancelMessages: return "cancelMessages";
  }
  // Reached only for a value outside the six named cases.
  return "";
}

// Measures the deepest bracket nesting outside strings without validating the JSON. A backslash
// inside a string skips the next character, so an escaped quote does not end the string. Stray
// closers at depth 0 are ignored, and scanning stops once deepest passes limit. Example:
// [{"a":"]"},[[1]]] gives 3.
int JsonNesting(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Bounds run first: an oversize body gets HTTP 413, a syntax error 400, and the rest the default
// status of MakeRefusal.
ParseResult ParseRequest(std::string_view body) {
  if (body.size() > kMaxRequestBytes)
    return MakeRefusal(kRequestRefused, "document larger than 4 MiB", 413);
  // nlohmann's parser copes with deep nesting, but nothing in the protocol
  // goes deeper than a few levels and a bound keeps hostile input cheap.
  if (JsonNesting(body, kMaxNesting) > kMaxNesting)
    return MakeRefusal(kRequestRefused, "document nested too deeply");
  CValueCounter counter;
  // The body is parsed twice. This pass only counts, so a document with too many values is refused
  // before any of them are allocated.
  if (!json::sax_parse(body.begin(), body.end(), &counter))
    return counter.TooMany() ? MakeRefusal(kRequestRefused, "document holds too many values")
                             : MakeRefusal(kRequestRefused, "not a JSON document", 400);
  // Built only after the count passed; with exceptions off, a parse error yields a discarded value
  // instead of a throw.
  const json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded())
    return MakeRefusal(kRequestRefused, "not a JSON document", 400);
  return ReadDocument(doc);
}

} // namespace gatewayd
