// Replies of a server, as the library reads them. The first byte picks the
// operation; every input must give one of the three reply kinds, and a
// refusal's text must start with its code, since the program decides by
// that number whether a send goes on. Message states answer every key, each
// reason one line of at most 256 bytes.
#include "gateway/GatewayProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  static const char* const ops[] = {"createAccount", "confirmAccount", "verifyAccount",
                                    "send",          "messageStates",  "cancelMessages"};
  const std::string op = ops[data[0] % 6];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> keys = {"k1", "k2"};
  const AMX_Gateway::Reply reply = AMX_Gateway::ParseReply(body, op, keys);
  if (reply.kind == AMX_Gateway::Reply::Refused &&
      reply.text.compare(0, std::to_string(reply.code).size(), std::to_string(reply.code)) != 0)
    __builtin_trap();
  if (reply.kind == AMX_Gateway::Reply::Accepted && op == "send") {
    if (reply.results.size() != keys.size())
      __builtin_trap();
    for (const AMX_Gateway::MessageResult& result : reply.results)
      if (!result.accepted && result.text.compare(0, std::to_string(result.code).size(),
                                                  std::to_string(result.code)) != 0)
        __builtin_trap();
  }
  if (reply.kind == AMX_Gateway::Reply::Accepted && op == "messageStates") {
    if (reply.states.size() != keys.size())
      __builtin_trap();
    for (const AMX_Gateway::MessageStatus& status : reply.states)
      if (status.reason.size() > AMX_Gateway::maxReasonBytes ||
          status.reason.find_first_of("\r\n") != std::string::npos)
        __builtin_trap();
  }
  if (reply.kind == AMX_Gateway::Reply::Accepted && op == "cancelMessages" &&
      reply.cancels.size() != keys.size())
    __builtin_trap();
  return 0;
}
