// The library's configuration lives in one process-wide record behind one
// mutex. Every operation takes the lock for its whole body and logs only
// after releasing it, so a logger that calls back into the library cannot
// deadlock it.
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"

#include "GatewayLog.h"
#include "amx/AMX_Convert.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

using AMX::Convert::UTF82Wide;
using AMX_Internal::ConfigSnapshot;

namespace {

const char* const noConnectionText = "No connection to the SMS service is available in this build";

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

ConfigSnapshot& State() {
  static ConfigSnapshot state;
  return state;
}

// One library call: holds the lock, keeps the journal and the last error,
// and logs after the lock is gone.
class Call {
public:
  explicit Call(const char* name) : lock_(StateMutex()), state_(State()) {
    std::vector<std::string>& calls = state_.calls;
    if (calls.size() >= AMX_Internal::maxJournal)
      calls.erase(calls.begin());
    calls.emplace_back(name);
  }

  ~Call() {
    mlog::module_logger_itf* logger = state_.logger;
    lock_.unlock();
    if (!failure_.empty())
      GW_LOG(logger, mlog::lvl_error, UTF82Wide(failure_));
    else if (!note_.empty())
      GW_LOG(logger, mlog::lvl_debug, note_);
  }

  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  ConfigSnapshot& state() { return state_; }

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

  bool NoConnection() { return Fail(AMX_ERR_Connection, noConnectionText); }

private:
  std::unique_lock<std::mutex> lock_;
  ConfigSnapshot& state_;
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

} // namespace

void AMX_SetLogger(mlog::module_logger_itf* logger) {
  Call call("AMX_SetLogger");
  call.state().logger = logger;
  call.Succeed();
}

void AMX_ClearServerAddressList() {
  Call call("AMX_ClearServerAddressList");
  call.state().servers.clear();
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
  call.state().servers.push_back({host, port, secure});
  call.Succeed(L"Called host<" + UTF82Wide(host) + L"> port<" + std::to_wstring(port) +
               L"> secure<" + (secure ? L"true" : L"false") + L"> ");
}

void AMX_SetLanguage(AMX_LanguageID language) {
  Call call("AMX_SetLanguage");
  call.state().language = language;
  call.Succeed(L"Called language<" + std::to_wstring(language) + L"> ");
}

bool AMX_SetAccountID(const char* accountID) {
  Call call("AMX_SetAccountID");
  if (!accountID)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid account ID: no value");
  if (HasControl(accountID))
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid account ID: it contains control characters");
  call.state().accountID = accountID;
  return call.Succeed(L"Called accountID<" + UTF82Wide(accountID) + L"> ");
}

bool AMX_SetEmailAddress(const char* email) {
  Call call("AMX_SetEmailAddress");
  if (!email)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid e-mail address: no value");
  if (!IsEmailAddress(email))
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid e-mail address: it must have the form name@domain");
  call.state().email = email;
  return call.Succeed(L"Called email<" + UTF82Wide(email) + L"> ");
}

bool AMX_SetInstallationCode(const char* installCode) {
  Call call("AMX_SetInstallationCode");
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
  if (!number || !callingCode)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid mobile number: no value");
  if (!OnlyOf(number, "0123456789+ "))
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid mobile number: only digits, '+' and spaces are allowed");
  if (!OnlyOf(callingCode, "0123456789") || std::strlen(callingCode) > 9)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid calling code: it must be a decimal number");
  call.state().mobileNumber = number;
  call.state().callingCode = callingCode;
  return call.Succeed(L"Called number<" + UTF82Wide(number) + L"> callingCode<" +
                      UTF82Wide(callingCode) + L"> ");
}

void AMX_SetTimeouts(uint32_t connectMs, uint32_t totalMs) {
  Call call("AMX_SetTimeouts");
  call.state().connectTimeoutMs = connectMs;
  call.state().totalTimeoutMs = totalMs;
  call.Succeed(L"Called connectMs<" + std::to_wstring(connectMs) + L"> totalMs<" +
               std::to_wstring(totalMs) + L"> ");
}

// An empty host drops a proxy set earlier: the settings' direct connection
// has to be able to undo a manual proxy within the same run.
void AMX_SetProxyDetails(const char* host, int port, const char* user, const char* password) {
  Call call("AMX_SetProxyDetails");
  if (!host || !user || !password)
    return (void)call.Fail(AMX_ERR_InvalidArgument, "Invalid proxy details: no value");
  ConfigSnapshot& state = call.state();
  if (!*host) {
    state.proxySet = false;
    state.proxyHost.clear();
    state.proxyPort = 0;
    state.proxyUser.clear();
    state.proxyPassword.clear();
    return (void)call.Succeed(L"Called: direct connection");
  }
  if (HasControl(host) || std::strchr(host, ' '))
    return (void)call.Fail(AMX_ERR_InvalidArgument,
                           "Invalid proxy details: the host name is malformed");
  if (!IsPort(port))
    return (void)call.Fail(AMX_ERR_InvalidArgument,
                           "Invalid proxy details: the port is not between 1 and 65535");
  if (HasControl(user) || HasControl(password))
    return (void)call.Fail(
        AMX_ERR_InvalidArgument,
        "Invalid proxy details: the user or password contains control characters");
  state.proxySet = true;
  state.proxyHost = host;
  state.proxyPort = port;
  state.proxyUser = user;
  state.proxyPassword = password;
  call.Succeed(L"Called host<" + UTF82Wide(host) + L"> port<" + std::to_wstring(port) + L"> user<" +
               UTF82Wide(user) + L"> password<" GW_MASK L"> ");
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

bool AMX_CreateAccount(int) {
  Call call("AMX_CreateAccount");
  return call.NoConnection();
}

bool AMX_ConfirmAccount() {
  Call call("AMX_ConfirmAccount");
  return call.NoConnection();
}

bool AMX_VerifyAccount(AccountStatusRecord*) {
  Call call("AMX_VerifyAccount");
  return call.NoConnection();
}

int AMX_GetCountryCodes(const AMX_CountryCode** first) {
  Call call("AMX_GetCountryCodes");
  if (!first) {
    call.Fail(AMX_ERR_InvalidArgument, "Invalid argument: no place for the country list");
    return 0;
  }
  *first = nullptr;
  call.NoConnection();
  return 0;
}

bool AMX_GetSMSInformation(const char* text, int* smsCount, int* charCount, bool* reserved,
                           bool* willBeTruncated, int, int) {
  Call call("AMX_GetSMSInformation");
  ZeroOut(smsCount);
  ZeroOut(charCount);
  ZeroOut(reserved);
  ZeroOut(willBeTruncated);
  if (!text || !smsCount || !charCount || !willBeTruncated)
    return call.Fail(AMX_ERR_InvalidArgument,
                     "Invalid argument: no text or no place for the counts");
  return call.NoConnection();
}

bool AMX_BeginTransaction(int) {
  Call call("AMX_BeginTransaction");
  return call.NoConnection();
}

bool AMX_SendSMS(const char*, const char*, bool, bool, const char*, const char*, const char*) {
  Call call("AMX_SendSMS");
  return call.NoConnection();
}

bool AMX_EndTransaction() {
  Call call("AMX_EndTransaction");
  return call.NoConnection();
}

void AMX_CancelTransaction() {
  // No transaction can be open in this build; cancelling is always safe.
  Call call("AMX_CancelTransaction");
  call.Succeed();
}

bool AMX_GetData(const char** data) {
  Call call("AMX_GetData");
  if (!data)
    return call.Fail(AMX_ERR_InvalidArgument, "Invalid argument: no place for the request text");
  *data = nullptr;
  return call.NoConnection();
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
  return State();
}

void SetLastError(int code, const std::string& text) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().lastErrorCode = code;
  State().lastErrorText = text;
}

void ResetConfig() {
  std::lock_guard<std::mutex> lock(StateMutex());
  State() = ConfigSnapshot();
}

} // namespace AMX_Internal
