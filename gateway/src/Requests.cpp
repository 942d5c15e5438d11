// The requests behind the library's operations: the client block every
// request carries, the exchange with the service, and the messages of a
// send with their keys. Everything here runs inside a Call, under the
// library's lock.
#include "Requests.h"

#include "gateway/GatewayProtocol.h"
#include "rules/DateText.h"
#include "rules/SmsText.h"

#include "PhoneNumbers.h"
#include "amx/AMX_Convert.h"
#include "text/Utf8.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>

using AMX::Convert::UTF82Wide;

namespace AMX_Gateway {

namespace {

// Text as the program hands it over may carry a character beyond the BMP
// as two three-byte surrogates; the documents carry standard UTF-8.
std::string StandardUtf8(const char* text) {
  return AMX::Convert::Wide2FileName(UTF82Wide(text ? text : ""));
}

struct MessageText {
  std::string utf8; // standard UTF-8, as the documents carry it
  SmsCount count;
};

// The one conversion of a message text on its way into a send: decoded
// once into the code points the counter takes, and written once in the form
// the transaction keeps and the document carries. Only the count's length
// in UTF-16 units is used; read back from the UTF-8, a lone high and a lone
// low surrogate side by side become one character, but two units all the
// same.
MessageText ReadMessageText(const char* text) {
  const std::u32string codePoints = Text::Utf8ToUtf32(text, Text::Utf8Mode::Legacy);
  return {Text::ToUtf8(codePoints, Text::Utf8Form::FourByte), CountSmsText(codePoints)};
}

bool Missing(const std::string& value) {
  return value.empty();
}

// The client block every request carries. The user's own number goes in
// E.164; only confirmation needs it, elsewhere a number that cannot be
// read is left out rather than failing the request.
bool ClientFor(Call& call, Needs needs, ClientInfo& client) {
  const LibraryState& state = call.state();
  if (Missing(state.accountID) || Missing(state.email))
    return call.Fail(AMX_ERR_InvalidArgument, "The account ID and the e-mail address are needed");
  if (needs != Needs::Create && Missing(state.installCode))
    return call.Fail(AMX_ERR_InvalidArgument, "The installation code is needed");
  client.accountID = state.accountID;
  client.email = state.email;
  client.installCode = state.installCode;
  client.language = state.language;
  client.data = state.additionalData;
  std::string why;
  const std::string callingCode = EffectiveCallingCode(state.callingCode, state.mobileNumber);
  if (!state.mobileNumber.empty() &&
      ToE164(state.mobileNumber, callingCode, client.mobile, why) != NumberParse::Ok) {
    client.mobile.clear();
    if (needs == Needs::Confirm)
      return call.Fail(AMX_ERR_InvalidArgument, why);
    call.Note("Own number left out: " + why);
  }
  if (needs == Needs::Confirm && client.mobile.empty())
    return call.Fail(AMX_ERR_InvalidArgument, "The mobile number is needed");
  return true;
}

// For the texts of the operations that cannot go by mail.
std::string WhatNeedsAnAnswer(const std::string& op) {
  if (op == "messageStates")
    return "the state of sent messages";
  if (op == "cancelMessages")
    return "cancelling sent messages";
  return "the account status";
}

// Keeps the document for AMX_GetData and, with communications on, posts
// it. prepared tells that nothing was posted. A refusal of the whole
// request is code 7 with the service's text.
bool Exchange(Call& call, const std::string& op, std::string document,
              const std::vector<std::string>& keys, Reply& reply, bool& prepared) {
  LibraryState& state = call.state();
  state.preparedRequest = std::move(document);
  prepared = !state.communicationsEnabled;
  if (prepared && (op == "verifyAccount" || IsOptionalOp(op)))
    return call.Fail(AMX_ERR_Connection, "Communications are switched off; " +
                                             WhatNeedsAnAnswer(op) + " needs a connection");
  if (prepared) {
    call.Note("Prepared " + op + " without sending it");
    return true;
  }
  if (!state.proxyRefusal.empty())
    return call.Fail(AMX_ERR_InvalidArgument,
                     state.proxyRefusal +
                         "; nothing was sent until the proxy settings are corrected");
  PostResult posted =
      TheTransport().Post(state.transport, op, state.preparedRequest, &IsServiceReply);
  for (std::string& note : posted.notes)
    call.Note(std::move(note));
  if (posted.errorCode != AMX_ERR_None)
    return call.Fail(posted.errorCode, posted.errorText);
  // An older service answers an operation it does not know with 404: the
  // service as it is, so the next server of the list is not asked.
  if (posted.httpStatus == 404 && IsOptionalOp(op))
    return call.Fail(AMX_ERR_NotSupported, "The SMS service does not offer " +
                                               WhatNeedsAnAnswer(op) + " (" + posted.server +
                                               ": HTTP status 404)");
  reply = ParseReply(posted.body, op, keys);
  if (reply.kind == Reply::Refused)
    return call.Fail(AMX_ERR_Refused, reply.text);
  if (reply.kind == Reply::Unreadable || posted.httpStatus != 200)
    return call.Fail(AMX_ERR_Communication,
                     "The reply of the SMS service could not be read (" + posted.server +
                         ": HTTP status " + std::to_string(posted.httpStatus) +
                         (reply.kind == Reply::Unreadable ? ", " + reply.text : std::string()) +
                         ")");
  return true;
}

int Number(const std::string& text, size_t from, size_t count) {
  return std::stoi(text.substr(from, count));
}

// The offset in force at the send time of a scheduled message, so that a
// reminder across a change to or from summer time still arrives at the
// hour the user chose; for messages going now, the offset now.
long UtcOffsetFor(const std::vector<OutgoingMessage>& messages) {
  std::tm local{};
  const auto scheduled = std::find_if(messages.begin(), messages.end(),
                                      [](const OutgoingMessage& m) { return !m.sendTime.empty(); });
  if (scheduled != messages.end()) {
    const std::string& t = scheduled->sendTime;
    local.tm_year = Number(t, 0, 4) - 1900;
    local.tm_mon = Number(t, 5, 2) - 1;
    local.tm_mday = Number(t, 8, 2);
    local.tm_hour = Number(t, 11, 2);
    local.tm_min = Number(t, 14, 2);
    local.tm_sec = Number(t, 17, 2);
    local.tm_isdst = -1;
    if (std::mktime(&local) != static_cast<std::time_t>(-1))
      return local.tm_gmtoff;
  }
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Batches posted less than this apart belong to one send of the program
// (its transactions of 500, or its messages one by one).
const int64_t sendGapMs = 60 * 1000;
const size_t maxRememberedBatches = 10000;

// The send ID of a batch: that of the same batch in a send that failed,
// so that sending it again delivers nothing twice; else a new one, so
// that a new message with the same text is a new message.
std::string SendIdFor(LibraryState& state, const std::string& fingerprint, bool& retried) {
  auto& earlier = state.retryable;
  const auto found = std::find_if(earlier.begin(), earlier.end(), [&](const SubmittedBatch& b) {
    return b.fingerprint == fingerprint;
  });
  retried = found != earlier.end();
  if (!retried)
    return NewSendId();
  const std::string sendId = found->sendId;
  earlier.erase(found);
  return sendId;
}

// A failed batch makes the whole send so far retryable: its earlier
// batches went through, and a retry of the send posts them again. A batch
// of another send that goes through ends that chance.
void Remember(LibraryState& state, SubmittedBatch batch, bool retried, bool succeeded) {
  const int64_t now = SteadyMs();
  if (now - state.lastSubmitMs > sendGapMs || state.currentRun.size() >= maxRememberedBatches)
    state.currentRun.clear();
  state.lastSubmitMs = now;
  state.currentRun.push_back(std::move(batch));
  if (!succeeded)
    state.retryable = state.currentRun;
  else if (!retried)
    state.retryable.clear();
}

} // namespace

std::string NumberCharacters(const std::string& number) {
  std::string digits;
  for (char c : number)
    if ((c >= '0' && c <= '9') || c == '+')
      digits += c;
  return digits;
}

bool MakeMessage(Call& call, const char* number, const char* text, bool repliesToEmail,
                 bool deliveryReceipt, const char* recipientName, const char* sendTime,
                 OutgoingMessage& message) {
  const LibraryState& state = call.state();
  if (!number || !text)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid argument: no number or no text");
  message.sendTime = sendTime ? sendTime : "";
  if (!AMX_Gateway::IsSendTime(message.sendTime))
    return call.Fail(AMX_ERR_InvalidArgument, "The send time " + message.sendTime +
                                                  " is not of the form YYYY-MM-DD HH:MM:SS");
  std::string why;
  const NumberParse parsed =
      ToE164(number, EffectiveCallingCode(state.callingCode, state.mobileNumber), message.to, why);
  if (parsed == NumberParse::NotANumber && !NumberCharacters(number).empty()) {
    // The service refuses it for this message alone, as it does a number
    // that is not assigned: one bad recipient must not sink a batch.
    message.to = NumberCharacters(number);
    call.Note(why + "; passed on for the service to refuse");
  } else if (parsed != NumberParse::Ok) {
    return call.Fail(AMX_ERR_InvalidArgument, why);
  }
  MessageText read = ReadMessageText(text);
  message.text = std::move(read.utf8);
  if (read.count.tooLongToTake())
    return call.Fail(
        AMX_ERR_TooLong,
        "The text is too long for the SMS service: " + std::to_string(read.count.utf16) +
            " characters, at most " + std::to_string(maxTextUnits) +
            " (a character beyond the Basic Multilingual Plane counts two)");
  // The name only labels the message; a long one must not get the whole
  // batch refused.
  const std::string name = StandardUtf8(recipientName);
  message.name = Text::CutUtf8(name, maxNameBytes);
  message.replyToEmail = repliesToEmail;
  message.deliveryReceipt = deliveryReceipt;
  return true;
}

bool Submit(Call& call, std::vector<OutgoingMessage>& messages) {
  ClientInfo client;
  if (!ClientFor(call, Needs::Status, client))
    return false;
  LibraryState& state = call.state();
  SubmittedBatch batch{BatchFingerprint(state.accountID, messages), ""};
  bool retried = false;
  batch.sendId = SendIdFor(state, batch.fingerprint, retried);
  if (batch.sendId.empty())
    return call.Fail(AMX_ERR_Internal, "No random numbers for the message keys");
  if (retried)
    call.Note("Sending again a batch of a send that failed: same message keys");
  std::vector<std::string> keys;
  keys.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    OutgoingMessage& message = messages[i];
    message.key =
        MessageKey(state.accountID, batch.sendId, message.to, message.text, message.sendTime, i);
    keys.push_back(message.key);
  }
  Reply reply;
  bool prepared = false;
  const bool answered =
      Exchange(call, "send", BuildRequest("send", client, messages, UtcOffsetFor(messages)), keys,
               reply, prepared);
  const std::string refusals =
      answered && !prepared ? DescribeRefusals(reply.results, messages) : "";
  Remember(state, std::move(batch), retried, answered && refusals.empty());
  if (!answered)
    return false;
  state.sendResults.assign(messages.size(), 0);
  state.sendKeys = keys;
  for (size_t i = 0; !prepared && i < reply.results.size() && i < messages.size(); ++i)
    if (!reply.results[i].accepted)
      state.sendResults[i] =
          reply.results[i].code != 0 ? reply.results[i].code : Refusals::kRequestRefused;
  if (prepared)
    return call.Succeed(L"Prepared messages<" + std::to_wstring(messages.size()) + L"> ");
  if (!refusals.empty())
    return call.Fail(AMX_ERR_Refused, refusals);
  return call.Succeed(L"Accepted messages<" + std::to_wstring(messages.size()) + L"> ");
}

bool AccountRequest(Call& call, const char* op, Needs needs, Reply& reply, bool& prepared) {
  ClientInfo client;
  call.state().preparedRequest.clear();
  if (!ClientFor(call, needs, client))
    return false;
  return Exchange(call, op, BuildRequest(op, client, {}, 0), {}, reply, prepared);
}

bool KeysRequest(Call& call, const char* op, const std::vector<std::string>& keys, Reply& reply) {
  ClientInfo client;
  LibraryState& state = call.state();
  state.preparedRequest.clear();
  if (keys.empty())
    return true;
  if (!ClientFor(call, Needs::Status, client))
    return false;
  for (size_t from = 0; from < keys.size(); from += maxTransactionMessages) {
    const std::vector<std::string> part(
        keys.begin() + static_cast<std::ptrdiff_t>(from),
        keys.begin() +
            static_cast<std::ptrdiff_t>(std::min(keys.size(), from + maxTransactionMessages)));
    Reply answered;
    bool prepared = false;
    const bool ok =
        Exchange(call, op, BuildKeysRequest(op, client, part), part, answered, prepared);
    // Nothing to mail: the service takes neither operation by mail.
    state.preparedRequest.clear();
    if (!ok)
      return false;
    std::move(answered.states.begin(), answered.states.end(), std::back_inserter(reply.states));
    std::move(answered.cancels.begin(), answered.cancels.end(), std::back_inserter(reply.cancels));
  }
  return true;
}

void KeepStoppedSendForRetry(LibraryState& state) {
  if (!state.currentRun.empty() && SteadyMs() - state.lastSubmitMs <= sendGapMs)
    state.retryable = state.currentRun;
}

} // namespace AMX_Gateway
