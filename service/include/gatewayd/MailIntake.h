// The mail intake: request documents that arrive by mail in a Maildir that
// a mail server writes (subjects "FSM:", "CA1:", "CA2:"), handled by the
// very code that handles the HTTP request of the same operation, and
// answered by mail with the reply document, to the account's registered
// address only. A request is acted on only when it comes from that address
// (and, where the receiving server records it, SPF or DKIM passed for it)
// and only once per Message-ID (without one: per sender, subject and
// body); other mails are set aside unanswered.
//
// Each mail of new/ is claimed by moving it to cur/ (flags ":2,"), handled,
// then marked handled (":2,S"), so no mail is handled twice, across
// restarts too. A mail that cannot be read, has an unknown subject, no
// sender, or was sent by a machine (Auto-Submitted) is set aside into the
// Maildir++ folder ".Rejected" (its new/, for a person to look at) and
// logged with its file name and the reason, never with its body. A mail
// found claimed but not marked at start-up was being handled when the
// service stopped: it is set aside too rather than handled again.
//
//   CMailIntake intake(dir, service, mailer, log);
//   intake.Open();   // creates the folders, sets aside half-handled mails
//   intake.Start();  // polls new/ four times a second until Stop
//
// Poll runs on the caller's thread; Start runs it on a thread of its own.
#pragma once

#include "gatewayd/CodeMailer.h"
#include "gatewayd/GatewayService.h"
#include "gatewayd/IntakeMail.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace gatewayd {

class CMailIntake {
public:
  using LogLine = std::function<void(const std::string&)>;

  CMailIntake(std::string maildir, CGatewayService& service, CCodeMailer& replies, LogLine log);
  ~CMailIntake();
  CMailIntake(const CMailIntake&) = delete;
  CMailIntake& operator=(const CMailIntake&) = delete;

  // Throws std::filesystem::filesystem_error when the folders cannot be made.
  void Open();
  // Acts only on mails whose Authentication-Results field of this server
  // says SPF or DKIM passed for the sender; empty: on those that carry no
  // such field, or one that says so.
  void SetAuthservId(std::string authservId);
  // Handles the mails now in new/, oldest first; returns how many.
  int Poll();
  void Start();
  void Stop();

private:
  void Handle(const std::filesystem::path& claimed, const std::string& name);
  void Answer(const std::string& name, const IntakeMail& mail, const ServiceReply& reply);
  const char* Unauthenticated(const IntakeMail& mail) const;
  void SetAside(const std::filesystem::path& file, const std::string& name,
                const std::string& reason);
  void Log(const std::string& name, const std::string& what);

  std::filesystem::path dir_;
  CGatewayService& service_;
  CCodeMailer& replies_;
  LogLine log_;
  std::string authservId_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  std::string lastPollError_;
};

} // namespace gatewayd
