// Real peers for the gateway library's tests: the service as a child
// process, and small socket servers that misbehave on purpose (close,
// garbage, slow, silent). Folders, ports and processes come from
// TestSupport.h. Everything listens on 127.0.0.1 only.
#pragma once

#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace gateway_test {

// The library's last error text, as the program reads it.
std::string LastErrorText();

// sendora-gatewayd on a free port with a private database and mail folder.
class Gatewayd {
public:
  // Extra arguments go after --port 0 --db --mail-dir.
  explicit Gatewayd(const std::string& dir, const std::vector<std::string>& extra = {});
  int port() const { return port_; }
  std::string outbox() const { return dir_ + "/outbox.jsonl"; }
  std::string mailDir() const { return dir_ + "/mail"; }
  // The request log: one line per request, "... send account=4711 result=ok accepted=3 ...".
  std::string log() const { return dir_ + "/gatewayd.log"; }
  void Stop() { child_.Stop(); }

private:
  std::string dir_;
  sendora_test::ChildProcess child_;
  int port_ = 0;
};

// The path of the service, "" when it was not built.
std::string GatewaydPath();

// The installation code in the newest code mail the service wrote into
// mailDir, "" when there is none.
std::string InstallationCodeFromMail(const std::string& mailDir);
// The service mails a code from its queue shortly after createAccount:
// waits up to 15 s for one.
std::string WaitForInstallationCode(const std::string& mailDir);

// The lines of an outbox.jsonl, parsed: what the service delivered.
std::vector<nlohmann::json> Outbox(const std::string& path);

// One HTTP exchange read from a connection: the request line, headers and
// body (Content-Length), or false when the peer closed first.
bool ReadRequest(int fd, std::string& request, int timeoutMs);
void WriteAll(int fd, const std::string& data);
std::string HttpReply(int status, const std::string& body);

// A loopback server that runs handler for each connection, one at a time,
// on its own thread. stopping() turns true when the server is destroyed;
// handlers that wait poll it.
class SocketServer {
public:
  using Handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;
  explicit SocketServer(Handler handler);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

private:
  void Run();
  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Sleeps up to ms, returning early when stopping turns true.
void SleepUnlessStopping(int ms, const std::atomic<bool>& stopping);

// Posts body to http://127.0.0.1:port/api/v1/op with a plain socket (not
// the library), returns the status and fills reply with the body.
int PostDirectly(int port, const std::string& op, const std::string& body, std::string& reply);

} // namespace gateway_test
