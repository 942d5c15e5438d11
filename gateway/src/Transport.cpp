#include "Transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace AMX_Gateway {

namespace {

using Clock = std::chrono::steady_clock;

// A reply larger than this is not one of ours.
const size_t maxReplyBytes = 4 * 1024 * 1024;

enum class Attempt {
  Answered,
  Unreachable, // try the next server; nobody saw the request
  Sick,        // try the next server; the server was reached
  TimedOut,    // stop: code 5
  Broken,      // stop: code 6
};

struct Exchange {
  bool connected = false;
  bool gotBytes = false;
  bool tooLarge = false;
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  exchange.gotBytes = true;
  if (exchange.body.size() + size * count > maxReplyBytes) {
    exchange.tooLarge = true;
    return 0;
  }
  exchange.body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->gotBytes = true;
  return size * count;
}

// Called once the connection (TLS included) is up or re-used, before the
// request goes out: from here on the server may have seen the request.
int OnConnected(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

std::string HostPort(const ServerAddress& server) {
  const bool ipv6 = server.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

std::string Url(const ServerAddress& server, const std::string& op) {
  return std::string(server.secure ? "https://" : "http://") + HostPort(server) + "/api/v1/" + op;
}

const char* FirstSetEnvironment(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value)
      return value;
  }
  return nullptr;
}

// libcurl takes its CA bundle from its build settings only; these are the
// variables OpenSSL and the curl tool honour, so a private CA works the
// same way for the library as for every other client on the machine.
void SetTrust(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = FirstSetEnvironment({"CURL_CA_BUNDLE", "SSL_CERT_FILE"}))
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (const char* dir = FirstSetEnvironment({"SSL_CERT_DIR"}))
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
}

void SetProxy(CURL* curl, const TransportSettings& settings) {
  switch (settings.proxyMode) {
  case ProxyMode::None:
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // also ignores http_proxy & co.
    return;
  case ProxyMode::System: return; // libcurl reads the proxy environment itself
  case ProxyMode::Manual: break;
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, settings.proxyHost.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(settings.proxyPort));
  curl_easy_setopt(curl, CURLOPT_NOPROXY, ""); // a proxy set by hand applies to every server
  if (!settings.proxyUser.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, settings.proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, settings.proxyPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
}

long Milliseconds(Clock::duration duration) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// A 5xx that carries the service's own document is its answer (say, the
// service is closed): handing it over would only hide what it said.
Attempt Classify(CURLcode result, const Exchange& exchange, long status,
                 bool (*isServiceReply)(const std::string&)) {
  if (result == CURLE_OK)
    return status >= 500 && !isServiceReply(exchange.body) ? Attempt::Sick : Attempt::Answered;
  if (!exchange.connected)
    return Attempt::Unreachable;
  if (result == CURLE_OPERATION_TIMEDOUT)
    return Attempt::TimedOut;
  const bool closed =
      result == CURLE_GOT_NOTHING || result == CURLE_RECV_ERROR || result == CURLE_SEND_ERROR;
  return closed && !exchange.gotBytes ? Attempt::Sick : Attempt::Broken;
}

std::string Reason(CURLcode result, const Exchange& exchange, long status) {
  if (result == CURLE_OK)
    return "HTTP status " + std::to_string(status);
  if (exchange.tooLarge)
    return "the reply is larger than " + std::to_string(maxReplyBytes) + " bytes";
  const std::string detail = exchange.error[0] ? exchange.error : curl_easy_strerror(result);
  // A status before the failure tells most (407: the proxy wants other credentials).
  return status > 0 ? "HTTP status " + std::to_string(status) + ", " + detail : detail;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : "; ") + part;
  return text;
}

// Why a request cannot even start; false with out filled in.
bool CanStart(CURL* curl, const TransportSettings& settings, PostResult& out) {
  if (!curl) {
    out.errorCode = AMX_ERR_Internal;
    out.errorText = "The network library could not be started";
    return false;
  }
  if (settings.servers.empty()) {
    out.errorCode = AMX_ERR_Connection;
    out.errorText = "No server address of the SMS service is set";
    return false;
  }
  return true;
}

// The total time limit of one request, hand-overs included; 0 ms: none.
struct Deadline {
  explicit Deadline(uint32_t totalMs)
      : limited(totalMs > 0), at(Clock::now() + std::chrono::milliseconds(totalMs)) {}
  // What is left of it; 0 when there is no limit.
  long RemainingMs() const { return limited ? Milliseconds(at - Clock::now()) : 0; }

  const bool limited;
  const Clock::time_point at;
};

// The headers of every request of one Post.
struct RequestHeaders {
  RequestHeaders() {
    list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Accept: application/json");
    list = curl_slist_append(list, "Expect:"); // no 100-continue round trip for big batches
  }
  ~RequestHeaders() { curl_slist_free_all(list); }
  RequestHeaders(const RequestHeaders&) = delete;
  RequestHeaders& operator=(const RequestHeaders&) = delete;

  curl_slist* list = nullptr;
};

// The request to one server, its reply collected into exchange.
void SetRequest(CURL* curl, const std::string& url, curl_slist* headers, const std::string& body,
                Exchange& exchange) {
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Sendora-gateway/1");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.error);
}

// The connect limit of the settings within what is left of the deadline.
void SetTimeLimits(CURL* curl, const TransportSettings& settings, const Deadline& deadline,
                   long remaining) {
  const long connectMs = settings.connectTimeoutMs > 0 ? settings.connectTimeoutMs : remaining;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   deadline.limited ? std::min(connectMs, remaining) : connectMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, remaining);
}

// Puts what one server's attempt came to into out; true when the request
// ends with it, false when the next server is to be tried (the attempt's
// note is then the last of out.notes).
bool Conclude(Attempt attempt, const std::string& name, const std::string& op, long status,
              const std::string& reason, Exchange& exchange, PostResult& out) {
  if (attempt == Attempt::Answered) {
    out.httpStatus = status;
    out.body = std::move(exchange.body);
    out.server = name;
    out.notes.push_back(name + " answered " + op + " with HTTP status " + std::to_string(status));
    return true;
  }
  out.notes.push_back(name + ": " + reason);
  if (attempt == Attempt::TimedOut) {
    out.errorCode = AMX_ERR_Timeout;
    out.errorText = "The SMS service did not answer in time (" + name + ": " + reason + ")";
    return true;
  }
  if (attempt == Attempt::Broken) {
    out.errorCode = AMX_ERR_Communication;
    out.errorText = "The reply of the SMS service could not be read (" + name + ": " + reason + ")";
    return true;
  }
  return false;
}

void NoServerLeft(bool reachedAny, const std::vector<std::string>& failures, PostResult& out) {
  out.errorCode = reachedAny ? AMX_ERR_Communication : AMX_ERR_Connection;
  out.errorText = (reachedAny ? "No server of the SMS service answered properly ("
                              : "No server of the SMS service could be reached (") +
                  Joined(failures) + ")";
}

} // namespace

Transport::Transport() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

Transport::~Transport() {
  if (curl_)
    curl_easy_cleanup(curl_);
}

void Transport::Reset() {
  if (curl_)
    curl_easy_cleanup(curl_);
  curl_ = curl_easy_init();
}

PostResult Transport::Post(const TransportSettings& settings, const std::string& op,
                           const std::string& body,
                           bool (*isServiceReply)(const std::string& body)) {
  PostResult out;
  if (!CanStart(curl_, settings, out))
    return out;
  const Deadline deadline(settings.totalTimeoutMs);
  const RequestHeaders headers;
  std::vector<std::string> failures;
  bool reachedAny = false;
  bool triedTls = false;
  for (const ServerAddress& server : settings.servers) {
    const std::string name = HostPort(server);
    // A TLS server that failed may be one that somebody blocks so that the
    // request, installation code and all, takes the clear road instead.
    if (triedTls && !server.secure) {
      failures.push_back(name + ": not tried, a request never goes unencrypted after an "
                                "encrypted server failed");
      continue;
    }
    triedTls = triedTls || server.secure;
    const long remaining = deadline.RemainingMs();
    if (deadline.limited && remaining <= 0) {
      failures.push_back(name + ": not tried, the time limit was reached");
      break;
    }
    Exchange exchange;
    SetRequest(curl_, Url(server, op), headers.list, body, exchange);
    SetTimeLimits(curl_, settings, deadline, remaining);
    SetTrust(curl_);
    SetProxy(curl_, settings);
    const CURLcode result = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    const Attempt attempt = Classify(result, exchange, status, isServiceReply);
    if (Conclude(attempt, name, op, status, Reason(result, exchange, status), exchange, out))
      break;
    reachedAny = reachedAny || attempt == Attempt::Sick;
    failures.push_back(out.notes.back());
  }
  curl_easy_reset(curl_); // drops the pointers into this call's locals
  if (out.errorCode == AMX_ERR_None && out.server.empty())
    NoServerLeft(reachedAny, failures, out);
  return out;
}

} // namespace AMX_Gateway
