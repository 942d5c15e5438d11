// The queue of code mails: a request puts its mail into the database
// within its own transaction, and a thread of its own hands the mails on
// without the service's lock, so that a slow or silent mail server delays
// only the mails. A mail leaves the queue once the mailer has taken it; a
// failed try is repeated after a growing pause (1 s doubling up to 10
// min), and a mail still queued after a restart goes out then. A code mail
// older than maxAge is dropped: its code has expired.
#pragma once

#include "gatewayd/CodeMailer.h"
#include "gatewayd/GatewayStore.h"
#include "gatewayd/ServiceKey.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace gatewayd {

class CMailQueue {
public:
  // storeMutex guards store; now gives the service's clock.
  CMailQueue(CGatewayStore& store, std::mutex& storeMutex, CCodeMailer& mailer,
             const ServiceKey& key, std::function<int64_t()> now, int64_t maxAge);
  ~CMailQueue();
  CMailQueue(const CMailQueue&) = delete;
  CMailQueue& operator=(const CMailQueue&) = delete;

  // Within the caller's transaction and under storeMutex; Wake after the
  // commit.
  void Add(const CodeMail& mail);
  void Wake();
  void Start();
  void Stop();
  // Stop, waiting at most grace for a mail being handed on; false when a
  // mail server that does not answer still holds the thread (it is left
  // running, the mail stays queued for the next start).
  bool StopWithin(std::chrono::milliseconds grace);

private:
  void Loop();
  void SendDue();
  void SendOne(const QueuedMail& mail);

  CGatewayStore& store_;
  std::mutex& storeMutex_;
  CCodeMailer& mailer_;
  const ServiceKey& key_;
  std::function<int64_t()> now_;
  int64_t maxAge_;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool ended_ = false; // the thread left its loop
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

} // namespace gatewayd
