// Real peers for the gateway library's tests: temporary folders, child
// processes stopped by their PID (the service, tinyproxy), and small
// socket servers that misbehave on purpose (close, garbage, slow, silent).
// Everything listens on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace gateway_test {

// The library's last error text, as the program reads it.
std::string LastErrorText();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// A fresh folder under $TMPDIR, removed with its content.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Sets an environment variable (nullptr: unsets it) and restores it.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A loopback port nobody listens on right now.
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForListener(int port, int timeoutMs);

// A child process; its standard output is a pipe the test can read lines
// from. Stopped with SIGTERM (SIGKILL after 5 s) by its PID.
class ChildProcess {
public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, "" on time-out or end of output.
  std::string ReadLine(int timeoutMs);
  void Stop();

private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// sendora-gatewayd on a free port with a private database and mail folder.
class Gatewayd {
public:
  // Extra arguments go after --port 0 --db --mail-dir.
  explicit Gatewayd(const std::string& dir, const std::vector<std::string>& extra = {});
  int port() const { return port_; }
  std::string outbox() const { return dir_ + "/outbox.jsonl"; }
  std::string mailDir() const { return dir_ + "/mail"; }
  void Stop() { child_.Stop(); }

private:
  std::string dir_;
  ChildProcess child_;
  int port_ = 0;
};

// The path of the service, "" when it was not built.
std::string GatewaydPath();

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
