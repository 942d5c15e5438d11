#include "GatewaydProcess.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace gatewayd_test {
namespace {

const std::string kServiceBinary = std::string(SENDORA_BINARY_DIR) + "/bin/sendora-gatewayd";

sendora_test::ChildOptions PipedStdout() {
  sendora_test::ChildOptions options;
  options.pipeStdout = true;
  return options;
}

} // namespace

CReadyProcess::CReadyProcess(const std::vector<std::string>& argv, const std::string& readyPrefix)
    : ChildProcess(argv, PipedStdout()), firstLine_(ReadLine(15000)) {
  if (firstLine_.rfind(readyPrefix, 0) != 0) {
    Stop();
    throw std::runtime_error(argv[0] + " did not start: '" + firstLine_ + "'");
  }
}

std::string ServiceBinary() {
  return kServiceBinary;
}

namespace {

std::vector<std::string> ServiceArgs(const std::string& dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {
      kServiceBinary, "--port", "0", "--db", dir + "/gateway.db", "--log", dir + "/requests.log"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

} // namespace

CGatewaydProcess::CGatewaydProcess(const std::string& dir, std::vector<std::string> extraArgs)
    : child_(ServiceArgs(dir, std::move(extraArgs)), "listening on "),
      port_(std::stoi(child_.FirstLine().substr(13))) {}

void CGatewaydProcess::Kill() {
  ::kill(child_.Pid(), SIGKILL);
  child_.Wait(5000);
}

int CGatewaydProcess::Terminate(int timeoutMs) {
  ::kill(child_.Pid(), SIGTERM);
  return child_.Wait(timeoutMs);
}

CRawConnection::CRawConnection(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port) + " from " + from);
}

CRawConnection::~CRawConnection() {
  ::close(fd_);
}

bool CRawConnection::Send(const std::string& bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

int CRawConnection::Exchange(const std::string& head, const std::function<std::string()>& more,
                             int timeoutMs) {
  std::string pending = head, answer;
  bool sending = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (answer.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (pending.empty() && sending && more)
      pending = more();
    sending = sending && !pending.empty();
    pollfd p{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      answer.append(buf, static_cast<std::size_t>(n));
    } else if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN)
        sending = false;
      else if (n > 0)
        pending.erase(0, static_cast<std::size_t>(n));
    }
  }
  // "HTTP/1.1 413 ..."
  return answer.size() > 12 && answer.rfind("HTTP/1.", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

bool CRawConnection::ClosedWithin(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0)
    return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
}

long MemoryMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1)) / 1024;
  return -1;
}

HttpReply Post(const Endpoint& to, const std::string& path, const std::string& body) {
  std::unique_ptr<httplib::Client> client;
  if (to.https) {
    client = std::make_unique<httplib::Client>("https://localhost:" + std::to_string(to.port));
    client->set_ca_cert_path(to.caFile.c_str());
    client->enable_server_certificate_verification(true);
  } else {
    client = std::make_unique<httplib::Client>("127.0.0.1", to.port);
  }
  client->set_connection_timeout(5);
  client->set_read_timeout(30);
  HttpReply reply;
  const auto res = client->Post(path.c_str(), body, "application/json");
  if (!res)
    return reply;
  reply.status = res->status;
  reply.body = res->body;
  reply.doc = nlohmann::json::parse(res->body, nullptr, false);
  if (reply.doc.is_discarded())
    reply.doc = nullptr;
  return reply;
}

HttpReply Post(const Endpoint& to, const std::string& op, const nlohmann::json& doc) {
  return Post(to, "/api/v1/" + op, doc.dump(-1, ' ', true));
}

} // namespace gatewayd_test
