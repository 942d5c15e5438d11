#include "gateway/GatewayProtocol.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>

namespace AMX_Gateway {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

const int fatalCodes[] = {2012, 2015, 2016, 2017, 2061, 2062};

// A service text ends up in a message box: keep it to one screenful.
const size_t maxServiceText = 500;
const size_t maxListedRefusals = 10;

std::string AsciiDump(const OrderedJson& document) {
  // Invalid UTF-8 (a lone surrogate) becomes U+FFFD instead of an exception.
  return document.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
}

OrderedJson ClientJson(const ClientInfo& client) {
  OrderedJson data = OrderedJson::object();
  for (const auto& item : client.data)
    data[item.first] = item.second;
  return OrderedJson{{"accountID", client.accountID},     {"email", client.email},
                     {"installCode", client.installCode}, {"mobile", client.mobile},
                     {"language", client.language},       {"data", data}};
}

OrderedJson MessageJson(const OutgoingMessage& message) {
  return OrderedJson{{"key", message.key},
                     {"to", message.to},
                     {"text", message.text},
                     {"replyToEmail", message.replyToEmail},
                     {"deliveryReceipt", message.deliveryReceipt},
                     {"name", message.name},
                     {"sendTime", message.sendTime}};
}

Reply Unreadable(std::string why) {
  Reply reply;
  reply.kind = Reply::Unreadable;
  reply.text = std::move(why);
  return reply;
}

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
std::string CleanServiceText(std::string text) {
  if (text.size() > maxServiceText) {
    size_t cut = maxServiceText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    text.resize(cut);
  }
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return text;
}

// The program reads the code from the start of the text, so the text
// always starts with it.
std::string RefusalText(int code, const std::string& serviceText) {
  const std::string number = std::to_string(code);
  std::string text = CleanServiceText(serviceText);
  if (text.compare(0, number.size(), number) == 0 &&
      (text.size() == number.size() || text[number.size()] == ' '))
    return text;
  return number + " " + (text.empty() ? std::string("Refused by the service") : text);
}

bool GetRefusal(const Json& object, int& code, std::string& text) {
  uint64_t value = 0;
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
  if (!GetString(object, "period", status.period) || !GetUnsigned(object, "limit", max, limit) ||
      !GetUnsigned(object, "remaining", max, remaining))
    return false;
  status.limit = static_cast<uint32_t>(limit);
  status.remaining = static_cast<uint32_t>(remaining);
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

bool ReadResult(const Json& object, const std::string& expectedKey, MessageResult& result) {
  if (!object.is_object() || !GetString(object, "key", result.key) || result.key != expectedKey)
    return false;
  auto accepted = object.find("accepted");
  if (accepted == object.end() || !accepted->is_boolean())
    return false;
  result.accepted = accepted->get<bool>();
  if (!result.accepted)
    return GetRefusal(object, result.code, result.text);
  uint64_t value = 0;
  if (GetUnsigned(object, "parts", 1000, value))
    result.parts = static_cast<int>(value);
  if (GetUnsigned(object, "id", std::numeric_limits<int64_t>::max(), value))
    result.id = static_cast<int64_t>(value);
  return true;
}

bool ReadResults(const Json& document, const std::vector<std::string>& expectedKeys,
                 std::vector<MessageResult>& results) {
  auto found = document.find("results");
  if (found == document.end() || !found->is_array() || found->size() != expectedKeys.size())
    return false;
  results.resize(expectedKeys.size());
  for (size_t i = 0; i < expectedKeys.size(); ++i)
    if (!ReadResult((*found)[i], expectedKeys[i], results[i]))
      return false;
  return true;
}

std::string Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 0x0F];
  }
  return text;
}

} // namespace

std::string BuildRequest(const std::string& op, const ClientInfo& client,
                         const std::vector<OutgoingMessage>& messages, long utcOffsetSeconds) {
  OrderedJson document{{"protocol", protocolVersion}, {"op", op}, {"client", ClientJson(client)}};
  if (op == "send") {
    OrderedJson list = OrderedJson::array();
    for (const OutgoingMessage& message : messages)
      list.push_back(MessageJson(message));
    document["messages"] = std::move(list);
    document["utcOffset"] = utcOffsetSeconds;
  }
  return AsciiDump(document);
}

std::string MessageKey(const std::string& accountID, const std::string& sendId,
                       const std::string& to, const std::string& text,
                       const std::string& sendTime, size_t index) {
  std::string data = accountID;
  for (const std::string* part : {&sendId, &to, &text, &sendTime}) {
    data += '\0';
    data += *part;
  }
  data += '\0';
  data += std::to_string(index);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    return std::string();
  return Hex(digest, size);
}

std::string NewSendId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return std::string();
  return Hex(bytes, sizeof bytes);
}

std::string BatchFingerprint(const std::string& accountID,
                             const std::vector<OutgoingMessage>& messages) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  auto add = [&](const std::string& part) {
    EVP_DigestUpdate(context, part.c_str(), part.size() + 1); // with its NUL: no ambiguity
  };
  add(accountID);
  for (const OutgoingMessage& message : messages) {
    add(message.to);
    add(message.text);
    add(message.sendTime);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return Hex(digest, size);
}

Reply ParseReply(const std::string& body, const std::string& op,
                 const std::vector<std::string>& expectedKeys) {
  const Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    return Unreadable("the reply is not a JSON document");
  uint64_t protocol = 0;
  if (!GetUnsigned(document, "protocol", 1000000, protocol) || protocol != protocolVersion)
    return Unreadable("the reply is not of protocol version 1");
  auto ok = document.find("ok");
  if (ok == document.end() || !ok->is_boolean())
    return Unreadable("the reply has no result");

  Reply reply;
  if (!ok->get<bool>()) {
    if (!GetRefusal(document, reply.code, reply.text))
      return Unreadable("the refusal has no code");
    reply.kind = Reply::Refused;
    return reply;
  }
  if (op == "verifyAccount" && !ReadStatus(document, reply.status))
    return Unreadable("the account status is missing or malformed");
  if (op == "send" && !ReadResults(document, expectedKeys, reply.results))
    return Unreadable("the results do not answer the messages sent");
  reply.kind = Reply::Accepted;
  return reply;
}

bool IsServiceReply(const std::string& body) {
  const Json document = Json::parse(body, nullptr, false);
  uint64_t protocol = 0;
  return !document.is_discarded() && document.is_object() &&
         GetUnsigned(document, "protocol", 1000000, protocol) && protocol == protocolVersion &&
         document.contains("ok") && document["ok"].is_boolean();
}

bool IsFatalRefusal(int code) {
  return std::find(std::begin(fatalCodes), std::end(fatalCodes), code) != std::end(fatalCodes);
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
    const std::string to = i < messages.size() ? messages[i].to : std::string();
    return results[i].text + (to.empty() ? std::string() : " (" + to + ")");
  };
  std::string text = line(refused[0]);
  const size_t listed = std::min(refused.size(), maxListedRefusals);
  for (size_t n = 1; n < listed; ++n)
    text += "\n" + line(refused[n]);
  if (refused.size() > listed)
    text += "\n... and " + std::to_string(refused.size() - listed) + " more";
  if (results.size() > 1)
    text += "\n" + std::to_string(refused.size()) + " of " + std::to_string(results.size()) +
            " messages refused; the other " + std::to_string(results.size() - refused.size()) +
            " were accepted";
  return text;
}

} // namespace AMX_Gateway
