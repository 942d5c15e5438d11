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

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace AMX_Internal {

struct ServerAddress {
  std::string host;
  int port = 0;
  bool secure = false;

  bool operator==(const ServerAddress& other) const {
    return host == other.host && port == other.port && secure == other.secure;
  }
};

struct ConfigSnapshot {
  mlog::module_logger_itf* logger = nullptr;
  std::vector<ServerAddress> servers;
  AMX_LanguageID language = 1;
  std::string accountID;
  std::string email;
  std::string installCode;
  std::string mobileNumber;
  std::string callingCode;
  uint32_t connectTimeoutMs = 5000;
  uint32_t totalTimeoutMs = 30000;
  // proxySet false: direct connection. proxyHost "IE": the system proxy.
  bool proxySet = false;
  std::string proxyHost;
  int proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;
  // Why the last proxy details were refused; while set, nothing is posted.
  std::string proxyRefusal;
  // "key:name" => value
  std::map<std::string, std::string> additionalData;
  bool communicationsEnabled = true;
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
  // Names of the AMX_* operations called since the last reset, oldest
  // first; only the most recent maxJournal are kept.
  std::vector<std::string> calls;
};

const size_t maxJournal = 256;

ConfigSnapshot GetConfigSnapshot();

// Sets the last error as a failed call would. Tests only.
void SetLastError(int code, const std::string& text);

// Back to the state of a freshly loaded library (no logger, no servers,
// no account, communications on, no error). Tests only.
void ResetConfig();

} // namespace AMX_Internal
