// The real sendora-gatewayd as a child process for the tests: started on a
// free loopback port with a private database folder, waited for until it
// listens, stopped by its PID. Plus the small HTTP client the tests talk
// to it with (the one file of the tests that sees cpp-httplib).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace gatewayd_test {

// A fresh folder under $TMPDIR, removed with everything in it.
class CTempDir {
public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// A child process that announces on its first line of standard output
// that it is ready; stopped with SIGTERM by its PID.
class CChildProcess {
public:
  // Throws when the first line does not start with readyPrefix within 15 s.
  CChildProcess(std::vector<std::string> argv, const std::string& readyPrefix);
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  const std::string& FirstLine() const { return firstLine_; }
  bool Running() const; // the child has not exited
  void Stop();

private:
  pid_t pid_ = -1;
  std::string firstLine_;
};

class CGatewaydProcess {
public:
  // Extra arguments go after --port 0 --db <dir>/gateway.db --log <dir>/requests.log.
  explicit CGatewaydProcess(const std::string& dir, std::vector<std::string> extraArgs = {});

  int Port() const { return port_; }
  bool Running() const { return child_.Running(); }
  void Stop() { child_.Stop(); }

private:
  CChildProcess child_;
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

// Runs a command line through /bin/sh; returns its exit status.
int Shell(const std::string& command);
std::string ReadFile(const std::string& path);
// A port that was free a moment ago (for peers that can't pick their own).
int FreePort();

} // namespace gatewayd_test
