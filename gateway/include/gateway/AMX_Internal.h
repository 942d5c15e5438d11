// A read-only view of the gateway library's configuration, for tests and
// diagnostics inside this program. The program itself talks to the library
// through AMX_API.h only.
//
// The snapshot holds the credentials (installation code, proxy password)
// because tests must see what reached the library; never log or show it.
// Thread-safe: the snapshot is copied under the library's lock.
#pragma once

#include "gateway/AMX_API.h"
#include "gateway/GatewayProtocol.h"
#include "gateway/TransportSettings.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace AMX_Internal {

using ServerAddress = AMX_Gateway::ServerAddress;

// The library's live state: one record for the whole process, behind the
// library's lock. Snapshots are copies of it.
struct LibraryState {
  mlog::module_logger_itf* logger = nullptr;
  AMX_LanguageID language = 1;
  std::string accountID;
  std::string email;
  std::string installCode;
  std::string mobileNumber;
  std::string callingCode;
  // Servers, time limits and proxy, handed to the transport as they are.
  AMX_Gateway::TransportSettings transport;
  // Why the last proxy details were refused; while set, nothing is posted.
  std::string proxyRefusal;
  // "key:name" => value
  std::map<std::string, std::string> additionalData;
  bool communicationsEnabled = true;
  // In a snapshot: the calling thread's last error (the live record keeps
  // none: each thread has its own).
  int lastErrorCode = AMX_ERR_None;
  std::string lastErrorText;
  // The last request document built (posted, or prepared for AMX_GetData
  // with communications off); "" when the last request op built none.
  std::string preparedRequest;
  // Messages collected since AMX_BeginTransaction, in order.
  bool transactionOpen = false;
  std::vector<AMX_Gateway::OutgoingMessage> transaction;
  // Sends whose outcome the program did not learn (a failure), kept so
  // that the same batches sent again carry the same message keys and are
  // not delivered twice; and the batches of the send going on now.
  std::vector<AMX_Gateway::SubmittedBatch> retryable;
  std::vector<AMX_Gateway::SubmittedBatch> currentRun;
  int64_t lastSubmitMs = 0;
  // What became of each message of the last send call (AMX_GetSendResults).
  std::vector<int32_t> sendResults;
  // The keys of those messages, in the same order (AMX_GetSendKeys).
  std::vector<std::string> sendKeys;
};

// What tests and diagnostics read: a copy of the state.
using ConfigSnapshot = LibraryState;

ConfigSnapshot GetConfigSnapshot();

// Told the name of each AMX_* operation as it starts ("AMX_SetLanguage"),
// on the caller's thread under the library's lock, so it must not call the
// library; the error readers and AMX_GetSendResults are not told. The
// library keeps no record of its calls itself: this is how tests see the
// order in which the program configured it. nullptr: nobody is told (the
// default); ResetConfig leaves the observer as it is.
using CallObserver = void (*)(const char* operation);
void SetCallObserver(CallObserver observer);

// Sets the last error as a failed call would. Tests only.
void SetLastError(int code, const std::string& text);

// Back to the state of a freshly loaded library (no logger, no servers,
// no account, communications on, no error). Tests only.
void ResetConfig();

} // namespace AMX_Internal
