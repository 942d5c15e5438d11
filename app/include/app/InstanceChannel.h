// How a second start hands its request to the running instance: a Unix
// socket of the user's own, in $XDG_RUNTIME_DIR, that only the same user can
// reach. A request is one line, "new-sms" or "new-reminder", optionally
// followed by the launcher's startup notification id; the running instance
// answers "ok" once its GUI thread has taken the request. Nothing else is accepted: no paths,
// no commands.
//
//   CInstanceChannel channel(InstanceSocketPath(), [](const HandOver& h) {...});
//   channel.Listen();                             // in the running instance
//   AskRunningInstance(InstanceSocketPath(), {InstanceRequest::NewSMS, ""}, 3000)
//                                                 // ⇒ HandOverResult::Done
// The client runs on any thread; the channel serves on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace AMX_Sendora {

enum class InstanceRequest { NewSMS, NewReminder };

struct HandOver {
  InstanceRequest request = InstanceRequest::NewSMS;
  // DESKTOP_STARTUP_ID or XDG_ACTIVATION_TOKEN of the launcher; may be empty.
  std::string startupID;
};

enum class HandOverResult {
  Done,     // the running instance took the request
  NoPeer,   // no socket, or nobody listens on it
  Refused,  // the socket or its listener is not the user's own
  NoAnswer, // the listener did not answer in time
};

// $XDG_RUNTIME_DIR/sendora-<uid>.socket; without XDG_RUNTIME_DIR the cache
// folder ($XDG_CACHE_HOME, ~/.cache) stands in, as GLib does.
std::string InstanceSocketPath();

// The line sent for a request; empty when the startup id is not a short
// run of printable ASCII (it is then left out, never sent as it is).
std::string RequestLine(const HandOver& request);
// The request a line asks for; false for anything else.
bool ParseRequestLine(const std::string& line, HandOver& request);

HandOverResult AskRunningInstance(const std::string& socketPath, const HandOver& request,
                                  int timeoutMs);

class CInstanceChannel {
public:
  // Called on the channel's thread; the future tells whether the GUI took
  // the request. The channel waits for it a limited time, never the GUI for
  // the channel.
  using Handler = std::function<std::future<bool>(const HandOver&)>;

  CInstanceChannel(std::string socketPath, Handler handler);
  ~CInstanceChannel();
  CInstanceChannel(const CInstanceChannel&) = delete;
  CInstanceChannel& operator=(const CInstanceChannel&) = delete;

  // Replaces a socket left by an instance that died, listens with mode 0600
  // and starts serving. Only the holder of the single-instance lock calls it.
  bool Listen();

private:
  void Serve();
  void ServeOne(int fd);

  std::string path_;
  Handler handler_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

} // namespace AMX_Sendora
