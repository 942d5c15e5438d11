// The library's configuration lives in one process-wide record behind one
// mutex. Every operation takes the lock for its whole body and logs only
// after releasing it, so a logger that calls back into the library cannot
// deadlock it. A network operation keeps the lock while it waits for the
// service, which serialises requests; the time limits bound that wait.
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "gateway/GatewayProtocol.h"
#include "rules/DateText.h"
#include "rules/SmsText.h"

#include "PhoneNumbers.h"
#include "Transport.h"
#include "amx/AMX_Convert.h"
#include "mlog/mlog.h"
#include "text/Trim.h"
#include "text/Utf8.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

using AMX::Convert::UTF82Wide;
using AMX_Gateway::ClientInfo;
using AMX_Gateway::OutgoingMessage;
using AMX_Gateway::Reply;
using AMX_Internal::LibraryState;

namespace {

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

LibraryState& State() {
  static LibraryState state;
  return state;
}

// Credentials stand for themselves in the log as this.
#define GW_MASK L"********"

// One library call: holds the lock, keeps the journal and the last error,
// and logs after the lock is gone. The library logs through the logger the
// program handed over with AMX_SetLogger, never through the program's
// process-wide logger: a library loaded by another program logs where that
// program wants it. No logger set: nothing is logged and no text is built.
// Each record names the AMX_* operation, not this class.
class Call {
public:
  explicit Call(const char* name) : lock_(StateMutex()), state_(State()), name_(name) {
    // Shifting 256 names down on every call cost more than the call: the
    // journal grows to twice its length, then drops its older half at once.
    // Snapshots show only the most recent maxJournal.
    std::vector<std::string>& calls = state_.calls;
    if (calls.size() >= 2 * AMX_Internal::maxJournal)
      calls.erase(calls.begin(), calls.end() - (AMX_Internal::maxJournal - 1));
    calls.emplace_back(name);
  }

  ~Call() {
    mlog::module_logger_itf* logger = state_.logger;
    lock_.unlock();
    if (!logger)
      return;
    // Operation names are ASCII.
    const std::wstring function(name_, name_ + std::strlen(name_));
    for (const std::string& note : notes_)
      MLOG_WRITE_TO(logger, mlog::lvl_debug, function.c_str(), UTF82Wide(note));
    if (!failure_.empty())
      MLOG_WRITE_TO(logger, mlog::lvl_error, function.c_str(), UTF82Wide(failure_));
    else if (!note_.empty())
      MLOG_WRITE_TO(logger, mlog::lvl_debug, function.c_str(), note_);
  }

  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  LibraryState& state() { return state_; }

  bool Fail(AMX_ErrorCode code, const std::string& text) {
    state_.lastErrorCode = code;
    state_.lastErrorText = text;
    failure_ = text;
    return false;
  }

  bool Succeed(std::wstring note = L"Called") {
    state_.lastErrorCode = AMX_ERR_None;
    state_.lastErrorText.clear();
    if (state_.logger)
      note_ = std::move(note);
    return true;
  }

  // Logged at DEBUG when the call ends; never give it a secret.
  void Note(std::string text) {
    if (state_.logger)
      notes_.push_back(std::move(text));
  }

private:
  std::unique_lock<std::mutex> lock_;
  LibraryState& state_;
  const char* name_; // a literal
  std::vector<std::string> notes_;
  std::string failure_;
  std::wstring note_;
};

bool IsControl(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

bool HasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), IsControl);
}

bool OnlyOf(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// The characters of a phone number that count: what the program's number
// rule looks at. Blanks, brackets, dashes and dots are how people write
// numbers, not part of them: "(02) 9876-5432" => "0298765432".
std::string NumberCharacters(const std::string& number) {
  std::string digits;
  for (char c : number)
    if ((c >= '0' && c <= '9') || c == '+')
      digits += c;
  return digits;
}

bool IsPort(int port) {
  return port > 0 && port <= 65535;
}

// "" is allowed: the user has not entered an address yet.
bool IsEmailAddress(const std::string& email) {
  if (email.empty())
    return true;
  const size_t at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find_first_of(" \t") == std::string::npos && !HasControl(email);
}

// "key:name=value" => key "key:name", value "value"; the value may be empty.
bool SplitAdditionalData(const std::string& data, std::string& key, std::string& value) {
  const size_t colon = data.find(':');
  const size_t equals = data.find('=');
  if (colon == std::string::npos || colon == 0 || equals == std::string::npos ||
      equals < colon + 2 || HasControl(data))
    return false;
  key = data.substr(0, equals);
  value = data.substr(equals + 1);
  return true;
}

void ZeroOut(int* value) {
  if (value)
    *value = 0;
}

void ZeroOut(bool* value) {
  if (value)
    *value = false;
}

// The service refuses a longer recipient name (the whole request).
using AMX_Gateway::maxNameBytes;

AMX_Gateway::Transport& TheTransport() {
  static AMX_Gateway::Transport transport;
  return transport;
}

// Text as the program hands it over may carry a character beyond the BMP
// as two three-byte surrogates; the documents carry standard UTF-8.
std::string StandardUtf8(const char* text) {
  return AMX::Convert::Wide2FileName(UTF82Wide(text ? text : ""));
}

struct MessageText {
  std::string utf8; // standard UTF-8, as the documents carry it
  AMX_Gateway::SmsCount count;
};

// The one conversion of a message text on its way into a send: decoded
// once into the code points the counter takes, and written once in the form
// the transaction keeps and the document carries. Only the count's length
// in UTF-16 units is used; read back from the UTF-8, a lone high and a lone
// low surrogate side by side become one character, but two units all the
// same.
MessageText ReadMessageText(const char* text) {
  const std::u32string codePoints = Text::Utf8ToUtf32(text, Text::Utf8Mode::Legacy);
  return {Text::ToUtf8(codePoints, Text::Utf8Form::FourByte),
          AMX_Gateway::CountSmsText(codePoints)};
}

bool RefuseProxy(Call& call, const std::string& why) {
  call.state().proxyRefusal = why;
  return call.Fail(AMX_ERR_InvalidArgument, why);
}

enum class Needs { Create, Confirm, Status };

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
  const std::string callingCode =
      AMX_Gateway::EffectiveCallingCode(state.callingCode, state.mobileNumber);
  if (!state.mobileNumber.empty() &&
      AMX_Gateway::ToE164(state.mobileNumber, callingCode, client.mobile, why) !=
          AMX_Gateway::NumberParse::Ok) {
    client.mobile.clear();
    if (needs == Needs::Confirm)
      return call.Fail(AMX_ERR_InvalidArgument, why);
    call.Note("Own number left out: " + why);
  }
  if (needs == Needs::Confirm && client.mobile.empty())
    return call.Fail(AMX_ERR_InvalidArgument, "The mobile number is needed");
  return true;
}

// Keeps the document for AMX_GetData and, with communications on, posts
// it. prepared tells that nothing was posted. A refusal of the whole
// request is code 7 with the service's text.
bool Exchange(Call& call, const std::string& op, std::string document,
              const std::vector<std::string>& keys, Reply& reply, bool& prepared) {
  LibraryState& state = call.state();
  state.preparedRequest = std::move(document);
  prepared = !state.communicationsEnabled;
  if (prepared && op == "verifyAccount")
    return call.Fail(AMX_ERR_Connection,
                     "Communications are switched off; the account status needs a connection");
  if (prepared) {
    call.Note("Prepared " + op + " without sending it");
    return true;
  }
  if (!state.proxyRefusal.empty())
    return call.Fail(AMX_ERR_InvalidArgument,
                     state.proxyRefusal +
                         "; nothing was sent until the proxy settings are corrected");
  AMX_Gateway::PostResult posted =
      TheTransport().Post(state.transport, op, state.preparedRequest, &AMX_Gateway::IsServiceReply);
  for (std::string& note : posted.notes)
    call.Note(std::move(note));
  if (posted.errorCode != AMX_ERR_None)
    return call.Fail(posted.errorCode, posted.errorText);
  reply = AMX_Gateway::ParseReply(posted.body, op, keys);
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

// One message checked and made ready for a send document.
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
  const AMX_Gateway::NumberParse parsed = AMX_Gateway::ToE164(
      number, AMX_Gateway::EffectiveCallingCode(state.callingCode, state.mobileNumber), message.to,
      why);
  if (parsed == AMX_Gateway::NumberParse::NotANumber && !NumberCharacters(number).empty()) {
    // The service refuses it for this message alone, as it does a number
    // that is not assigned: one bad recipient must not sink a batch.
    message.to = NumberCharacters(number);
    call.Note(why + "; passed on for the service to refuse");
  } else if (parsed != AMX_Gateway::NumberParse::Ok) {
    return call.Fail(AMX_ERR_InvalidArgument, why);
  }
  MessageText read = ReadMessageText(text);
  message.text = std::move(read.utf8);
  if (read.count.tooLongToTake())
    return call.Fail(
        AMX_ERR_TooLong,
        "The text is too long for the SMS service: " + std::to_string(read.count.utf16) +
            " characters, at most " + std::to_string(AMX_Gateway::maxTextUnits) +
            " (a character beyond the Basic Multilingual Plane counts two)");
  // The name only labels the message; a long one must not get the whole
  // batch refused.
  const std::string name = StandardUtf8(recipientName);
  message.name = Text::CutUtf8(name, maxNameBytes);
  message.replyToEmail = repliesToEmail;
  message.deliveryReceipt = deliveryReceipt;
  return true;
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
  const auto found =
      std::find_if(earlier.begin(), earlier.end(), [&](const AMX_Gateway::SubmittedBatch& b) {
        return b.fingerprint == fingerprint;
      });
  retried = found != earlier.end();
  if (!retried)
    return AMX_Gateway::NewSendId();
  const std::string sendId = found->sendId;
  earlier.erase(found);
  return sendId;
}

// A failed batch makes the whole send so far retryable: its earlier
// batches went through, and a retry of the send posts them again. A batch
// of another send that goes through ends that chance.
void Remember(LibraryState& state, AMX_Gateway::SubmittedBatch batch, bool retried,
              bool succeeded) {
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

// One send request for the messages. Messages the service refused make
// the call fail with code 7 and a text listing them; the accepted ones
// stay accepted (see DescribeRefusals).
bool Submit(Call& call, std::vector<OutgoingMessage>& messages) {
  ClientInfo client;
  if (!ClientFor(call, Needs::Status, client))
    return false;
  LibraryState& state = call.state();
  AMX_Gateway::SubmittedBatch batch{AMX_Gateway::BatchFingerprint(state.accountID, messages), ""};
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
    message.key = AMX_Gateway::MessageKey(state.accountID, batch.sendId, message.to, message.text,
                                          message.sendTime, i);
    keys.push_back(message.key);
  }
  Reply reply;
  bool prepared = false;
  const bool answered = Exchange(
      call, "send", AMX_Gateway::BuildRequest("send", client, messages, UtcOffsetFor(messages)),
      keys, reply, prepared);
  const std::string refusals =
      answered && !prepared ? AMX_Gateway::DescribeRefusals(reply.results, messages) : "";
  Remember(state, std::move(batch), retried, answered && refusals.empty());
  if (!answered)
    return false;
  state.sendResults.assign(messages.size(), 0);
  for (size_t i = 0; !prepared && i < reply.results.size() && i < messages.size(); ++i)
    if (!reply.results[i].accepted)
      state.sendResults[i] = reply.results[i].code != 0 ? reply.results[i].code
                                                        : AMX_Gateway::Refusals::kRequestRefused;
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
  return Exchange(call, op, AMX_Gateway::BuildRequest(op, client, {}, 0), {}, reply, prepared);
}

void CopyPeriod(const std::string& period, char (&target)[100]) {
  const std::string_view cut = Text::CutUtf8(period, sizeof(target) - 1);
  std::memcpy(target, cut.data(), cut.size());
  target[cut.size()] = '\0';
}

} // namespace

void AMX_SetLogger(mlog::module_logger_itf* logger) {
  Call call("AMX_SetLogger");
  call.state().logger = logger;
  call.Succeed();
}

void AMX_ClearServerAddressList() {
  Call call("AMX_ClearServerAddressList");
  call.state().transport.servers.clear();
  call.Succeed();
}

void AMX_AddServerAddress(const char* host, int port, bool secure) {
  Call call("AMX_AddServerAddress");
  if (!host || !*host || HasControl(host) || std::strchr(host, ' '))
    return (void)call.Fail(AMX_ERR_InvalidArgument,
                           "Invalid server address: the host name is empty or malformed");
  if (!IsPort(port))
    return (void)call.Fail(AMX_ERR_InvalidArgument,
                           "Invalid server address: the port is not between 1 and 65535");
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
  state.mobileNumber.clear();
  state.callingCode.clear();
  if (!number || !callingCode)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid mobile number: no value");
  const std::string digits = NumberCharacters(number);
  if (digits.empty() && !Text::Trim(number).empty())
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid mobile number: it holds no digits");
  if (digits.find('+', 1) != std::string::npos)
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid mobile number: '+' is allowed only at the start");
  if (!OnlyOf(callingCode, "0123456789") || std::strlen(callingCode) > 9)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid calling code: it must be a decimal number");
  state.mobileNumber = digits;
  state.callingCode = callingCode;
  return call.Succeed(L"Called number<" + UTF82Wide(digits) + L"> callingCode<" +
                      UTF82Wide(callingCode) + L"> ");
}

void AMX_SetTimeouts(uint32_t connectMs, uint32_t totalMs) {
  Call call("AMX_SetTimeouts");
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
  state.proxyRefusal.clear();
  if (proxyHost.empty())
    return (void)call.Succeed(L"Called: direct connection");
  if (HasControl(proxyHost) || proxyHost.find(' ') != std::string::npos)
    return (void)RefuseProxy(call, "Invalid proxy details: the host name is malformed");
  // "IE": the proxy environment names its own host and port.
  const bool system = proxyHost == "IE";
  if (!system && !IsPort(port))
    return (void)RefuseProxy(call, "Invalid proxy details: the port is not between 1 and 65535");
  if (HasControl(user) || HasControl(password))
    return (void)RefuseProxy(
        call, "Invalid proxy details: the user or password contains control characters");
  if (system) {
    transport.proxyMode = AMX_Gateway::ProxyMode::System;
  } else {
    transport.proxyMode = AMX_Gateway::ProxyMode::Manual;
    transport.proxyHost = proxyHost;
    transport.proxyPort = port;
    transport.proxyUser = user;
    transport.proxyPassword = password;
  }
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
  if (!AccountRequest(call, "createAccount", Needs::Create, reply, prepared))
    return false;
  return call.Succeed(prepared ? L"Prepared" : L"Account created");
}

bool AMX_ConfirmAccount() {
  Call call("AMX_ConfirmAccount");
  Reply reply;
  bool prepared = false;
  if (!AccountRequest(call, "confirmAccount", Needs::Confirm, reply, prepared))
    return false;
  return call.Succeed(prepared ? L"Prepared" : L"Account confirmed");
}

bool AMX_VerifyAccount(AccountStatusRecord* status) {
  Call call("AMX_VerifyAccount");
  Reply reply;
  bool prepared = false;
  if (!AccountRequest(call, "verifyAccount", Needs::Status, reply, prepared))
    return false;
  const AMX_Gateway::AccountStatus& account = reply.status;
  if (status) {
    status->reserved1 = 0;
    status->reserved2 = 0;
    CopyPeriod(account.period, status->period);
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
  if (!first) {
    call.Fail(AMX_ERR_InvalidArgument, "Invalid argument: no place for the country list");
    return 0;
  }
  std::string why;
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
  state.transaction.clear();
  return call.Succeed();
}

bool AMX_SendSMS(const char* number, const char* text, bool repliesToEmail, bool deliveryReceipt,
                 const char* recipientName, const char* sendTime, const char*) {
  Call call("AMX_SendSMS");
  LibraryState& state = call.state();
  state.sendResults.clear();
  if (!state.transactionOpen)
    state.preparedRequest.clear();
  if (state.transactionOpen && state.transaction.size() >= AMX_Gateway::maxTransactionMessages)
    return call.Fail(AMX_ERR_InvalidArgument,
                     "A transaction holds at most " +
                         std::to_string(AMX_Gateway::maxTransactionMessages) + " messages");
  std::vector<OutgoingMessage> single(1);
  OutgoingMessage& message = single[0];
  const size_t index = state.transactionOpen ? state.transaction.size() : 0;
  if (!MakeMessage(call, number, text, repliesToEmail, deliveryReceipt, recipientName, sendTime,
                   message))
    return false;
  if (!state.transactionOpen)
    return Submit(call, single);
  state.transaction.push_back(std::move(message));
  return call.Succeed(L"Collected index<" + std::to_wstring(index) + L"> ");
}

bool AMX_EndTransaction() {
  Call call("AMX_EndTransaction");
  LibraryState& state = call.state();
  state.sendResults.clear();
  if (!state.transactionOpen)
    return call.Fail(AMX_ERR_Internal, "No transaction is open");
  std::vector<OutgoingMessage> messages;
  messages.swap(state.transaction);
  state.transactionOpen = false;
  state.preparedRequest.clear();
  if (messages.empty())
    return call.Succeed(L"Empty transaction: nothing to send");
  return Submit(call, messages);
}

void AMX_CancelTransaction() {
  Call call("AMX_CancelTransaction");
  LibraryState& state = call.state();
  state.transactionOpen = false;
  state.transaction.clear();
  // A send stopped half-way (the user cancelled, or an error ended it):
  // what it posted so far goes again with the same message keys when the
  // send is retried, so nothing is delivered twice.
  if (!state.currentRun.empty() && SteadyMs() - state.lastSubmitMs <= sendGapMs)
    state.retryable = state.currentRun;
  call.Succeed();
}

int AMX_GetSendResults(const int32_t** codes) {
  std::lock_guard<std::mutex> lock(StateMutex());
  const std::vector<int32_t>& results = State().sendResults;
  if (codes)
    *codes = results.empty() ? nullptr : results.data();
  return static_cast<int>(results.size());
}

bool AMX_GetData(const char** data) {
  Call call("AMX_GetData");
  if (!data)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid argument: no place for the request text");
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

// The error readers leave the journal alone: they describe the call before
// them and are not configuration steps of their own.
int AMX_GetLastErrorCode() {
  std::lock_guard<std::mutex> lock(StateMutex());
  return State().lastErrorCode;
}

int AMX_GetLastErrorText(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(StateMutex());
  const std::string& text = State().lastErrorText;
  const int needed = static_cast<int>(text.size()) + 1;
  if (buffer && size >= needed)
    std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
  return needed;
}

namespace AMX_Internal {

ConfigSnapshot GetConfigSnapshot() {
  std::lock_guard<std::mutex> lock(StateMutex());
  ConfigSnapshot snapshot = State();
  std::vector<std::string>& calls = snapshot.calls;
  if (calls.size() > maxJournal)
    calls.erase(calls.begin(), calls.end() - maxJournal);
  return snapshot;
}

void SetLastError(int code, const std::string& text) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().lastErrorCode = code;
  State().lastErrorText = text;
}

void ResetConfig() {
  std::lock_guard<std::mutex> lock(StateMutex());
  State() = LibraryState();
  TheTransport().Reset();
  AMX_Gateway::ForgetNumbers();
}

} // namespace AMX_Internal
