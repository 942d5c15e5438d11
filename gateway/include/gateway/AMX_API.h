// The gateway client library: every operation the program calls, with its
// arguments in their fixed order. Texts are UTF-8. A bool result is true on
// success; after a failure AMX_GetLastErrorCode / AMX_GetLastErrorText tell
// why. Error codes: 1 invalid argument, 2 and 3 internal, 4 connection,
// 5 time-out, 6 communication, 7 refused by the service (text starts with
// the service's four-digit code), 8 text too long, 9 not offered by the
// service (an older one without message states or cancelling).
//
// The library keeps its configuration in process-wide state guarded by a
// mutex; calls may come from any thread (the program makes them from the
// GUI thread, and asks for message states from a worker thread). The last
// error belongs to the thread that made the call.
#pragma once

#include "gateway/AMX_LanguageID.h"

#include <cstdint>

namespace mlog {
class module_logger_itf;
}

enum AMX_ErrorCode : int32_t {
  AMX_ERR_None = 0,
  AMX_ERR_InvalidArgument = 1,
  AMX_ERR_Internal = 2,
  AMX_ERR_Internal2 = 3,
  AMX_ERR_Connection = 4,
  AMX_ERR_Timeout = 5,
  AMX_ERR_Communication = 6,
  AMX_ERR_Refused = 7,
  AMX_ERR_TooLong = 8,
  AMX_ERR_NotSupported = 9,
};

// Filled by AMX_VerifyAccount; zero it before the call.
struct AccountStatusRecord {
  int32_t reserved1;
  int32_t reserved2;
  char period[100]; // NUL-terminated UTF-8
  uint32_t limit;
  uint32_t remaining;
  uint32_t credit; // noCreditValue: no figure available
};
const uint32_t noCreditValue = 4000000000u;

struct AMX_CountryCode {
  const char* name;   // UTF-8
  int32_t code;       // international calling code
  const char* domain; // ISO 3166 alpha-2, lower case
};

void AMX_SetLogger(mlog::module_logger_itf* logger);
void AMX_ClearServerAddressList();
void AMX_AddServerAddress(const char* host, int port, bool secure);
void AMX_SetLanguage(AMX_LanguageID language);
bool AMX_SetAccountID(const char* accountID);
bool AMX_SetEmailAddress(const char* email);
bool AMX_SetInstallationCode(const char* installCode);
// callingCode: decimal text or "".
bool AMX_SetMobileNumber(const char* number, const char* callingCode);
void AMX_SetTimeouts(uint32_t connectMs, uint32_t totalMs);
// host "IE" means the system proxy settings (the proxy environment here).
void AMX_SetProxyDetails(const char* host, int port, const char* user, const char* password);
// "key:name=value"
bool AMX_SetAdditionalData(const char* data);
bool AMX_EnableCommunications(bool enable);

bool AMX_CreateAccount(int reserved);
bool AMX_ConfirmAccount();
bool AMX_VerifyAccount(AccountStatusRecord* status);
// Returns the number of entries; *first points at the library's own array.
int AMX_GetCountryCodes(const AMX_CountryCode** first);
bool AMX_GetSMSInformation(const char* text, int* smsCount, int* charCount, bool* reserved,
                           bool* willBeTruncated, int reserved2, int reserved3);

bool AMX_BeginTransaction(int reserved);
bool AMX_SendSMS(const char* number, const char* text, bool repliesToEmail, bool deliveryReceipt,
                 const char* recipientName, const char* sendTime, const char* reserved);
bool AMX_EndTransaction();
void AMX_CancelTransaction();
// After AMX_SendSMS outside a transaction or AMX_EndTransaction: what became
// of each of its messages, in the order they were handed over: 0 accepted
// (or prepared for AMX_GetData), else the service's refusal code. Returns
// the number of messages, 0 when the call got no answer for them (nothing
// is known to have been accepted). *codes points at the library's own
// array, valid until the next library call.
//   send to A, B, C; B refused => 3, codes {0, 2040, 0}
int AMX_GetSendResults(const int32_t** codes);
// The message keys of the same messages, in the same order (also for
// those refused, and for those prepared with communications off). Returns
// their number; *keys points at the library's own array of NUL-terminated
// texts, valid until the next library call.
int AMX_GetSendKeys(const char* const** keys);

// What became of a message, as the service last heard (the states of
// docs/gateway-protocol.md, "Message states").
enum AMX_MessageStateCode : int32_t {
  AMX_MS_Unknown = 0,
  AMX_MS_Scheduled = 1,
  AMX_MS_Accepted = 2,
  AMX_MS_Sending = 3,
  AMX_MS_Delivered = 4,
  AMX_MS_Failed = 5,
  AMX_MS_Refused = 6,
  AMX_MS_Expired = 7,
  AMX_MS_Cancelled = 8,
};

struct AMX_MessageState {
  int32_t state;     // AMX_MessageStateCode
  int64_t changedAt; // UTC seconds since the epoch of the last change; 0 none
  int64_t dueAt;     // a scheduled message: when it goes (UTC); 0 otherwise
  char reason[257];  // NUL-terminated UTF-8, cut at a character boundary
};

// Asks the service for the states of count messages by their keys (as
// AMX_GetSendKeys gave them), in requests of up to 500 keys one after
// another (1,200 keys: three requests, each with the time limits of
// AMX_SetTimeouts), and fills states[i] for keys[i]. A key the service
// does not know for this account, or a state this library does not know,
// is AMX_MS_Unknown. Any failed request fails the whole call, and then
// nothing is filled: code 1 for a null keys or states, count < 0, or a key
// empty, longer than 128 bytes or with control characters; code 4 with
// communications off (the states need an answer); code 9 when the service
// does not offer message states (an older one); else as for a send.
// count 0 asks for nothing and succeeds.
bool AMX_GetMessageStates(const char* const* keys, int count, AMX_MessageState* states);

enum AMX_CancelOutcome : int32_t {
  AMX_CO_Cancelled = 0, // withdrawn (or withdrawn before): it will not be delivered
  AMX_CO_TooLate = 1,   // handed on or done already
  AMX_CO_Unknown = 2,   // the service does not know the key for this account
};

// Withdraws scheduled messages not yet handed on, in requests of up to 500
// keys as AMX_GetMessageStates asks, with the same checks and failures;
// outcomes[i] (AMX_CancelOutcome) answers keys[i]. Code 9 when the service
// cannot cancel; then nothing was cancelled. When a later request of the
// call fails, nothing is filled, but the requests before it may have
// cancelled their messages: calling again with the same keys is harmless,
// those answer AMX_CO_Cancelled again.
bool AMX_CancelMessages(const char* const* keys, int count, int32_t* outcomes);

// With communications off: the request document that was prepared instead
// of being sent. The pointer stays valid until the next library call.
bool AMX_GetData(const char** data);

int AMX_GetLastErrorCode();
// Copies the text (NUL-terminated) when buffer is large enough; returns the
// length needed including the NUL, so a null buffer asks for the size.
int AMX_GetLastErrorText(char* buffer, int size);
