// The operations of the library: their arguments checked and kept, or
// handed to the requests (Requests.h), each inside one Call.
#include "gateway/AMX_API.h"
#include "rules/SmsText.h"

#include "LibraryCall.h"
#include "PhoneNumbers.h"
#include "Requests.h"
#include "amx/AMX_Convert.h"
#include "text/Trim.h"
#include "text/Utf8.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using AMX::Convert::UTF82Wide;
using AMX_Gateway::Call;
using AMX_Gateway::Needs;
using AMX_Gateway::OutgoingMessage;
using AMX_Gateway::Reply;
using AMX_Gateway::State;
using AMX_Gateway::StateMutex;
using AMX_Internal::LibraryState;

namespace {

// Credentials stand for themselves in the log as this.
#define GW_MASK L"********"

// Bytes below 0x20 and DEL count as control. The cast to unsigned char keeps UTF-8 bytes of 0x80
// and above from being taken as control, so non-ASCII text passes.
bool IsControl(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

bool HasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), IsControl);
}

// True when text holds only bytes from allowed. An empty text gives true, which is how
// AMX_SetMobileNumber accepts an empty calling code.
bool OnlyOf(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// Accepts 1 to 65535, so 0 and negative ports are refused.
bool IsPort(int port) {
  return port > 0 && port <= 65535;
}

// "" is allowed: the user has not entered an address yet.
bool IsEmailAddress(const std::string& email) {
  if (email.empty())
    return true;
  // Only the first '@' is located, and it needs at least one byte before it and one after: "a@b"
  // passes while "@b" and "a@" fail. A blank, tab or control byte anywhere also fails.
  const size_t at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find_first_of(" \t") == std::string::npos && !HasControl(email);
}

// "key:name=value" => key "key:name", value "value"; the value may be empty.
bool SplitAdditionalData(const std::string& data, std::string& key, std::string& value) {
  // Both separators are found at their first occurrence, and the '=' must come at least two bytes
  // after the colon so the name has a byte. "key:name=value" has the colon at 3 and '=' at 8 and
  // is accepted. "k:=v" has them at 1 and 2 and is refused. A later '=' stays in the value.
  const size_t colon = data.find(':');
  const size_t equals = data.find('=');
  if (colon == std::string::npos || colon == 0 || equals == std::string::npos ||
      equals < colon + 2 || HasControl(data))
    return false;
  key = data.substr(0, equals);
  value = data.substr(equals + 1);
  return true;
}

// Null out-pointers are allowed, and each one given is reset so that a failing call leaves zeros
// rather than the caller's old values.
void ZeroOut(int* value) {
  if (value)
    *value = 0;
}

void ZeroOut(bool* value) {
  if (value)
    *value = false;
}

// Keeps the reason in the library state's proxyRefusal as well as in the call's own error.
bool RefuseProxy(Call& call, const std::string& why) {
  call.state().proxyRefusal = why;
  return call.Fail(AMX_ERR_InvalidArgument, why);
}

// Cut at a character boundary to fit with its NUL.
template <size_t size> void CopyText(const std::string& text, char (&target)[size]) {
  // A char[8] target takes at most 7 bytes of text, so "abcdefghij" becomes "abcdefg" and a NUL. A
  // multi-byte character that would straddle the limit is left out whole.
  const std::string_view cut = Text::CutUtf8(text, size - 1);
  std::memcpy(target, cut.data(), cut.size());
  target[cut.size()] = '\0';
}

// Keys as the service takes them: one it would refuse would get the
// whole request of 500 refused.
bool ReadKeys(Call& call, const char* const* keys, int count, const void* answers,
              std::vector<std::string>& read) {
  // A count of 0 accepts null pointers for both keys and answers, and a negative count is refused.
  // answers is only checked for null here; the caller writes one entry per key afterwards.
  if (count < 0 || (count > 0 && (!keys || !answers)))
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid argument: no message keys or no place for the answers");
  read.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* key = keys[i];
    // Each key must be 1 to 128 bytes with no control byte. Positions in the message count from 1,
    // so keys[0] is reported as position 1, and the first bad key stops the reading.
    if (!key || !*key || std::strlen(key) > AMX_Gateway::maxKeyBytes || HasControl(key))
      return call.Fail(AMX_ERR_InvalidArgument, "Invalid message key at position " +
                                                    std::to_string(i + 1) + ": it must have 1 to " +
                                                    std::to_string(AMX_Gateway::maxKeyBytes) +
                                                    " bytes and no control characters");
    read.emplace_back(key);
  }
  return true;
}

} // namespace

void AMX_SetLogger(mlog::module_logger_itf* logger) {
  Call call("AMX_SetLogger");
  call.state().logger = logger;
  call.Succeed();
}

void AMX_ClearServerAddressList() {
  Call call("AMX_ClearServerAddressList");
  // Only the server list is emptied; the time limits and proxy settings stay.
  call.state().transport.servers.clear();
  call.Succeed();
}

void AMX_AddServerAddress(const char* host, int port, bool secure) {
  Call call("AMX_AddServerAddress");
  // The host must be non-empty with no blank or control byte; its form is not checked beyond that.
  if (!host || !*host || HasControl(host) || std::strchr(host, ' '))
    return (void)call.Fail(AMX_ERR_InvalidArgument,
                           "Invalid server address: the host name is empty or malformed");
  if (!IsPort(port))
    return (void)call.Fail(AMX_ERR_InvalidArgument,
                           "Invalid server address: the port is not between 1 and 65535");
  // Servers are kept in the order of the calls, and the same server added twice is listed twice.
  call.state().transport.servers.push_back({host, port, secure});
  call.Succeed(L"Called host<" + UTF82Wide(host) + L"> port<" + std::to_wstring(port) +
               L"> secure<" + (secure ? L"true" : L"false") + L"> ");
}

void AMX_SetLanguage(AMX_LanguageID language) {
  Call call("AMX_SetLanguage");
  call.state().language = language;
  call.Succeed(L"Called language<" + std::to_wstring(language) + L"> ");
}

// A refused value clears the one before it: a request must never go out
// with a value that the user has already replaced.
bool AMX_SetAccountID(const char* accountID) {
  Call call("AMX_SetAccountID");
  call.state().accountID.clear();
  if (!accountID)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid account ID: no value");
  // Only control bytes are refused: an empty ID is stored as empty, and no length limit applies
  // here.
  if (HasControl(accountID))
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid account ID: it contains control characters");
  call.state().accountID = accountID;
  return call.Succeed(L"Called accountID<" + UTF82Wide(accountID) + L"> ");
}

bool AMX_SetEmailAddress(const char* email) {
  Call call("AMX_SetEmailAddress");
  call.state().email.clear();
  if (!email)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid e-mail address: no value");
  // The address is trimmed before checking and storing, so " a@b " is kept as "a@b". A text of
  // blanks becomes "", which IsEmailAddress accepts.
  const std::string address(Text::Trim(email));
  if (!IsEmailAddress(address))
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid e-mail address: it must have the form name@domain");
  call.state().email = address;
  return call.Succeed(L"Called email<" + UTF82Wide(address) + L"> ");
}

bool AMX_SetInstallationCode(const char* installCode) {
  Call call("AMX_SetInstallationCode");
  call.state().installCode.clear();
  if (!installCode)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid installation code: no value");
  if (HasControl(installCode))
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid installation code: it contains control characters");
  call.state().installCode = installCode;
  return call.Succeed(L"Called installCode<" GW_MASK L"> ");
}

bool AMX_SetMobileNumber(const char* number, const char* callingCode) {
  Call call("AMX_SetMobileNumber");
  LibraryState& state = call.state();
  // Both values are cleared together first, so a refused call leaves neither the old number nor
  // the old calling code behind.
  state.mobileNumber.clear();
  state.callingCode.clear();
  if (!number || !callingCode)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid mobile number: no value");
  // digits holds what NumberCharacters keeps of the number. A number that keeps nothing is refused
  // unless it was blank, in which case an empty number is stored.
  const std::string digits = AMX_Gateway::NumberCharacters(number);
  if (digits.empty() && !Text::Trim(number).empty())
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid mobile number: it holds no digits");
  // Searching from position 1 lets a leading '+' through, so "+4930..." passes and "49+30" is
  // refused.
  if (digits.find('+', 1) != std::string::npos)
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid mobile number: '+' is allowed only at the start");
  // The calling code must be digits only and at most 9 bytes long. "" passes both tests and is
  // stored empty.
  if (!OnlyOf(callingCode, "0123456789") || std::strlen(callingCode) > 9)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid calling code: it must be a decimal number");
  state.mobileNumber = digits;
  state.callingCode = callingCode;
  return call.Succeed(L"Called number<" + UTF82Wide(digits) + L"> callingCode<" +
                      UTF82Wide(callingCode) + L"> ");
}

void AMX_SetTimeouts(uint32_t connectMs, uint32_t totalMs) {
  Call call("AMX_SetTimeouts");
  // Neither value is checked. A totalMs of 0 means no total limit for the transport, and a
  // connectMs of 0 is stored as it is.
  call.state().transport.connectTimeoutMs = connectMs;
  call.state().transport.totalTimeoutMs = totalMs;
  call.Succeed(L"Called connectMs<" + std::to_wstring(connectMs) + L"> totalMs<" +
               std::to_wstring(totalMs) + L"> ");
}

// An empty host drops a proxy set earlier: the settings' direct connection
// has to be able to undo a manual proxy within the same run.
void AMX_SetProxyDetails(const char* host, int port, const char* user, const char* password) {
  Call call("AMX_SetProxyDetails");
  LibraryState& state = call.state();
  AMX_Gateway::TransportSettings& transport = state.transport;
  // Everything is reset before any check, so a refused call always ends with no proxy.
  transport.proxyMode = AMX_Gateway::ProxyMode::None;
  transport.proxyHost.clear();
  transport.proxyPort = 0;
  transport.proxyUser.clear();
  transport.proxyPassword.clear();
  // Until details are accepted, nothing goes out: not through the proxy
  // replaced, nor around the one the user asked for.
  state.proxyRefusal = "Invalid proxy details: no value";
  if (!host || !user || !password)
    return (void)call.Fail(AMX_ERR_InvalidArgument, state.proxyRefusal);
  const std::string proxyHost(Text::Trim(host));
  // Past the null check, the blocking reason is cleared; only RefuseProxy sets it again, for the
  // refusals below.
  state.proxyRefusal.clear();
  if (proxyHost.empty())
    return (void)call.Succeed(L"Called: direct connection");
  if (HasControl(proxyHost) || proxyHost.find(' ') != std::string::npos)
    return (void)RefuseProxy(call, "Invalid proxy details: the host name is malformed");
  // "IE": the proxy environment names its own host and port.
  const bool system = proxyHost == "IE";
  // With "IE" the port is neither checked nor stored, so ("IE", 0, "", "") selects the proxy
  // environment while ("proxy.local", 0, "", "") is refused.
  if (!system && !IsPort(port))
    return (void)RefuseProxy(call, "Invalid proxy details: the port is not between 1 and 65535");
  if (HasControl(user) || HasControl(password))
    return (void)RefuseProxy(
        call, "Invalid proxy details: the user or password contains control characters");
  // Only Manual keeps the host, port and credentials; System leaves them empty as they were reset
  // above.
  if (system) {
    transport.proxyMode = AMX_Gateway::ProxyMode::System;
  } else {
    transport.proxyMode = AMX_Gateway::ProxyMode::Manual;
    transport.proxyHost = proxyHost;
    transport.proxyPort = port;
    transport.proxyUser = user;
    transport.proxyPassword = password;
  }
  // The port is logged as passed even in System mode, where it is not used, and the password is
  // masked.
  call.Succeed(L"Called host<" + UTF82Wide(proxyHost) + L"> port<" + std::to_wstring(port) +
               L"> user<" + UTF82Wide(user) + L"> password<" GW_MASK L"> ");
}

bool AMX_SetAdditionalData(const char* data) {
  Call call("AMX_SetAdditionalData");
  std::string key;
  std::string value;
  if (!data || !SplitAdditionalData(data, key, value))
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid additional data: it must have the form key:name=value");
  // A repeated key replaces its earlier value, and an empty value is stored rather than removed:
  // "k:n=" after "k:n=1" leaves key "k:n" with "". Entries stay when a later call is refused.
  call.state().additionalData[key] = value;
  return call.Succeed(L"Called data<" + UTF82Wide(data) + L"> ");
}

bool AMX_EnableCommunications(bool enable) {
  Call call("AMX_EnableCommunications");
  call.state().communicationsEnabled = enable;
  return call.Succeed(std::wstring(L"Called enable<") + (enable ? L"true" : L"false") + L"> ");
}

// reserved: always 0 from the program.
bool AMX_CreateAccount(int) {
  Call call("AMX_CreateAccount");
  Reply reply;
  bool prepared = false;
  // The reply's contents are not read here; prepared, set by AccountRequest, only picks the log
  // text.
  if (!AMX_Gateway::AccountRequest(call, "createAccount", Needs::Create, reply, prepared))
    return false;
  return call.Succeed(prepared ? L"Prepared" : L"Account created");
}

bool AMX_ConfirmAccount() {
  Call call("AMX_ConfirmAccount");
  Reply reply;
  bool prepared = false;
  if (!AMX_Gateway::AccountRequest(call, "confirmAccount", Needs::Confirm, reply, prepared))
    return false;
  return call.Succeed(prepared ? L"Prepared" : L"Account confirmed");
}

bool AMX_VerifyAccount(AccountStatusRecord* status) {
  Call call("AMX_VerifyAccount");
  Reply reply;
  bool prepared = false;
  if (!AMX_Gateway::AccountRequest(call, "verifyAccount", Needs::Status, reply, prepared))
    return false;
  const AMX_Gateway::AccountStatus& account = reply.status;
  // status may be null; the request still runs, and only the log shows the result. With no credit
  // in the reply, the record gets noCreditValue and the log shows "--".
  if (status) {
    status->reserved1 = 0;
    status->reserved2 = 0;
    CopyText(account.period, status->period);
    status->limit = account.limit;
    status->remaining = account.remaining;
    status->credit = account.hasCredit ? account.credit : noCreditValue;
  }
  return call.Succeed(L"Called period<" + UTF82Wide(account.period) + L"> limit<" +
                      std::to_wstring(account.limit) + L"> remaining<" +
                      std::to_wstring(account.remaining) + L"> credit<" +
                      (account.hasCredit ? std::to_wstring(account.credit) : L"--") + L"> ");
}

int AMX_GetCountryCodes(const AMX_CountryCode** first) {
  Call call("AMX_GetCountryCodes");
  // Without a place for the pointer, the list is not fetched at all.
  if (!first) {
    call.Fail(AMX_ERR_InvalidArgument, "Invalid argument: no place for the country list");
    return 0;
  }
  std::string why;
  // *first points into the vector CountryCodes returns by reference, so the caller reads the
  // returned count of entries from it. When the list is empty, why gives the reason, or a fixed
  // text when it is empty.
  const std::vector<AMX_CountryCode>& countries = AMX_Gateway::CountryCodes(why);
  if (countries.empty()) {
    *first = nullptr;
    call.Fail(AMX_ERR_Internal, why.empty() ? std::string("No country is known") : why);
    return 0;
  }
  *first = countries.data();
  call.Succeed(L"Called count<" + std::to_wstring(countries.size()) + L"> ");
  return static_cast<int>(countries.size());
}

// isUnicode (the program does not read it): true when the text goes as
// UCS-2. The text itself is never logged: it is the user's message.
bool AMX_GetSMSInformation(const char* text, int* smsCount, int* charCount, bool* isUnicode,
                           bool* willBeTruncated, int, int) {
  Call call("AMX_GetSMSInformation");
  ZeroOut(smsCount);
  ZeroOut(charCount);
  ZeroOut(isUnicode);
  ZeroOut(willBeTruncated);
  if (!text)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid argument: no text");
  // One count fills all four outputs: isUnicode is the inverse of count.gsm and willBeTruncated is
  // count.tooLong(). The two trailing int arguments are ignored.
  const AMX_Gateway::SmsCount count = AMX_Gateway::CountSmsTextUtf8(text);
  if (smsCount)
    *smsCount = count.parts;
  if (charCount)
    *charCount = count.characters;
  if (isUnicode)
    *isUnicode = !count.gsm;
  if (willBeTruncated)
    *willBeTruncated = count.tooLong();
  return call.Succeed(L"Called chars<" + std::to_wstring(count.characters) + L"> sms<" +
                      std::to_wstring(count.parts) + L"> ");
}

// reserved: always 1 from the program.
bool AMX_BeginTransaction(int) {
  Call call("AMX_BeginTransaction");
  LibraryState& state = call.state();
  // A transaction left open (its caller stopped before ending or cancelling
  // it) was abandoned: it must not block every later send.
  if (state.transactionOpen)
    call.Note("Dropped an unfinished transaction of " + std::to_string(state.transaction.size()) +
              " messages");
  state.transactionOpen = true;
  // Messages collected by a dropped transaction are discarded and never sent.
  state.transaction.clear();
  return call.Succeed();
}

bool AMX_SendSMS(const char* number, const char* text, bool repliesToEmail, bool deliveryReceipt,
                 const char* recipientName, const char* sendTime, const char*) {
  Call call("AMX_SendSMS");
  LibraryState& state = call.state();
  // Results and keys are cleared at every call, even for a message only collected into a
  // transaction, so AMX_GetSendResults and AMX_GetSendKeys never report an earlier send.
  state.sendResults.clear();
  state.sendKeys.clear();
  // Outside a transaction the prepared request text is dropped; inside one it stays until
  // AMX_EndTransaction clears it.
  if (!state.transactionOpen)
    state.preparedRequest.clear();
  // With 500 messages collected, the 501st is refused and the transaction stays as it is; the
  // limit is checked before the message is built.
  if (state.transactionOpen && state.transaction.size() >= AMX_Gateway::maxTransactionMessages)
    return call.Fail(AMX_ERR_InvalidArgument,
                     "A transaction holds at most " +
                         std::to_string(AMX_Gateway::maxTransactionMessages) + " messages");
  std::vector<OutgoingMessage> single(1);
  OutgoingMessage& message = single[0];
  // index is the message's position in the transaction, 0 for a single message, and it only
  // appears in the log line.
  const size_t index = state.transactionOpen ? state.transaction.size() : 0;
  if (!AMX_Gateway::MakeMessage(call, number, text, repliesToEmail, deliveryReceipt, recipientName,
                                sendTime, message))
    return false;
  // A single message goes out at once through Submit as a batch of one; inside a transaction it is
  // only collected.
  if (!state.transactionOpen)
    return AMX_Gateway::Submit(call, single);
  state.transaction.push_back(std::move(message));
  return call.Succeed(L"Collected index<" + std::to_wstring(index) + L"> ");
}

bool AMX_EndTransaction() {
  Call call("AMX_EndTransaction");
  LibraryState& state = call.state();
  state.sendResults.clear();
  state.sendKeys.clear();
  if (!state.transactionOpen)
    return call.Fail(AMX_ERR_Internal, "No transaction is open");
  std::vector<OutgoingMessage> messages;
  // The messages are moved out and the transaction is closed before Submit. Whether Submit
  // succeeds or fails, the next AMX_SendSMS starts outside any transaction with nothing collected.
  messages.swap(state.transaction);
  state.transactionOpen = false;
  state.preparedRequest.clear();
  // Ending an empty transaction succeeds without any request.
  if (messages.empty())
    return call.Succeed(L"Empty transaction: nothing to send");
  return AMX_Gateway::Submit(call, messages);
}

void AMX_CancelTransaction() {
  Call call("AMX_CancelTransaction");
  LibraryState& state = call.state();
  state.transactionOpen = false;
  state.transaction.clear();
  AMX_Gateway::KeepStoppedSendForRetry(state);
  call.Succeed();
}

int AMX_GetSendResults(const int32_t** codes) {
  // Not wrapped in a Call; the state mutex is taken directly. The pointer goes into sendResults,
  // which AMX_SendSMS and AMX_EndTransaction clear at their start.
  std::lock_guard<std::mutex> lock(StateMutex());
  const std::vector<int32_t>& results = State().sendResults;
  if (codes)
    *codes = results.empty() ? nullptr : results.data();
  return static_cast<int>(results.size());
}

int AMX_GetSendKeys(const char* const** keys) {
  std::lock_guard<std::mutex> lock(StateMutex());
  // Pointers into the state's own strings, which live until the next call.
  thread_local std::vector<const char*> handedOut;
  // Rebuilt at every call, so the array handed out by an earlier call on this thread is
  // overwritten. It is null when there are no keys.
  handedOut.clear();
  for (const std::string& key : State().sendKeys)
    handedOut.push_back(key.c_str());
  if (keys)
    *keys = handedOut.empty() ? nullptr : handedOut.data();
  return static_cast<int>(handedOut.size());
}

bool AMX_GetMessageStates(const char* const* keys, int count, AMX_MessageState* states) {
  Call call("AMX_GetMessageStates");
  std::vector<std::string> read;
  Reply reply;
  if (!ReadKeys(call, keys, count, states, read) ||
      !AMX_Gateway::KeysRequest(call, "messageStates", read, reply))
    return false;
  // states must have count entries, and entry i answers keys[i] from the same position in
  // reply.states. Each reason is cut to fit the record together with its NUL.
  for (size_t i = 0; i < read.size(); ++i) {
    const AMX_Gateway::MessageStatus& answer = reply.states[i];
    AMX_MessageState& state = states[i];
    state.state = answer.state;
    state.changedAt = answer.changedAt;
    state.dueAt = answer.dueAt;
    CopyText(answer.reason, state.reason);
  }
  return call.Succeed(L"Called keys<" + std::to_wstring(count) + L"> ");
}

bool AMX_CancelMessages(const char* const* keys, int count, int32_t* outcomes) {
  Call call("AMX_CancelMessages");
  std::vector<std::string> read;
  Reply reply;
  if (!ReadKeys(call, keys, count, outcomes, read) ||
      !AMX_Gateway::KeysRequest(call, "cancelMessages", read, reply))
    return false;
  // outcomes[i] answers keys[i], in the order of the request.
  for (size_t i = 0; i < read.size(); ++i)
    outcomes[i] = reply.cancels[i].outcome;
  return call.Succeed(L"Called keys<" + std::to_wstring(count) + L"> ");
}

bool AMX_GetData(const char** data) {
  Call call("AMX_GetData");
  if (!data)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid argument: no place for the request text");
  // AMX_SendSMS outside a transaction and AMX_EndTransaction both empty this text, and while it is
  // empty the caller gets null.
  const std::string& document = call.state().preparedRequest;
  if (document.empty()) {
    *data = nullptr;
    return call.Fail(AMX_ERR_Internal, "No request has been prepared");
  }
  // A copy per thread: another thread's request must not free the text
  // while this caller still reads it.
  thread_local std::string handedOut;
  handedOut = document;
  *data = handedOut.c_str();
  return call.Succeed();
}

// The error readers are no Call: they describe the call before them and are
// not configuration steps of their own.
int AMX_GetLastErrorCode() {
  return AMX_Gateway::ThisThreadsError().code;
}

int AMX_GetLastErrorText(char* buffer, int size) {
  const std::string& text = AMX_Gateway::ThisThreadsError().text;
  // Returns the size needed including the NUL, and copies the text only when the buffer holds all
  // of it, leaving buffer untouched otherwise. For "2016 No credit" (14 bytes) it returns 15, and
  // a size of 14 copies nothing. A null buffer asks for the size alone.
  const int needed = static_cast<int>(text.size()) + 1;
  if (buffer && size >= needed)
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
  return needed;
}
