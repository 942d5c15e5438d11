/*
 * Test helpers that start the gateway daemon as a child process, talk HTTP to it, and read back
 * what it leaves on disk: mailed installation codes and a JSON-lines outbox. Gatewayd learns the
 * daemon's port from the first line the daemon prints. The HTTP helpers read a whole request using
 * the header and Content-Length, write whole buffers, and format JSON replies. SocketServer runs a
 * handler on a background thread for each accepted loopback connection, one at a time. Run and
 * each handler share a stopping flag that the destructor sets before joining, so a handler that
 * waits should check it.
 */
#include "GatewayTestSupport.h"

#include "gateway/AMX_API.h"
#include "text/Letters.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace gateway_test {

namespace {

using Clock = std::chrono::steady_clock;

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

// Scans the header lines for a Content-Length in any letter case and parses what follows the
// 15-character label. It returns 0 when the header is absent, so a request without a body is
// complete at the blank line.
size_t ContentLength(const std::string& head) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 15 && Text::StartsWithIgnoringCase(line, "Content-Length:"))
      return std::stoul(line.substr(15));
  }
  return 0;
}

// The service says on its first line of output where it listens.
sendora_test::ChildOptions PipedStdout() {
  sendora_test::ChildOptions options;
  options.pipeStdout = true;
  return options;
}

} // namespace

// The first call, with a null buffer, only returns the size. The last byte is treated as a
// terminator and dropped, so a size of 6 yields 5 characters.
std::string LastErrorText() {
  const int size = AMX_GetLastErrorText(nullptr, 0);
  std::string buffer(static_cast<size_t>(size), '\0');
  AMX_GetLastErrorText(&buffer[0], size);
  return buffer.substr(0, buffer.size() - 1);
}

std::string GatewaydPath() {
  return SENDORA_GATEWAYD;
}

// Keeps the code from the most recently written .eml file that contains the label. The code runs
// to the end of the label's line: with the label at 100 and a line break at 127, it is substr(119,
// 8). If the directory cannot be read, the result is empty.
std::string InstallationCodeFromMail(const std::string& mailDir) {
  namespace fs = std::filesystem;
  const std::string label = "Installation code: ";
  std::error_code error;
  std::string code;
  fs::file_time_type newest;
  for (const auto& entry : fs::directory_iterator(mailDir, error)) {
    const std::string text = sendora_test::ReadFile(entry.path().string());
    const size_t at = text.find(label);
    if (entry.path().extension() != ".eml" || at == std::string::npos ||
        (!code.empty() && fs::last_write_time(entry.path()) < newest))
      continue;
    newest = fs::last_write_time(entry.path());
    code = text.substr(at + label.size(), text.find_first_of("\r\n", at) - at - label.size());
  }
  return code;
}

// Polls every 50 ms for up to 15 s and returns an empty string if no code appears.
std::string WaitForInstallationCode(const std::string& mailDir) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string code;
  while ((code = InstallationCodeFromMail(mailDir)).empty() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return code;
}

// Parses each non-empty line as one JSON value; a malformed line makes parse throw.
std::vector<nlohmann::json> Outbox(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(sendora_test::ReadFile(path));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty())
      lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Port 0 lets the daemon choose a free port. Its database, mail and log live under dir, and the
// extra arguments go last.
Gatewayd::Gatewayd(const std::string& dir, const std::vector<std::string>& extra)
    : dir_(dir), child_(
                     [&] {
                       std::vector<std::string> argv{
                           GatewaydPath(),       "--port",     "0",           "--db",
                           dir + "/gateway.db",  "--mail-dir", dir + "/mail", "--log",
                           dir + "/gatewayd.log"};
                       argv.insert(argv.end(), extra.begin(), extra.end());
                       return argv;
                     }(),
                     PipedStdout()) {
  // Waits up to 15 s. Any other first line throws, with the daemon's log attached. For example,
  // "listening on 43121" sets port_ to 43121.
  const std::string line = child_.ReadLine(15000);
  const std::string prefix = "listening on ";
  if (line.compare(0, prefix.size(), prefix) != 0)
    throw std::runtime_error("sendora-gatewayd did not start: '" + line + "' " +
                             sendora_test::ReadFile(dir + "/gatewayd.log"));
  port_ = std::stoi(line.substr(prefix.size()));
}

// Reads until the headers and the full body are present: with the blank line at 40 and a length of
// 10, it needs 54 bytes. It returns false on timeout, on close or on a receive error.
bool ReadRequest(int fd, std::string& request, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  request.clear();
  for (;;) {
    const size_t head = request.find("\r\n\r\n");
    if (head != std::string::npos &&
        request.size() >= head + 4 + ContentLength(request.substr(0, head)))
      return true;
    if (!WaitReadable(fd, sendora_test::RemainingMs(deadline)))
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
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. An error ends the write silently.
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
  listener_ = sendora_test::ListenOnLoopback(port_);
  if (listener_ < 0)
    throw std::runtime_error("cannot listen on loopback");
  // The thread starts only after the listener exists, because Run polls it.
  thread_ = std::thread([this] { Run(); });
}

SocketServer::~SocketServer() {
  // Run sees the flag within its 50 ms poll, or when the current handler returns, so join can
  // finish.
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
  const int fd = sendora_test::ConnectToLoopback(port);
  if (fd < 0)
    return 0;
  WriteAll(fd, "POST /api/v1/" + op + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                   "application/json\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string response;
  char buffer[4096];
  // Reads until the daemon closes the connection or stays silent for 10 s.
  while (WaitReadable(fd, 10000)) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      break;
    response.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  const size_t head = response.find("\r\n\r\n");
  reply = head == std::string::npos ? std::string() : response.substr(head + 4);
  // The status is the number after the 9-character "HTTP/1.1 ". The result is 0 when the
  // connection fails or the response is too short.
  return response.size() > 12 ? std::atoi(response.c_str() + 9) : 0;
}

} // namespace gateway_test
