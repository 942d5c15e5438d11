// The documents the library exchanges with the service (docs/
// gateway-protocol.md): request documents, message keys, and the reading of
// replies. No I/O here; the transport posts what these functions build.
//
//   BuildRequest("verifyAccount", client, {}, 0)
//     => {"protocol":1,"op":"verifyAccount","client":{"accountID":"4711",...}}
//   ParseReply(R"({"protocol":1,"ok":false,"code":2013,"text":"2013 Installation code is wrong"})",
//              "confirmAccount", {})
//     => refused, code 2013, text "2013 Installation code is wrong"
//   ParseReply("<html>", "send", {...}) => unreadable
//
// Requests are written in pure ASCII (every other character as \uXXXX,
// beyond the BMP as a surrogate pair). Replies are read defensively: any
// input gives one of the three reply kinds, never an exception.
// Pure functions, safe on any thread.
#pragma once

#include "gateway/ProtocolTerms.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace AMX_Gateway {

// One send request as the library remembers it: what it carried (a digest
// of account, numbers, texts and times) and the send it belonged to.
struct SubmittedBatch {
  std::string fingerprint;
  std::string sendId;
};

// A fresh random identifier of one send (32 hex digits).
std::string NewSendId();

// The digest of what a batch carries, keys aside.
std::string BatchFingerprint(const std::string& accountID,
                             const std::vector<OutgoingMessage>& messages);

// messages and utcOffset are written for "send" only.
std::string BuildRequest(const std::string& op, const ClientInfo& client,
                         const std::vector<OutgoingMessage>& messages, long utcOffsetSeconds);

// The operations on messages sent before, by their keys: "messageStates"
// and "cancelMessages". A service need not offer them.
//   BuildKeysRequest("messageStates", client, {"k1", "k2"})
//     => {"protocol":1,"op":"messageStates","client":{...},"keys":["k1","k2"]}
std::string BuildKeysRequest(const std::string& op, const ClientInfo& client,
                             const std::vector<std::string>& keys);
bool IsOptionalOp(const std::string& op);

// Lower-case hex SHA-256 of account ID, send ID, number, text, send time
// and the decimal index within the transaction, joined by NUL bytes: one
// message of one send to one recipient.
std::string MessageKey(const std::string& accountID, const std::string& sendId,
                       const std::string& to, const std::string& text, const std::string& sendTime,
                       size_t index);

struct MessageResult {
  std::string key;
  bool accepted = false;
  int parts = 0;
  int64_t id = 0;
  int code = 0;     // refused
  std::string text; // refused: starts with the four-digit code
};

// One answer of "messageStates". state: an AMX_MessageStateCode (a state
// name this library does not know is unknown); times in UTC seconds, 0
// when the reply gave none.
struct MessageStatus {
  std::string key;
  int32_t state = 0;
  int64_t changedAt = 0;
  int64_t dueAt = 0;
  std::string reason; // one line, at most maxReasonBytes
};
const size_t maxReasonBytes = 256;

// One answer of "cancelMessages": outcome is an AMX_CancelOutcome.
struct CancelResult {
  std::string key;
  int32_t outcome = 0;
};

struct AccountStatus {
  std::string period;
  uint32_t limit = 0;
  uint32_t remaining = 0;
  bool hasCredit = false;
  uint32_t credit = 0;
};

struct Reply {
  enum Kind { Accepted, Refused, Unreadable } kind = Unreadable;
  int code = 0;                       // Refused
  std::string text;                   // Refused: the service's text; Unreadable: what was wrong
  AccountStatus status;               // verifyAccount
  std::vector<MessageResult> results; // send, in the order of the request
  std::vector<MessageStatus> states;  // messageStates, in the order of the request
  std::vector<CancelResult> cancels;  // cancelMessages, in the order of the request
};

// expectedKeys: the keys of the request ("send", "messageStates",
// "cancelMessages"); the answers must come in the same order.
Reply ParseReply(const std::string& body, const std::string& op,
                 const std::vector<std::string>& expectedKeys);

// True for a document of the service's protocol, whatever it says.
bool IsServiceReply(const std::string& body);

// Refusals that end a send in the program: the rest concern one message.
inline bool IsFatalRefusal(int code) {
  return Refusals::IsFatal(code);
}

// The error text for a send whose reply refused some of its messages, or
// "" when every message was accepted. The text starts with the code of the
// first fatal refusal, or of the first refusal when none is fatal, so that
// the program stops or goes on as that refusal requires:
//
//   "2040 Bad destination number (+999123)\n"
//   "1 of 500 messages refused; the other 499 were accepted"
std::string DescribeRefusals(const std::vector<MessageResult>& results,
                             const std::vector<OutgoingMessage>& messages);

} // namespace AMX_Gateway
