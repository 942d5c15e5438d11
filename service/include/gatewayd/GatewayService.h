// The gateway service proper: accounts, credit, sending, scheduled
// delivery and the outbox, behind one entry point that takes a request
// document and gives back the reply document. The HTTP front end and the
// mail intake ("FSM:", "CA1:", "CA2:", with the mail body) both call
// Process. With Kannel configured, accepted messages are handed
// on to Kannel's smsbox when due instead of landing in the outbox at once;
// they enter the outbox when Kannel has taken them, and Kannel's delivery
// reports come back through TakeReport.
//
// Thread-safety: every public operation takes the service's mutex, so
// requests from the HTTP thread pool, the mail intake and the delivery
// thread never interleave inside the database; the request to Kannel and
// the code mails (MailQueue.h) go out without that mutex held. The delivery thread runs between
// StartScheduler and StopScheduler (or destruction).
#pragma once

#include "gatewayd/CodeMailer.h"
#include "gatewayd/GatewayStore.h"
#include "gatewayd/KannelClient.h"
#include "gatewayd/MailQueue.h"
#include "gatewayd/NumberRules.h"
#include "gatewayd/OutboxFile.h"
#include "gatewayd/Request.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace gatewayd {

struct ServiceConfig {
  int64_t startCredit = 10; // given when a new account is confirmed
  int64_t maxParts = 6;
  int64_t dailyLimit = 500;
  // How long an accepted message's key keeps an identical one out: long
  // enough to catch a batch sent again after a failure, short enough that
  // a user may deliberately send the same text to the same person again.
  int64_t duplicateWindow = 900;
  bool closed = false;    // every request is answered with 2062
  int64_t nowOffset = 0;  // seconds added to the system clock
  std::string outboxPath; // outbox.jsonl; empty = database only
  // Hand messages on to Kannel; none: deliver into the outbox.
  std::optional<KannelConfig> kannel;
  // Retention: delivered messages and their outbox rows are kept keepDays,
  // mail files and the Message-IDs (and send keys) of requests by mail
  // keepMailDays. The cleanup runs at start-up and every cleanupInterval
  // seconds.
  int64_t keepDays = 90;
  int64_t keepMailDays = 30;
  int64_t cleanupInterval = 3600;
  // Folders of mail files the cleanup prunes: those whose name ends so.
  struct MailFolder {
    std::string path;
    std::string suffix;
  };
  std::vector<MailFolder> mailFolders;
  // Keys the code hashes and seals queued code mails (ServiceKey.h).
  ServiceKey key;
  // createAccount requests per hour: from one source, naming one e-mail
  // address, and in all.
  int64_t createPerSource = 10;
  int64_t createPerEmail = 3;
  int64_t createTotal = 300;
  // How long a new code may be confirmed; an unconfirmed account is held
  // for its first address that long.
  int64_t codeLifetime = 24 * 3600;
  // Account ID => alphanumeric sender the operator allows it.
  std::map<std::string, std::string> allowedSenders;
};

// Where a request came from: limits per source count by address, and a
// request by mail is acted on only for the account whose address sent it.
struct RequestOrigin {
  std::string address;  // the client's IP address; empty for a mail
  std::string mailFrom; // the sender of a request by mail; empty over HTTP
  std::string mailId{}; // its Message-ID
};

// What the limits count a request under: its IP address (an IPv6 address
// by its /64, which one user holds whole), or for a mail its sender.
//   {"::ffff:10.0.0.1", ""} => "10.0.0.1"   {"", "Eve@X.org"} => "mail:eve@x.org"
std::string SourceOf(const RequestOrigin& origin);

// The answer to a delivery report: the HTTP status and a short body.
struct ReportReply {
  int httpStatus = 200;
  std::string body;
};

struct ServiceReply {
  int httpStatus = 200;
  std::string body;
  // For the request log; never holds the installation code.
  std::string op;
  std::string accountId;
  std::string result; // "ok", "ok accepted=3 refused=1" or the refusal code
  // A request by mail: the registered address the answer goes to; empty
  // when the mail is not answered (result says why).
  std::string answerTo{};
};

class CGatewayService {
public:
  CGatewayService(ServiceConfig config, CGatewayStore& store, CCodeMailer& mailer,
                  CNumberRules numbers);
  ~CGatewayService();
  CGatewayService(const CGatewayService&) = delete;
  CGatewayService& operator=(const CGatewayService&) = delete;

  // POST /api/v1/<pathOp> or a mail of that operation: an unknown
  // operation is 404, a document whose "op" names another operation is
  // refused (2061).
  ServiceReply Process(std::string_view pathOp, std::string_view body, const RequestOrigin& origin);

  // Delivers the held messages whose time has come; returns how many.
  // With Kannel: hands them on instead, until Kannel stops taking them.
  int DeliverDue();
  // Where Kannel sends delivery reports, once the service knows its port.
  void SetReportBase(std::string base);
  // A delivery report from Kannel (the query of the report URL).
  ReportReply TakeReport(const std::string& id, const std::string& token, const std::string& type,
                         const std::string& text);
  void StartScheduler();
  void StopScheduler();
  // StopScheduler at the end of the process: false when a mail server that
  // does not answer still holds a code mail after mailGrace; the process
  // may end anyway, the mail stays queued for the next start.
  bool StopScheduler(std::chrono::milliseconds mailGrace);

  int64_t Now() const;

private:
  struct Outcome;
  struct Batch;
  ServiceReply Dispatch(const Request& req, const RequestOrigin& origin);
  Outcome CreateAccount(const Request& req, const std::string& source);
  Outcome ConfirmAccount(const Request& req, const std::string& source);
  Outcome VerifyAccount(const Request& req, const std::string& source);
  Outcome Send(const Request& req, const std::string& source, bool byMail);
  Outcome MessageStates(const Request& req, const std::string& source);
  Outcome CancelMessages(const Request& req, const std::string& source);
  std::optional<std::string> RefuseMail(const Request& req, const RequestOrigin& origin);
  ServiceReply AnswerMail(ServiceReply reply, const RequestOrigin& origin);
  void CleanUp();
  std::optional<Refusal> CheckAccount(std::optional<AccountRow>& account, const ClientInfo& client,
                                      const std::string& source, int64_t now);
  std::optional<Refusal> CheckCreateLimits(const ClientInfo& client, const std::string& source,
                                           int64_t now);
  void CountCreate(const ClientInfo& client, const std::string& source, int64_t now);
  void OpenAccount(const ClientInfo& client, int64_t now);
  void OfferNewCode(const AccountRow& account, const std::string& mobile, int64_t now);
  bool ApplyPendingCode(AccountRow& account, const std::string& code, int64_t now);
  enum class CodeCheck { Right, Wrong, LockedOut };
  bool MayCheckCode(const std::string& accountId, const std::string& source, int64_t now);
  bool SourceLocked(const std::string& source, int64_t now);
  CodeCheck CheckCode(AccountRow& account, const std::string& code, const std::string& source,
                      int64_t now);
  void RecordWrongCode(const std::string& accountId, const std::string& source, int64_t now);
  void UpgradeCodeHash(AccountRow& account, const std::string& code);
  static Refusal WrongCode(int code, CodeCheck check);
  // The sender Kannel is given for a message of this account.
  std::string SenderOf(const Forward& forward) const;
  nlohmann::json SendOne(const OutgoingSms& sms, Batch& batch);
  // What is delivered of an accepted text: the text, cut when it takes
  // more parts than the service delivers.
  struct Delivery {
    std::string text;
    int64_t parts = 0;
    bool cut = false;
  };
  nlohmann::json Accept(const OutgoingSms& sms, const Delivery& delivery, int64_t due,
                        Batch& batch);
  ServiceReply Refuse(const Refusal& refusal, std::string op = {}, std::string account = {});
  void AppendToOutboxFile(const std::vector<OutboxRow>& rows);
  void SchedulerLoop();
  void StopDelivery();
  int ForwardDue();
  // Records Kannel's answer; false when Kannel took nothing and the queue
  // should wait.
  bool RecordForward(const Forward& forward, const KannelResult& result);
  void WaitBeforeNextTry(const KannelResult& result);

  ServiceConfig config_;
  CGatewayStore& store_;
  CCodeMailer& mailer_;
  CNumberRules numbers_;
  std::unique_ptr<COutboxFile> outboxFile_;

  std::mutex mutex_;
  std::mutex schedulerMutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  std::thread scheduler_;

  std::unique_ptr<CKannelClient> kannel_;
  CMailQueue mailQueue_;
  // Back-off while Kannel takes nothing: doubles from 1 s up to 30 s.
  std::chrono::steady_clock::time_point nextTry_{};
  int64_t backoff_ = 0;
};

// "2026-01-02 10:00:00 127.0.0.1:5050 send account=4711 result=ok accepted=2 refused=1"
std::string RequestLogLine(int64_t time, const std::string& peer, const ServiceReply& reply);

} // namespace gatewayd
