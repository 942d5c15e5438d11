// The real sendora-gatewayd as a child process for the tests: started on a
// free loopback port with a private database folder, waited for until it
// listens, stopped by its PID. Plus the small HTTP client the tests talk
// to it with (the one file of the tests that sees cpp-httplib).
#pragma once

#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <string>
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
  bool Running() { return child_.Running(); }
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

} // namespace gatewayd_test
