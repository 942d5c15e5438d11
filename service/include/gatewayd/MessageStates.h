// Where an accepted message stands, in the states of the protocol's
// messageStates (docs/gateway-protocol.md, "Message states"), read from
// what the service recorded: the message, the outbox, and its way to
// Kannel with Kannel's answer and delivery reports.
//
//   no message                                => unknown
//   due later                                 => scheduled, at acceptance, due
//   without Kannel, in the outbox             => delivered, "written to the outbox"
//   Kannel took it, report "accepted by SMSC" => sending, "accepted by SMSC"
//   report "failed" with "stat:EXPIRED"       => expired, the report's text
//   Kannel answered 400 "Number(s) ... denied" => refused, "refused by Kannel: Number(s) ..."
//
// A plain function; safe on any thread.
#pragma once

#include "gatewayd/GatewayStore.h"

#include <cstdint>
#include <optional>
#include <string>

namespace gatewayd {

struct MessageState {
  std::string state = "unknown";
  int64_t at = 0;  // UTC; 0 for unknown
  int64_t due = 0; // a scheduled message's time; 0 otherwise
  std::string reason{};
};

// At most this many bytes of reason, cut between characters.
constexpr std::size_t kMaxReasonBytes = 256;

MessageState StateOfMessage(const std::optional<MessageRecord>& record, int64_t now);

} // namespace gatewayd
