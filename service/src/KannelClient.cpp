/*
 * Builds Kannel sendsms requests and sends them one at a time over a single libcurl handle that
 * every Send reuses. The request is a GET URL carrying the URL-encoded credentials, the sender,
 * recipient and text, plus a delivery-report callback URL that holds a random token. Send sorts
 * the outcome into a KannelAnswer. A failed connect or name lookup gives NotTaken, any other
 * transport failure gives Uncertain, and an HTTP status goes through AnswerOfStatus.
 * MeaningOfReport later reads the report type that Kannel puts into the callback's %d.
 */
#include "gatewayd/KannelClient.h"

#include "text/Hex.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

namespace gatewayd {
namespace {

// libcurl write callback that appends each chunk to the std::string given as WRITEDATA. Returning
// the full byte count tells libcurl the chunk was taken; any other count would abort the transfer.
size_t KeepBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Kannel's answers are one short line ("0: Accepted for delivery"); a
// longer body is cut for the log.
std::string Shortened(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text.size() > 200 ? text.substr(0, 200) + "..." : text;
}

} // namespace

std::string UrlEncode(const std::string& text) {
  if (text.empty())
    return text; // a length of 0 would make libcurl measure the text itself
  // The unique_ptr hands the escaped copy to curl_free even if building the std::string from it
  // throws.
  const std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  if (!escaped)
    throw std::bad_alloc();
  return escaped.get();
}

std::string ReportUrl(const std::string& base, int64_t messageId, const std::string& token) {
  std::string url = base;
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  // %d and %A are filled in by Kannel: the report type and its text.
  return url + kReportPath + "?id=" + std::to_string(messageId) + "&token=" + token +
         "&type=%d&text=%A";
}

std::string SendSmsUrl(const KannelConfig& config, const KannelSms& sms) {
  // The parameters start with "?" or with "&", depending on whether the configured URL already has
  // a query. The whole report URL is encoded as one value, so its own "?", "&" and "%" stay inside
  // dlr-url.
  return config.url + (config.url.find('?') == std::string::npos ? "?" : "&") +
         "username=" + UrlEncode(config.user) + "&password=" + UrlEncode(config.password) +
         "&from=" + UrlEncode(sms.from) + "&to=" + UrlEncode(sms.to) +
         "&text=" + UrlEncode(sms.text) + "&charset=UTF-8&coding=" + (sms.gsm ? "0" : "2") +
         "&dlr-mask=" + std::to_string(kReportMask) + "&dlr-url=" + UrlEncode(sms.reportUrl);
}

std::string NewReportToken() {
  // 16 random bytes become 32 hex characters. RAND_bytes returns 1 only when it could fill the
  // buffer.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random numbers for a report token");
  return Text::HexOf(bytes, sizeof bytes);
}

// The first flag is set for types 1, 2 and 16, the second only for 2 and 16. Types 4 and 8 set
// neither, and an unlisted type such as "3" gets a default ReportMeaning.
ReportMeaning MeaningOfReport(const std::string& type) {
  if (type == "1")
    return {"delivered", true, false};
  if (type == "2")
    return {"failed", true, true};
  if (type == "4")
    return {"buffered", false, false};
  if (type == "8")
    return {"accepted by SMSC", false, false};
  if (type == "16")
    return {"rejected by SMSC", true, true};
  return {};
}

KannelAnswer AnswerOfStatus(long status, const std::string& body) {
  if (status == 202)
    return KannelAnswer::Accepted;
  // Some other success: whether Kannel queued the message is not known.
  if (status >= 200 && status < 300)
    return KannelAnswer::Uncertain;
  // Wrong credentials or a user not allowed to send are the operator's to
  // fix; the messages wait for that.
  // Kannel answers 403 also for a number no SMSC connection takes, and
  // says so; waiting would hold up every message behind it.
  if (status == 403 && body.find("Do not try again") != std::string::npos)
    return KannelAnswer::Refused;
  // These statuses are retried later, so they must be checked after the "Do not try again" 403 and
  // before the general 4xx rule. For example, 400 is Refused, 429 is NotTaken, 503 is NotTaken and
  // 204 is Uncertain.
  if (status == 401 || status == 403 || status == 408 || status == 429)
    return KannelAnswer::NotTaken;
  if (status >= 400 && status < 500)
    return KannelAnswer::Refused;
  return KannelAnswer::NotTaken;
}

// Only the first line counts. Binary mode keeps a CRLF file's "\r", so it is removed by hand. A
// missing file, an empty file or an empty first line each throw.
std::string ReadPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line))
    throw std::runtime_error("cannot read the password file " + path);
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  if (line.empty())
    throw std::runtime_error("the password file " + path + " is empty");
  return line;
}

struct CKannelClient::Curl {
  CURL* handle = nullptr;
};

CKannelClient::CKannelClient(KannelConfig config)
    : config_(std::move(config)), curl_(std::make_unique<Curl>()) {
  // curl_global_init has to run before curl_easy_init creates the handle.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  curl_->handle = curl_easy_init();
  if (!curl_->handle)
    throw std::runtime_error("cannot start libcurl");
}

CKannelClient::~CKannelClient() {
  curl_easy_cleanup(curl_->handle);
}

// Each call sets every option again on the shared handle. CURLOPT_NOSIGNAL stops libcurl from
// using signals for its timeouts. NOPROXY "*" bypasses any proxy named in the environment. The
// connect timeout is 5 s and the whole request 30 s.
KannelResult CKannelClient::Send(const KannelSms& sms) {
  CURL* c = curl_->handle;
  const std::string url = SendSmsUrl(config_, sms);
  std::string body;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  // The error buffer is a local array, so the handle must not keep pointing at it after this call
  // returns.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  // A failed connect or lookup means the request never reached Kannel, so it can wait and be
  // retried. Other errors, such as a timeout after sending, may have reached Kannel, so they are
  // Uncertain.
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
      rc == CURLE_COULDNT_RESOLVE_PROXY)
    return {KannelAnswer::NotTaken, *error ? error : curl_easy_strerror(rc)};
  if (rc != CURLE_OK)
    return {KannelAnswer::Uncertain, *error ? error : curl_easy_strerror(rc)};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The detail reads like "HTTP 202 0: Accepted for delivery".
  return {AnswerOfStatus(status, body), "HTTP " + std::to_string(status) + " " + Shortened(body)};
}

} // namespace gatewayd
