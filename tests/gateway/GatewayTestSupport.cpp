#include "GatewayTestSupport.h"

#include "gateway/AMX_API.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace gateway_test {

namespace {

using Clock = std::chrono::steady_clock;

int LoopbackSocket(sockaddr_in& address, int port) {
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int BoundPort(int fd) {
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  return ntohs(bound.sin_port);
}

int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

size_t ContentLength(const std::string& head) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
      return std::stoul(line.substr(15));
  }
  return 0;
}

} // namespace

std::string LastErrorText() {
  const int size = AMX_GetLastErrorText(nullptr, 0);
  std::string buffer(static_cast<size_t>(size), '\0');
  AMX_GetLastErrorText(&buffer[0], size);
  return buffer.substr(0, buffer.size() - 1);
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

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "sendora-gw-XXXXXX").string();
  if (!::mkdtemp(&pattern[0]))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

int FreePort() {
  sockaddr_in address;
  const int fd = LoopbackSocket(address, 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int port = BoundPort(fd);
  ::close(fd);
  return port;
}

bool WaitForListener(int port, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    sockaddr_in address;
    const int fd = LoopbackSocket(address, port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
  Stop();
  if (out_ >= 0)
    ::close(out_);
}

std::string ChildProcess::ReadLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (!WaitReadable(out_, RemainingMs(deadline)))
      return std::string();
    char buffer[512];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0)
      return std::string();
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

void ChildProcess::Stop() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string GatewaydPath() {
  return SENDORA_GATEWAYD;
}

Gatewayd::Gatewayd(const std::string& dir, const std::vector<std::string>& extra)
    : dir_(dir), child_([&] {
        std::vector<std::string> argv{GatewaydPath(),       "--port",     "0",           "--db",
                                      dir + "/gateway.db",  "--mail-dir", dir + "/mail", "--log",
                                      dir + "/gatewayd.log"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
      }()) {
  const std::string line = child_.ReadLine(15000);
  const std::string prefix = "listening on ";
  if (line.compare(0, prefix.size(), prefix) != 0)
    throw std::runtime_error("sendora-gatewayd did not start: '" + line + "' " +
                             ReadFile(dir + "/gatewayd.log"));
  port_ = std::stoi(line.substr(prefix.size()));
}

bool ReadRequest(int fd, std::string& request, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  request.clear();
  for (;;) {
    const size_t head = request.find("\r\n\r\n");
    if (head != std::string::npos &&
        request.size() >= head + 4 + ContentLength(request.substr(0, head)))
      return true;
    if (!WaitReadable(fd, RemainingMs(deadline)))
      return false;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      return false;
    request.append(buffer, static_cast<size_t>(got));
  }
}

void WriteAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += static_cast<size_t>(n);
  }
}

std::string HttpReply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Whatever\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

SocketServer::SocketServer(Handler handler) : handler_(std::move(handler)) {
  sockaddr_in address;
  listener_ = LoopbackSocket(address, 0);
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = BoundPort(listener_);
  thread_ = std::thread([this] { Run(); });
}

SocketServer::~SocketServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void SocketServer::Run() {
  while (!stopping_) {
    if (!WaitReadable(listener_, 50))
      continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    ++connections_;
    handler_(fd, stopping_);
    ::close(fd);
  }
}

void SleepUnlessStopping(int ms, const std::atomic<bool>& stopping) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!stopping && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int PostDirectly(int port, const std::string& op, const std::string& body, std::string& reply) {
  sockaddr_in address;
  const int fd = LoopbackSocket(address, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 0;
  }
  WriteAll(fd, "POST /api/v1/" + op + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                   "application/json\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string response;
  char buffer[4096];
  while (WaitReadable(fd, 10000)) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      break;
    response.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  const size_t head = response.find("\r\n\r\n");
  reply = head == std::string::npos ? std::string() : response.substr(head + 4);
  return response.size() > 12 ? std::atoi(response.c_str() + 9) : 0;
}

} // namespace gateway_test
