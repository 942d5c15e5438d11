// Handing messages on to Kannel: the request to smsbox's sendsms interface
// (libcurl), the delivery report URL that comes back to the service, and
// what Kannel's answer means for the message.
//
//   UrlEncode("+49 €")                            => "%2B49%20%E2%82%AC"
//   ReportUrl("http://127.0.0.1:8088", 12, "ab") =>
//       "http://127.0.0.1:8088/kannel/dlr?id=12&token=ab&type=%d&text=%A"
//   SendSmsUrl({url "http://k:13013/cgi-bin/sendsms", user "u", password "p"},
//              {from "+614", to "+4915", text "Hi", gsm, report "R"}) =>
//       "http://k:13013/cgi-bin/sendsms?username=u&password=p&from=%2B614"
//       "&to=%2B4915&text=Hi&charset=UTF-8&coding=0&dlr-mask=31&dlr-url=R"
//
// The free functions are pure. A CKannelClient keeps one connection open
// and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace gatewayd {

struct KannelConfig {
  std::string url; // smsbox's sendsms URL
  std::string user;
  std::string password;
  std::string sender;     // "from" of a message whose account has no number of its own
  std::string reportBase; // where Kannel reaches the service, "http://127.0.0.1:8088"
  // Seconds a message whose request got no clear answer waits before it is
  // tried again: time for a delivery report to show that Kannel had it.
  int64_t uncertainWait = 120;
};

struct KannelSms {
  std::string from;
  std::string to;
  std::string text; // UTF-8
  bool gsm = true;  // false: UCS-2
  std::string reportUrl;
};

// Delivered, failed, buffered, accepted and rejected by the SMSC.
constexpr int kReportMask = 1 | 2 | 4 | 8 | 16;
constexpr const char* kReportPath = "/kannel/dlr";

std::string UrlEncode(const std::string& text);
std::string ReportUrl(const std::string& base, int64_t messageId, const std::string& token);
std::string SendSmsUrl(const KannelConfig& config, const KannelSms& sms);
// 128 random bits as hex.
std::string NewReportToken();

// What a Kannel report type (the %d of the report URL) says, e.g.
// 1 => {"delivered", final}, 8 => {"accepted by SMSC", not final}.
struct ReportMeaning {
  std::string text; // empty: not a report type
  bool final = false;
  bool failure = false;
};
ReportMeaning MeaningOfReport(const std::string& type);

enum class KannelAnswer {
  Accepted, // 202: Kannel has it
  Refused,  // Kannel will never take it (a 4xx about the message)
  NotTaken, // not taken now (down, busy, wrong credentials): try again later
  Uncertain // the request may have arrived: no answer was read
};

struct KannelResult {
  KannelAnswer answer = KannelAnswer::NotTaken;
  std::string detail; // Kannel's answer or the connection error, for the log
};

// How an HTTP status of sendsms, with Kannel's answer, is read.
KannelAnswer AnswerOfStatus(long httpStatus, const std::string& body = {});

// The password is the file's first line; throws std::runtime_error with
// a message naming the file when it cannot be read or is empty.
std::string ReadPasswordFile(const std::string& path);

class CKannelClient {
public:
  explicit CKannelClient(KannelConfig config);
  ~CKannelClient();
  CKannelClient(const CKannelClient&) = delete;
  CKannelClient& operator=(const CKannelClient&) = delete;

  KannelResult Send(const KannelSms& sms);
  const KannelConfig& Config() const { return config_; }
  void SetReportBase(std::string base) { config_.reportBase = std::move(base); }

private:
  KannelConfig config_;
  struct Curl;
  std::unique_ptr<Curl> curl_;
};

} // namespace gatewayd
