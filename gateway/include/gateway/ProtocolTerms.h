// The terms of the gateway protocol (docs/gateway-protocol.md) that the
// client library and the reference service both speak: its version, the
// limits of a request, the refusal codes with the ones that end a send,
// and the shapes of the client block and of one message. With the SMS and
// date text rules (rules/), the service needs nothing else of the library
// to agree with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace AMX_Gateway {

const int protocolVersion = 1;

// One request: at most this many messages, this many bytes of document.
const size_t maxTransactionMessages = 500;
const size_t maxRequestBytes = 4 * 1024 * 1024;

// Field limits in bytes; a longer field refuses the whole request.
const size_t maxAccountIdBytes = 64;
const size_t maxEmailBytes = 254;
const size_t maxShortFieldBytes = 64; // installation code, own number
const size_t maxKeyBytes = 128;
const size_t maxNameBytes = 256;
const int64_t maxUtcOffsetSeconds = 18 * 3600;

// The service's refusal codes; every refusal text starts with its code.
namespace Refusals {
enum Code : int {
  kAccountUnknown = 2012,
  kWrongInstallCode = 2013,
  kAccountExpired = 2015,
  kNoCredit = 2016,
  kNotConfirmed = 2017,
  kTextTooLong = 2030,
  kTextEmpty = 2031,
  kBadNumber = 2040,
  kNotServed = 2041,
  kBadSendTime = 2042,
  kRequestRefused = 2061,
  kServiceClosed = 2062,
};

// The refusals after which the program stops a send; the others concern
// one message, and sending goes on. The service keeps these for refusals
// of a whole request.
constexpr Code fatal[] = {kAccountUnknown, kNotConfirmed,   kAccountExpired,
                          kNoCredit,       kRequestRefused, kServiceClosed};

constexpr bool IsFatal(int code) {
  for (Code f : fatal)
    if (f == code)
      return true;
  return false;
}
} // namespace Refusals

struct ClientInfo {
  std::string accountID;
  std::string email;
  std::string installCode;
  std::string mobile; // E.164 or ""
  int64_t language = 1;
  std::map<std::string, std::string> data; // "key:name" => value
};

struct OutgoingMessage {
  std::string key;
  std::string to;   // E.164
  std::string text; // UTF-8
  std::string name;
  std::string sendTime; // "YYYY-MM-DD HH:MM:SS" (the client's local time) or "" (now)
  bool replyToEmail = false;
  bool deliveryReceipt = false;
};

} // namespace AMX_Gateway
