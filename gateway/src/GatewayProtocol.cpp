/*
 * Builds the JSON request texts for the service by appending straight into a string, derives
 * message keys, send IDs and batch fingerprints with OpenSSL, and reads replies with
 * nlohmann::json into a Reply. AppendHead writes the protocol, op and client block and leaves the
 * top object open. BuildRequest then adds messages and utcOffset for "send", or BuildKeysRequest
 * adds the keys, and each closes the object. ParseReply checks the envelope (an object, protocol
 * 1, a boolean "ok") before it reads the status or a per-key answer list for the op, and any
 * mismatch gives Unreadable. RefusalText makes every refusal text start with its code, and
 * DescribeRefusals puts fatal refusals first.
 */
#include "gateway/GatewayProtocol.h"
#include "gateway/AMX_API.h"
#include "rules/DateText.h"

#include "text/Hex.h"
#include "text/Utf8.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace AMX_Gateway {

namespace {

using Json = nlohmann::json;

// A service text ends up in a message box: keep it to one screenful.
const size_t maxServiceText = 500;
// DescribeRefusals writes at most 10 refusals, one per line: with 15 refused, 10 lines follow and
// then "... and 5 more".
const size_t maxListedRefusals = 10;

// Printable ASCII but the quote and the backslash: written as it is.
bool IsPlain(const std::string& text) {
  // Whether char is signed or not, a byte of 0x80 or above fails one of the two bounds, so any
  // non-ASCII text takes the escaping path.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// Requests are written straight into their text: building a tree of 500
// message objects first and dumping it cost more than everything else the
// library does with a batch. The bytes are those nlohmann's ordered_json
// dump gives with ASCII escaping: plain strings are copied, and every other
// string is escaped by that very serializer, so escapes and the U+FFFD
// that replaces invalid UTF-8 (a lone surrogate) stay exactly its own.
void AppendString(std::string& out, const std::string& value) {
  // Plain text needs no escaping, so it is copied between quotes and the serializer's cost is
  // skipped.
  if (IsPlain(value)) {
    out += '"';
    out += value;
    out += '"';
    return;
  }
  out += Json(value).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// ,"name":  (without the comma for the first member of an object)
void AppendName(std::string& out, const char* name, bool first = false) {
  if (!first)
    out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void AppendMember(std::string& out, const char* name, const std::string& value,
                  bool first = false) {
  AppendName(out, name, first);
  AppendString(out, value);
}

void AppendMember(std::string& out, const char* name, long long value) {
  AppendName(out, name);
  out += std::to_string(value);
}

void AppendMember(std::string& out, const char* name, bool value) {
  AppendName(out, name);
  out += value ? "true" : "false";
}

// Writes the client members into the object AppendHead has just opened, and the final "}}" closes
// both the data object and the client object. std::map keeps data in key order, so the same data
// always gives the same text.
void AppendClient(std::string& out, const ClientInfo& client) {
  AppendMember(out, "accountID", client.accountID, true);
  AppendMember(out, "email", client.email);
  AppendMember(out, "installCode", client.installCode);
  AppendMember(out, "mobile", client.mobile);
  AppendMember(out, "language", static_cast<long long>(client.language));
  AppendName(out, "data");
  out += '{';
  for (const auto& item : client.data) {
    // A comma goes before every item but the first; the first is recognised because the '{' just
    // written is still the last byte.
    if (out.back() != '{')
      out += ',';
    AppendString(out, item.first);
    out += ':';
    AppendString(out, item.second);
  }
  out += "}}";
}

// Every message object gets all seven members in this order, and empty strings are written too.
void AppendMessage(std::string& out, const OutgoingMessage& message) {
  out += '{';
  AppendMember(out, "key", message.key, true);
  AppendMember(out, "to", message.to);
  AppendMember(out, "text", message.text);
  AppendMember(out, "replyToEmail", message.replyToEmail);
  AppendMember(out, "deliveryReceipt", message.deliveryReceipt);
  AppendMember(out, "name", message.name);
  AppendMember(out, "sendTime", message.sendTime);
  out += '}';
}

Reply Unreadable(std::string why) {
  Reply reply;
  reply.kind = Reply::Unreadable;
  reply.text = std::move(why);
  return reply;
}

// Only non-negative integers count, so negatives and numbers with a fraction or exponent are
// refused. A value above max is still stored in value, but the result is false, so callers must
// not use it then.
bool GetUnsigned(const Json& object, const char* name, uint64_t max, uint64_t& value) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned())
    return false;
  value = found->get<uint64_t>();
  return value <= max;
}

bool GetString(const Json& object, const char* name, std::string& value) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string())
    return false;
  value = found->get<std::string>();
  return true;
}

// Cuts at a character boundary and flattens control characters, so that a
// service text is always one readable line.
std::string CleanServiceText(std::string text, size_t maxBytes = maxServiceText) {
  // After the cut, bytes below 0x20 become spaces: "2013 Wrong\r\ncode" becomes "2013 Wrong
  // code".
  text.resize(Text::Utf8Boundary(text, maxBytes));
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return text;
}

// The program reads the code from the start of the text, so the text
// always starts with it.
std::string RefusalText(int code, const std::string& serviceText) {
  // The service text is kept only when it starts with the code followed by a blank or the end. For
  // code 2013, "2013 Installation code is wrong" stays as it is, "Installation code is wrong" gets
  // "2013 " in front, "20130 x" becomes "2013 20130 x", and "" becomes "2013 Refused by the
  // service".
  const std::string number = std::to_string(code);
  std::string text = CleanServiceText(serviceText);
  if (text.compare(0, number.size(), number) == 0 &&
      (text.size() == number.size() || text[number.size()] == ' '))
    return text;
  return number + " " + (text.empty() ? std::string("Refused by the service") : text);
}

bool GetRefusal(const Json& object, int& code, std::string& text) {
  uint64_t value = 0;
  // The code must be from 1 to 99999; a missing, zero, negative or larger code makes the refusal
  // unreadable. The text is optional.
  if (!GetUnsigned(object, "code", 99999, value) || value == 0)
    return false;
  code = static_cast<int>(value);
  std::string serviceText;
  GetString(object, "text", serviceText);
  text = RefusalText(code, serviceText);
  return true;
}

bool ReadStatus(const Json& document, AccountStatus& status) {
  auto found = document.find("status");
  if (found == document.end() || !found->is_object())
    return false;
  const Json& object = *found;
  const uint64_t max = std::numeric_limits<uint32_t>::max();
  uint64_t limit = 0;
  uint64_t remaining = 0;
  // period, limit and remaining are required, and a limit or remaining above 4294967295 makes the
  // status unreadable.
  if (!GetString(object, "period", status.period) || !GetUnsigned(object, "limit", max, limit) ||
      !GetUnsigned(object, "remaining", max, remaining))
    return false;
  status.limit = static_cast<uint32_t>(limit);
  status.remaining = static_cast<uint32_t>(remaining);
  // A credit that is absent or null leaves hasCredit false. Any other value must be an unsigned
  // 32-bit number, or the whole status is refused.
  auto credit = object.find("credit");
  if (credit == object.end() || credit->is_null())
    return true;
  uint64_t value = 0;
  if (!GetUnsigned(object, "credit", max, value))
    return false;
  status.hasCredit = true;
  status.credit = static_cast<uint32_t>(value);
  return true;
}

// An answer of a list that answers the request's keys: one object, for
// the key expected at its place.
bool AnswersKey(const Json& object, const std::string& expectedKey, std::string& key) {
  // Answers are matched by position, not looked up. An answer for any other key, even one asked
  // for elsewhere in the list, fails the whole list.
  return object.is_object() && GetString(object, "key", key) && key == expectedKey;
}

bool ReadResult(const Json& object, const std::string& expectedKey, MessageResult& result) {
  if (!AnswersKey(object, expectedKey, result.key))
    return false;
  auto accepted = object.find("accepted");
  if (accepted == object.end() || !accepted->is_boolean())
    return false;
  result.accepted = accepted->get<bool>();
  // A refused message must carry its code. The parts and id of an accepted one are optional and
  // stay 0 when absent or out of range (parts above 1000).
  if (!result.accepted)
    return GetRefusal(object, result.code, result.text);
  uint64_t value = 0;
  if (GetUnsigned(object, "parts", 1000, value))
    result.parts = static_cast<int>(value);
  if (GetUnsigned(object, "id", std::numeric_limits<int64_t>::max(), value))
    result.id = static_cast<int64_t>(value);
  return true;
}

// A field that may be absent or null; present, it must be a string.
bool GetOptionalString(const Json& object, const char* name, std::string& value) {
  auto found = object.find(name);
  return found == object.end() || found->is_null() || GetString(object, name, value);
}

// "YYYY-MM-DD HH:MM:SS" (UTC) as seconds; absent or empty: 0.
bool GetTime(const Json& object, const char* name, int64_t& seconds) {
  std::string text;
  if (!GetOptionalString(object, name, text))
    return false;
  // When the field is absent, null or empty, seconds is left as it was, which is 0 in a fresh
  // MessageStatus. A text ParseDateTime cannot read sets 0 and fails the answer.
  if (text.empty())
    return true;
  const std::optional<int64_t> parsed = ParseDateTime(text);
  seconds = parsed.value_or(0);
  return parsed.has_value();
}

// Maps the service's state names to AMX_MessageStateCode; names are compared exactly, case
// included.
const struct {
  const char* name;
  AMX_MessageStateCode code;
} stateNames[] = {
    {"unknown", AMX_MS_Unknown}, {"scheduled", AMX_MS_Scheduled}, {"accepted", AMX_MS_Accepted},
    {"sending", AMX_MS_Sending}, {"delivered", AMX_MS_Delivered}, {"failed", AMX_MS_Failed},
    {"refused", AMX_MS_Refused}, {"expired", AMX_MS_Expired},     {"cancelled", AMX_MS_Cancelled},
};

// A state a later service may add is one this library cannot tell.
AMX_MessageStateCode StateCode(const std::string& name) {
  // A linear search over nine names. Any other name, a misspelt one included, maps to
  // AMX_MS_Unknown and does not fail the answer.
  for (const auto& state : stateNames)
    if (name == state.name)
      return state.code;
  return AMX_MS_Unknown;
}

bool ReadState(const Json& object, const std::string& expectedKey, MessageStatus& status) {
  std::string state;
  std::string reason;
  if (!AnswersKey(object, expectedKey, status.key) || !GetString(object, "state", state) ||
      !GetOptionalString(object, "reason", reason))
    return false;
  // The reason is optional and cut to maxReasonBytes (256) as one line. Both times must be
  // readable when present, or the answer fails.
  status.state = StateCode(state);
  status.reason = CleanServiceText(std::move(reason), maxReasonBytes);
  return GetTime(object, "at", status.changedAt) && GetTime(object, "due", status.dueAt);
}

// An outcome this library does not know could mean either: whether the
// message goes is then not known, and that is no answer.
bool ReadCancel(const Json& object, const std::string& expectedKey, CancelResult& result) {
  std::string outcome;
  if (!AnswersKey(object, expectedKey, result.key) || !GetString(object, "outcome", outcome))
    return false;
  const struct {
    const char* name;
    AMX_CancelOutcome code;
  } outcomes[] = {
      {"cancelled", AMX_CO_Cancelled}, {"tooLate", AMX_CO_TooLate}, {"unknown", AMX_CO_Unknown}};
  // The literal "unknown" is a known outcome and maps to AMX_CO_Unknown. Only a name missing from
  // this list fails the answer, and with it the whole list.
  for (const auto& known : outcomes)
    if (outcome == known.name) {
      result.outcome = known.code;
      return true;
    }
  return false;
}

// The list name of the reply, one answer for each key of the request, in
// its order.
template <typename Answer, typename Reader>
bool ReadAnswers(const Json& document, const char* name,
                 const std::vector<std::string>& expectedKeys, std::vector<Answer>& answers,
                 Reader read) {
  auto found = document.find(name);
  // The list must hold exactly one item per key, so 3 keys with 2 items fail at once. answers is
  // sized before reading, and the first bad item stops the loop.
  if (found == document.end() || !found->is_array() || found->size() != expectedKeys.size())
    return false;
  answers.resize(expectedKeys.size());
  for (size_t i = 0; i < expectedKeys.size(); ++i)
    if (!read((*found)[i], expectedKeys[i], answers[i]))
      return false;
  return true;
}

// ,"name":[item,item,...]
template <typename Item>
void AppendList(std::string& out, const char* name, const std::vector<Item>& items,
                void (*append)(std::string&, const Item&)) {
  AppendName(out, name);
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      out += ',';
    append(out, items[i]);
  }
  out += ']';
}

void AppendHead(std::string& out, const std::string& op, const ClientInfo& client) {
  // Leaves the top-level object open after the client block, so that each builder appends its own
  // members and the final '}'.
  out += '{';
  AppendName(out, "protocol", true);
  out += std::to_string(protocolVersion);
  AppendMember(out, "op", op);
  AppendName(out, "client");
  out += '{';
  AppendClient(out, client);
}

// SHA-256 with the algorithm fetched once: fetching it anew for every
// message key cost as much as the hashing. Any failure gives "".
class Sha256 {
public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    // A function-local static, so the algorithm is fetched once per process, on first use; C++
    // runs that initialization only once even when threads reach it together.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // ok_ records any failure. A missing algorithm, context or init turns every later Add into a
    // no-op and makes HexDigest return "".
    ok_ = sha256 && context_ && EVP_DigestInit_ex2(context_, sha256, nullptr) == 1;
  }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const char* data, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(context_, data, size) == 1;
  }
  void Add(const std::string& part) { Add(part.data(), part.size()); }

  // A SHA-256 digest is 32 bytes, so a successful result is 64 hex characters.
  std::string HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_, digest, &size) != 1)
      return std::string();
    return Text::HexOf(digest, size);
  }

private:
  EVP_MD_CTX* context_;
  bool ok_ = false;
};

} // namespace

std::string BuildRequest(const std::string& op, const ClientInfo& client,
                         const std::vector<OutgoingMessage>& messages, long utcOffsetSeconds) {
  const bool send = op == "send";
  std::string out;
  // The reservation is an estimate: 512 bytes for the head and client, plus 256 per message for a
  // send.
  out.reserve(512 + (send ? messages.size() * 256 : 0));
  AppendHead(out, op, client);
  // For any op but "send", messages and the offset are not written at all.
  if (send) {
    AppendList(out, "messages", messages, AppendMessage);
    AppendMember(out, "utcOffset", static_cast<long long>(utcOffsetSeconds));
  }
  out += '}';
  return out;
}

std::string BuildKeysRequest(const std::string& op, const ClientInfo& client,
                             const std::vector<std::string>& keys) {
  std::string out;
  // 67 bytes per key fits a 64-character key with its two quotes and a comma.
  out.reserve(512 + keys.size() * 67);
  AppendHead(out, op, client);
  AppendList(out, "keys", keys, AppendString);
  out += '}';
  return out;
}

bool IsOptionalOp(const std::string& op) {
  return op == "messageStates" || op == "cancelMessages";
}

std::string MessageKey(const std::string& accountID, const std::string& sendId,
                       const std::string& to, const std::string& text, const std::string& sendTime,
                       size_t index) {
  // Joined first: one update of the digest costs less than eleven.
  std::string data;
  // The key hashes accountID, then a NUL before each of sendId, to, text, sendTime and the decimal
  // index. So ("A", "s", "+49", "hi", "", 2) hashes "A\0s\0+49\0hi\0\0" followed by "2". The 32
  // spare bytes cover the five NULs and the digits of the index.
  data.reserve(accountID.size() + sendId.size() + to.size() + text.size() + sendTime.size() + 32);
  data += accountID;
  for (const std::string* part : {&sendId, &to, &text, &sendTime}) {
    data += '\0';
    data += *part;
  }
  data += '\0';
  data += std::to_string(index);
  Sha256 sha;
  sha.Add(data);
  return sha.HexDigest();
}

std::string NewSendId() {
  // 16 random bytes from OpenSSL give 32 hex digits; when the generator fails, the ID is "".
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return std::string();
  return Text::HexOf(bytes, sizeof bytes);
}

std::string BatchFingerprint(const std::string& accountID,
                             const std::vector<OutgoingMessage>& messages) {
  Sha256 sha;
  auto add = [&](const std::string& part) {
    sha.Add(part.c_str(), part.size() + 1); // with its NUL: no ambiguity
  };
  add(accountID);
  // Only the number, text and send time of each message are hashed, in order. Key, name and the
  // two flags do not change the fingerprint, but reordering the messages does.
  for (const OutgoingMessage& message : messages) {
    add(message.to);
    add(message.text);
    add(message.sendTime);
  }
  return sha.HexDigest();
}

Reply ParseReply(const std::string& body, const std::string& op,
                 const std::vector<std::string>& expectedKeys) {
  // Parsing with exceptions off turns malformed text into a discarded value instead of throwing.
  const Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    return Unreadable("the reply is not a JSON document");
  uint64_t protocol = 0;
  // Any protocol number other than 1 is unreadable, including a higher one.
  if (!GetUnsigned(document, "protocol", 1000000, protocol) || protocol != protocolVersion)
    return Unreadable("the reply is not of protocol version 1");
  auto ok = document.find("ok");
  if (ok == document.end() || !ok->is_boolean())
    return Unreadable("the reply has no result");

  Reply reply;
  // A refusal of the whole request needs a code from 1 to 99999, and RefusalText normalizes its
  // text.
  if (!ok->get<bool>()) {
    if (!GetRefusal(document, reply.code, reply.text))
      return Unreadable("the refusal has no code");
    reply.kind = Reply::Refused;
    return reply;
  }
  // The op alone picks what is read. createAccount and confirmAccount need nothing beyond "ok":
  // true, and cancelMessages reads the list named "results", as send does.
  if (op == "verifyAccount" && !ReadStatus(document, reply.status))
    return Unreadable("the account status is missing or malformed");
  if (op == "send" && !ReadAnswers(document, "results", expectedKeys, reply.results, ReadResult))
    return Unreadable("the results do not answer the messages sent");
  if (op == "messageStates" &&
      !ReadAnswers(document, "states", expectedKeys, reply.states, ReadState))
    return Unreadable("the states do not answer the keys asked for");
  if (op == "cancelMessages" &&
      !ReadAnswers(document, "results", expectedKeys, reply.cancels, ReadCancel))
    return Unreadable("the results do not answer the keys to cancel");
  reply.kind = Reply::Accepted;
  return reply;
}

bool IsServiceReply(const std::string& body) {
  // Runs the same envelope checks as ParseReply and stops there, so {"protocol":1,"ok":false}
  // counts as a service reply here even though ParseReply finds its refusal unreadable.
  const Json document = Json::parse(body, nullptr, false);
  uint64_t protocol = 0;
  return !document.is_discarded() && document.is_object() &&
         GetUnsigned(document, "protocol", 1000000, protocol) && protocol == protocolVersion &&
         document.contains("ok") && document["ok"].is_boolean();
}

std::string DescribeRefusals(const std::vector<MessageResult>& results,
                             const std::vector<OutgoingMessage>& messages) {
  std::vector<size_t> refused;
  for (size_t i = 0; i < results.size(); ++i)
    if (!results[i].accepted)
      refused.push_back(i);
  if (refused.empty())
    return std::string();
  // A fatal refusal leads, so that the program stops the send.
  std::stable_partition(refused.begin(), refused.end(),
                        [&](size_t i) { return IsFatalRefusal(results[i].code); });
  auto line = [&](size_t i) {
    // The number is appended only when messages has an entry at that index and it is not empty.
    const std::string to = i < messages.size() ? messages[i].to : std::string();
    return results[i].text + (to.empty() ? std::string() : " (" + to + ")");
  };
  // After the stable partition, refused starts with the fatal refusals, and each group keeps
  // request order. Refusals at 3 (2040) and 7 (2016) put 7 first, since 2016 is fatal and 2040 is
  // not.
  std::string text = line(refused[0]);
  const size_t listed = std::min(refused.size(), maxListedRefusals);
  for (size_t n = 1; n < listed; ++n)
    text += "\n" + line(refused[n]);
  if (refused.size() > listed)
    text += "\n... and " + std::to_string(refused.size() - listed) + " more";
  // A send of a single message gets no summary line, only its refusal text.
  if (results.size() > 1)
    text += "\n" + std::to_string(refused.size()) + " of " + std::to_string(results.size()) +
            " messages refused; the other " + std::to_string(results.size() - refused.size()) +
            " were accepted";
  return text;
}

} // namespace AMX_Gateway
