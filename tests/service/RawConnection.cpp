/*
 * Acts as a test client that talks to the service on loopback over a plain TCP socket, bound to a
 * chosen local IPv4 source address, so tests can send arbitrary, partial or endless bytes.
 * Exchange pushes data while listening for an early status line, and RoundTrip sends a whole
 * request and reads one full reply by its Content-Length. ReadByServiceWithin looks up the
 * service's receive queue for this connection in /proc/net/tcp, and ClosedWithin checks whether
 * the service hung up. MemoryMiB reads a process's memory figures from /proc. All of this relies
 * on Linux.
 */
#include "RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace gatewayd_test {

CRawConnection::CRawConnection(int port, const std::string& from) {
  // The source is bound before connecting so the service sees the connection coming from "from";
  // the port stays zero, so the kernel picks one. Any failure of bind or connect throws, naming
  // the port and the source address.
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

namespace {

// The bytes waiting unread at the service's end of the connection from
// clientPort to servicePort; -1 when it is not found.
long UnreadAtService(int servicePort, int clientPort) {
  // Each row of /proc/net/tcp lists a slot, the local and remote address as hex IP:port, the
  // state, and "tx_queue:rx_queue" in hex. The row whose local port is the service's and whose
  // remote port is the client's is the service's own socket, so its rx_queue is what the service
  // has not read yet.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line); // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto port = [](const std::string& address) {
      // The port follows the colon and is hexadecimal, so "0100007F:1F98" gives 8088.
      return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
    };
    if (port(local) == servicePort && port(remote) == clientPort)
      return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

int PortOf(const sockaddr_in& address) {
  return ntohs(address.sin_port);
}

} // namespace

bool CRawConnection::ReadByServiceWithin(int timeoutMs) {
  sockaddr_in self{}, peer{};
  socklen_t size = sizeof self;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &size);
  size = sizeof peer;
  ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &size);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The loop polls every 20 ms until nothing is left unread at the service. A -1, meaning the row
  // was not found, also keeps it waiting, so a vanished connection ends as false at the deadline.
  while (UnreadAtService(PortOf(peer), PortOf(self)) != 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

CRawConnection::~CRawConnection() {
  ::close(fd_);
}

bool CRawConnection::Send(const std::string& bytes) {
  // Reports success only when the whole buffer went out in one call. MSG_NOSIGNAL turns a write to
  // a closed connection into an error return instead of a SIGPIPE.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

int CRawConnection::Exchange(const std::string& head, const std::function<std::string()>& more,
                             int timeoutMs) {
  // Stops once the answer holds its first CRLF, that is the status line, or when the deadline
  // passes. The caller's more() is asked for the next bytes only after the pending ones are fully
  // sent. An empty return from more() ends sending for good, while reading goes on.
  std::string pending = head, answer;
  bool sending = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (answer.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (pending.empty() && sending && more)
      pending = more();
    sending = sending && !pending.empty();
    pollfd p{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    // Polling in 100 ms slices lets the loop check the deadline even when the socket stays quiet.
    if (::poll(&p, 1, 100) <= 0)
      continue;
    // Reading is tried before writing, so a status the service sends early, while the body is
    // still being pushed, is picked up. End of stream or an error on recv stops the loop.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      answer.append(buf, static_cast<std::size_t>(n));
    } else if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // A send error other than EAGAIN stops sending but keeps reading, so an answer the service
      // wrote before closing can still arrive.
      if (n < 0 && errno != EAGAIN)
        sending = false;
      else if (n > 0)
        pending.erase(0, static_cast<std::size_t>(n));
    }
  }
  // "HTTP/1.1 413 ..."
  return answer.size() > 12 && answer.rfind("HTTP/1.", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

int CRawConnection::RoundTrip(const std::string& request) {
  if (!Send(request))
    return 0;
  std::string reply;
  std::size_t end = std::string::npos, length = 0;
  char buf[4096];
  // The loop reads until the reply holds the header end plus Content-Length more bytes. Any recv
  // that ends or fails first makes the result 0.
  while (end == std::string::npos || reply.size() < end + 4 + length) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0)
      return 0;
    reply.append(buf, static_cast<std::size_t>(n));
    if (end == std::string::npos && (end = reply.find("\r\n\r\n")) != std::string::npos) {
      const auto at = reply.find("Content-Length: ");
      // Content-Length is searched with this exact spelling and only counts if it appears before
      // the blank line. If it is absent, the body length is 0.
      length = at < end ? std::stoul(reply.substr(at + 16)) : 0;
    }
  }
  return std::stoi(reply.substr(9, 3));
}

bool CRawConnection::ClosedWithin(int timeoutMs) {
  // Counts as closed only when the socket turns readable within the time and the one-byte read
  // then returns end of stream or an error. If the readable data is real, that byte is consumed
  // and the result is false.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0)
    return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
}

// The field is matched at the start of a line in /proc/<pid>/status, whose memory figures are in
// kB. For example, "VmRSS:   20480 kB" gives 20; the result is -1 when the field is missing.
long MemoryMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1)) / 1024;
  return -1;
}

} // namespace gatewayd_test
