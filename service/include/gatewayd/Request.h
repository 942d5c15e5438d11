// Reading one request document of the gateway protocol
// (docs/gateway-protocol.md) into typed fields, before anything touches the
// database. ParseRequest checks the shape only: JSON syntax, protocol
// number, field types and sizes, batch size. What the fields mean (does the
// account exist, is the number served, is the send time sensible) is for
// the service to decide, message by message.
//
//   {"protocol":1,"op":"verifyAccount","client":{"accountID":"4711"}}
//       => Request{op VerifyAccount, client.accountID "4711"}
//   "hello"                 => Refusal 2061, HTTP 400 (not a JSON document)
//   {"protocol":2,...}      => Refusal 2062 (protocol version not supported)
//   {"protocol":1,"op":"send",...,"messages":[]}   => Refusal 2061 (batch size)
//   {"protocol":1,"op":"send",...,"messages":[{"to":5,...}]} => Refusal 2061
//   [[[[ ... 33 levels ... ]]]]                     => Refusal 2061 (nesting)
//   {"protocol":1,"op":"messageStates",...,"keys":["k1",""]} => Refusal 2061
//
// Plain functions without state; safe on any thread.
#pragma once

#include "gatewayd/Refusal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gatewayd {

constexpr std::size_t kMaxRequestBytes = AMX_Gateway::maxRequestBytes;
constexpr std::size_t kMaxBatch = AMX_Gateway::maxTransactionMessages;
constexpr int kMaxNesting = 16;

enum class Op { CreateAccount, ConfirmAccount, VerifyAccount, Send, MessageStates, CancelMessages };

// "send" => Op::Send; "Send" and "" => nothing.
std::optional<Op> OpFromName(std::string_view name);
const char* OpName(Op op);

using AMX_Gateway::ClientInfo;
using OutgoingSms = AMX_Gateway::OutgoingMessage;

struct Request {
  Op op = Op::VerifyAccount;
  ClientInfo client;
  std::vector<OutgoingSms> messages;
  int64_t utcOffset = 0;         // seconds east of UTC
  std::vector<std::string> keys; // messageStates, cancelMessages
};

using ParseResult = std::variant<Request, Refusal>;

ParseResult ParseRequest(std::string_view body);

// Deepest nesting of arrays and objects, counted outside strings; the scan
// stops once it passes limit.   "[{\"a\":[1]}]" => 3;  "\"[[\"" => 0
int JsonNesting(std::string_view text, int limit);

} // namespace gatewayd
