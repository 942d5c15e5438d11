// What every layer's tests need around the code under test: scratch
// folders, environment changes that undo themselves, whole-file reads and
// writes, free loopback ports, and child processes started with posix_spawn
// and stopped by their PID.
//
// Nothing here knows GoogleTest: failures to set up a fixture throw
// std::runtime_error, which a test reports as an uncaught exception. The
// helpers are meant for the test's main thread; ScopedEnv in particular
// changes the whole process's environment.
//
//   TempDir dir;                                 // $TMPDIR/sendora-test-XXXXXX
//   WriteFile(dir / "a.txt", "x");               // ReadFile(dir / "a.txt") ⇒ "x"
//   ScopedEnv home("HOME", dir.Path().c_str());  // restored when home goes
//   RunResult r = RunProcess({"/bin/sh", "-c", "echo hi; exit 3"});
//                                                // r.status ⇒ 3, r.out ⇒ "hi\n"
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace sendora_test {

// Milliseconds left until deadline, 0 once it has passed: a poll() time-out.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

// A fresh folder under the system's temporary folder, removed with its
// content by the destructor. prefix names it, so a left-over folder says
// which test made it.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "sendora-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Sets an environment variable (nullptr: unsets it) and restores the old
// state when it goes out of scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// A socket listening on a free port of 127.0.0.1 (close-on-exec, with
// SO_REUSEADDR); port gets its number. -1 when that failed.
int ListenOnLoopback(int& port);

// A socket connected to 127.0.0.1:port, -1 when nobody accepted.
int ConnectToLoopback(int port);

// A loopback port nobody listens on right now, for peers that cannot pick
// their own.
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForListener(int port, int timeoutMs);

// Environment changes for a child only: a value sets the variable, nullopt
// removes it. Everything else is inherited from the test.
using EnvOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ChildOptions {
  EnvOverrides env;
  // Standard output as a pipe the test reads with ReadLine.
  bool pipeStdout = false;
  // Otherwise, when set, standard output / error go to these files.
  std::string stdoutFile;
  std::string stderrFile;
};

// A child process started from argv (argv[0] is looked up in PATH when it
// has no slash). The destructor stops it.
class ChildProcess {
public:
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The child has not exited yet.
  bool Running();
  // The next line of the standard output pipe without its newline, "" on
  // time-out or end of output.
  std::string ReadLine(int timeoutMs);
  // The exit status, or -1 when the child died of a signal or had to be
  // killed after timeoutMs.
  int Wait(int timeoutMs);
  // SIGTERM, then SIGKILL when the child is still there after 5 s.
  void Stop();

private:
  bool Reap(int options);
  bool EndsWithin(int timeoutMs);
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int out_ = -1;
  std::string pending_;
};

struct RunResult {
  int status = -1; // as ChildProcess::Wait
  std::string out;
  std::string err;
};

// Runs argv to its end and returns what it printed.
RunResult RunProcess(const std::vector<std::string>& argv, const EnvOverrides& env = {},
                     int timeoutMs = 120000);

} // namespace sendora_test
