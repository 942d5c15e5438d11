// The real sendora-gatewayd as a child process for the tests: started on a
// free loopback port with a private database folder, waited for until it
// listens, stopped by its PID. Plus the small HTTP client the tests talk
// to it with (the one file of the tests that sees cpp-httplib).
#pragma once

#include "RawConnection.h"
#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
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

// The binary of this build; SENDORA_GATEWAYD_UNDER_TEST names another one
// (to run the attacks against an earlier build).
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
  std::string source; // a loopback address to send from (127.0.0.2, ...); empty: any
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

// smtp_sink.py on 127.0.0.1:port, storing each mail it takes as a file in
// folder (made when missing).
std::unique_ptr<CReadyProcess> StartSmtpSink(const std::string& folder, int port);

// The mails a folder mailer wrote, oldest first, and the code in one.
std::vector<std::string> MailsIn(const std::string& dir);
std::string CodeInMail(const std::string& mail);
// Code mails go out from a queue shortly after the request: waits until the
// folder holds at least count mails, and gives them.
std::vector<std::string> WaitForMails(const std::string& dir, std::size_t count);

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
