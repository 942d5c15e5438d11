/*
 * Keeps installation-code mails in the gateway store with each code sealed under the service key,
 * and sends them from one worker thread. Each pass reads up to 50 due mails under the shared store
 * mutex, then sends them one by one. A sent mail is dropped from the store, a failed one is
 * postponed with a growing pause, and a mail whose code is too old or will not open is dropped
 * unsent. Wake triggers a pass at once, and Stop or StopWithin end the thread.
 */
#include "gatewayd/MailQueue.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace gatewayd {
namespace {

constexpr int kChunk = 50;
constexpr int64_t kLongestPause = 600;

int64_t PauseAfter(int64_t tries) {
  // The pause is 2^tries seconds, capped at 600: 0 tries gives 1 s, 5 gives 32 s, 9 gives 512 s,
  // and 10 or more gives 600 s. The first test also keeps a large tries from reaching the shift.
  return tries >= 10 ? kLongestPause : std::min<int64_t>(int64_t{1} << tries, kLongestPause);
}

} // namespace

CMailQueue::CMailQueue(CGatewayStore& store, std::mutex& storeMutex, CCodeMailer& mailer,
                       const ServiceKey& key, std::function<int64_t()> now, int64_t maxAge)
    : store_(store), storeMutex_(storeMutex), mailer_(mailer), key_(key), now_(std::move(now)),
      maxAge_(maxAge) {}

CMailQueue::~CMailQueue() {
  Stop();
}

void CMailQueue::Add(const CodeMail& mail) {
  // The code is sealed before it is stored; the mail starts with id 0 and 0 tries.
  store_.QueueMail({0, mail.accountId, mail.email, Seal(key_, mail.code), mail.time, 0});
}

void CMailQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void CMailQueue::Start() {
  if (thread_.joinable())
    return;
  stopping_ = false;
  ended_ = false;
  thread_ = std::thread([this] {
    Loop();
    std::lock_guard<std::mutex> lock(wakeMutex_);
    // ended_ is set under wakeMutex_ so that StopWithin can wait for the thread's end with a
    // timeout.
    ended_ = true;
    wake_.notify_all();
  });
}

void CMailQueue::Stop() {
  stopping_ = true;
  Wake();
  if (thread_.joinable())
    thread_.join();
}

// Returns false when the thread has not ended within grace; the thread is then left joinable for a
// later Stop.
bool CMailQueue::StopWithin(std::chrono::milliseconds grace) {
  stopping_ = true;
  Wake();
  if (!thread_.joinable())
    return true;
  {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    if (!wake_.wait_for(lock, grace, [this] { return ended_; }))
      return false;
  }
  thread_.join();
  return true;
}

// Looks once a second for mails whose pause has ended, at once when woken.
void CMailQueue::Loop() {
  while (!stopping_) {
    try {
      SendDue();
    } catch (const std::exception& e) {
      std::cerr << "sendora-gatewayd: mail queue: " << e.what() << std::endl;
    }
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::seconds(1), [this] { return woken_ || stopping_.load(); });
    // A Wake during SendDue leaves woken_ set, so the next wait returns at once before it is reset
    // here.
    woken_ = false;
  }
}

void CMailQueue::SendDue() {
  std::vector<QueuedMail> due;
  {
    std::lock_guard<std::mutex> lock(storeMutex_);
    // The store mutex is held only while the batch is read, not while mailing.
    due = store_.DueMails(now_(), kChunk);
  }
  for (const QueuedMail& mail : due) {
    if (stopping_)
      return;
    SendOne(mail);
  }
}

void CMailQueue::SendOne(const QueuedMail& mail) {
  const int64_t now = now_();
  const std::optional<std::string> code = Open(key_, mail.sealedCode);
  // A code that cannot be opened, or a mail queued longer ago than maxAge_ seconds, is dropped
  // without sending.
  if (!code || now - mail.queuedAt > maxAge_) {
    std::cerr << "sendora-gatewayd: code mail #" << mail.id
              << " dropped: " << (code ? "its code has expired" : "sealed with another key")
              << std::endl;
    std::lock_guard<std::mutex> lock(storeMutex_);
    store_.DropMail(mail.id);
    return;
  }
  try {
    mailer_.SendCode({mail.accountId, mail.email, *code, mail.queuedAt});
  } catch (const std::exception& e) {
    const int64_t pause = PauseAfter(mail.tries);
    std::cerr << "sendora-gatewayd: cannot mail the installation code (" << e.what()
              << "); tried again in " << pause << " s" << std::endl;
    std::lock_guard<std::mutex> lock(storeMutex_);
    store_.PostponeMail(mail.id, now_() + pause);
    return;
  }
  std::lock_guard<std::mutex> lock(storeMutex_);
  store_.DropMail(mail.id);
}

} // namespace gatewayd
