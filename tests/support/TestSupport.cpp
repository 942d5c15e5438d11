/*
 * Implements the TestSupport.h helpers on POSIX calls: folders from mkdtemp, environment variables
 * saved and restored, loopback TCP sockets for free ports and for waiting on servers, and child
 * processes. A ChildProcess is started by posix_spawnp with the test's environment plus the
 * overrides, and its standard output is either piped back for ReadLine or sent to files. Ending a
 * child runs Stop → Wait → EndsWithin → Reap, and Reap collects the child at most once, keeping
 * its status for later calls. RunProcess combines these: it starts a child, waits with a time-out,
 * then reads the captured files.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace sendora_test {

namespace {

using Clock = std::chrono::steady_clock;

int LoopbackSocket(sockaddr_in& address, int port) {
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// An entry matches when it starts with the name plus '=', so an override of PATH removes
// "PATH=/bin" but not "PATHX=1".
bool Overridden(const std::string& entry, const EnvOverrides& env) {
  for (const auto& [name, value] : env)
    if (entry.compare(0, name.size() + 1, name + "=") == 0)
      return true;
  return false;
}

// Inherited entries come first, without any overridden name; then each override that has a value
// is appended, so a nullopt override only removes the variable.
std::vector<std::string> ChildEnvironment(const EnvOverrides& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e)
    if (!Overridden(*e, env))
      entries.emplace_back(*e);
  for (const auto& [name, value] : env)
    if (value)
      entries.push_back(name + "=" + *value);
  return entries;
}

// posix_spawn wants char* arrays that end with nullptr; they point into
// strings that outlive the call.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings)
    out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// An empty file name leaves the descriptor as the test's own; otherwise the child opens the file
// when spawned, creating or emptying it, with owner-only rights.
void RedirectToFile(posix_spawn_file_actions_t& actions, int fd, const std::string& file) {
  if (!file.empty())
    posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
}

} // namespace

// Clamping at 0 matters because poll() waits forever on a negative time-out; a deadline already 5
// ms past gives 0, and poll returns at once.
int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // A test may have taken the owner's rights away to provoke a failure.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

// The old value is copied before setenv, which may invalidate the pointer getenv returned; an
// unset variable leaves old_ empty, so the destructor unsets it instead of setting it to "".
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name))
    old_ = old;
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Port 0 lets the kernel choose, and getsockname reads the chosen number back into address.
int ListenOnLoopback(int& port) {
  sockaddr_in address;
  const int fd = LoopbackSocket(address, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  sockaddr_in address;
  const int fd = LoopbackSocket(address, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  ::close(fd);
  return -1;
}

int FreePort() {
  int port = 0;
  const int fd = ListenOnLoopback(port);
  if (fd >= 0)
    ::close(fd);
  return port;
}

// Probes by connecting every 20 ms, so the listener sees each successful probe as a connection
// that closes at once.
bool WaitForListener(int port, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    const int fd = ConnectToLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty())
    throw std::runtime_error("no program to start");
  int pipeFds[2] = {-1, -1};
  // Close-on-exec, so later children do not hold our pipe open and hide
  // the end of this child's output.
  if (options.pipeStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeStdout)
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  else
    RedirectToFile(actions, STDOUT_FILENO, options.stdoutFile);
  RedirectToFile(actions, STDERR_FILENO, options.stderrFile);
  const std::vector<std::string> env = ChildEnvironment(options.env);
  // The arrays from Pointers are temporaries that last until this call ends; rc is an error
  // number, not errno, hence strerror(rc).
  const int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, Pointers(argv).data(),
                                Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  if (options.pipeStdout) {
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  // A throwing constructor runs no destructor, so the pipe's read end has to be closed here.
  if (rc != 0) {
    pid_ = -1;
    if (out_ >= 0)
      ::close(out_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  Stop();
  if (out_ >= 0)
    ::close(out_);
}

// Returns true once nothing is left to wait for: no child, already collected, or waitpid returned
// nonzero. With WNOHANG, a 0 means the child is still running. reaped_ keeps waitpid from being
// called again on a PID that may since belong to another process, and status_ keeps the first
// result.
bool ChildProcess::Reap(int options) {
  if (pid_ <= 0 || reaped_)
    return true;
  if (::waitpid(pid_, &status_, options) == 0)
    return false;
  reaped_ = true;
  return true;
}

bool ChildProcess::Running() {
  return !Reap(WNOHANG);
}

// pending_ keeps whatever one read() brought past the first newline, for later calls; the time-out
// covers all reads of one call, not each read.
std::string ChildProcess::ReadLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    if (out_ < 0 || ::poll(&p, 1, RemainingMs(deadline)) <= 0)
      return std::string();
    char buffer[512];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0)
      return std::string();
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

// A pidfd turns readable the moment the child ends, so a benchmark that
// starts many short processes measures them and not our sleeps. Sleeping
// in steps stays as the way out where pidfd_open is refused.
bool ChildProcess::EndsWithin(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open
  // without C linkage.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  while (!Reap(WNOHANG)) {
    if (Clock::now() > deadline)
      break;
    pollfd p{fd, POLLIN, 0};
    // A readable pidfd and a poll time-out both lead back to Reap; only a missing pidfd or a poll
    // error falls back to a 10 ms sleep.
    if (fd < 0 || ::poll(&p, 1, RemainingMs(deadline)) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd >= 0)
    ::close(fd);
  return reaped_;
}

int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0)
    return -1;
  // After SIGKILL, the blocking Reap(0) collects the child so no zombie stays behind, and the
  // result is -1.
  if (!EndsWithin(timeoutMs)) {
    ::kill(pid_, SIGKILL);
    Reap(0);
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::Stop() {
  if (pid_ <= 0 || reaped_)
    return;
  ::kill(pid_, SIGTERM);
  Wait(5000);
}

RunResult RunProcess(const std::vector<std::string>& argv, const EnvOverrides& env, int timeoutMs) {
  // Files rather than pipes: a chatty child can never block on a full pipe
  // while we wait for it.
  const TempDir capture("sendora-run");
  ChildOptions options;
  options.env = env;
  options.stdoutFile = capture / "stdout";
  options.stderrFile = capture / "stderr";
  RunResult result;
  {
    // The block ends the child object before the files are read; capture was declared earlier, so
    // it outlives both reads.
    ChildProcess child(argv, options);
    result.status = child.Wait(timeoutMs);
  }
  result.out = ReadFile(options.stdoutFile);
  result.err = ReadFile(options.stderrFile);
  return result;
}

} // namespace sendora_test
