// The real sendora-gatewayd as a child process for the tests: started on a
// free loopback port with a private database folder, waited for until it
// listens, stopped by its PID. Plus the small HTTP client the tests talk
// to it with (the one file of the tests that sees cpp-httplib).
#pragma once

#include "RawConnection.h"
#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace gatewayd_test {

// A child process that announces on its first line of standard output
// that it is ready; stopped with SIGTERM by its PID.
class CReadyProcess : public sendora_test::ChildProcess {
public:
  // Throws when the first line does not start with readyPrefix within 15 s.
  CReadyProcess(const std::vector<std::string>& argv, const std::string& readyPrefix);

  const std::string& FirstLine() const { return firstLine_; }

private:
  std::string firstLine_;
};

class CGatewaydProcess {
public:
  // Extra arguments go after --port 0 --db <dir>/gateway.db --log <dir>/requests.log.
  explicit CGatewaydProcess(const std::string& dir, std::vector<std::string> extraArgs = {});

  int Port() const { return port_; }
  pid_t Pid() const { return child_.Pid(); }
  bool Running() { return child_.Running(); }
  // SIGTERM, then the exit status as ChildProcess::Wait(timeoutMs).
  int Terminate(int timeoutMs);
  void Stop() { child_.Stop(); }
  // As a crash: SIGKILL, no chance to finish anything.
  void Kill();

private:
  CReadyProcess child_;
  int port_ = 0;
};

std::string ServiceBinary();

struct HttpReply {
  int status = 0; // 0: no reply at all
  std::string body;
  nlohmann::json doc; // the body parsed, or null
};

struct Endpoint {
  int port = 0;
  bool https = false;
  std::string caFile; // trusted certificate for https
};

HttpReply Post(const Endpoint& to, const std::string& path, const std::string& body);
HttpReply Post(const Endpoint& to, const std::string& op, const nlohmann::json& doc);

// One message of a send request, to Anna.
inline nlohmann::json Message(const std::string& key, const std::string& to,
                              const std::string& text, const std::string& sendTime = "") {
  return {{"key", key},
          {"to", to},
          {"text", text},
          {"replyToEmail", false},
          {"deliveryReceipt", false},
          {"name", "Anna"},
          {"sendTime", sendTime}};
}

// Polls until cond() holds or the time is up.
template <class Cond> bool WaitFor(Cond cond, int seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

} // namespace gatewayd_test
