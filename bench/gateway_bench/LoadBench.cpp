#include "LoadBench.h"

#include "BenchService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace gateway_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kVerify =
    R"({"protocol":1,"op":"verifyAccount","client":{"accountID":"4711","email":"a@b.org"}})";

// A loopback connection from the address from (any of 127/8).
class CConnection {
public:
  CConnection(int port, const std::string& from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, to{};
    local.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error("cannot connect from " + from);
  }
  ~CConnection() { ::close(fd_); }
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Sends request and reads one whole reply; false when the connection failed.
  bool RoundTrip(const std::string& request) {
    if (!Send(request))
      return false;
    std::string reply;
    std::size_t end = std::string::npos, length = 0;
    char buf[4096];
    while (end == std::string::npos || reply.size() < end + 4 + length) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0)
        return false;
      reply.append(buf, static_cast<std::size_t>(n));
      if (end == std::string::npos && (end = reply.find("\r\n\r\n")) != std::string::npos) {
        const auto at = reply.find("Content-Length: ");
        length = at < end ? std::stoul(reply.substr(at + 16)) : 0;
      }
    }
    return true;
  }

  // Sends head and then what more() gives while the service reads and has
  // not answered; the answer's status line, or "" when none came.
  std::string Exchange(std::string pending, const std::function<std::string()>& more) {
    std::string answer;
    bool sending = true;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (answer.find("\r\n") == std::string::npos && Clock::now() < deadline) {
      if (pending.empty() && sending && more)
        pending = more();
      sending = sending && !pending.empty();
      pollfd p{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      char buf[4096];
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
          break;
        answer.append(buf, static_cast<std::size_t>(n));
      } else {
        const ssize_t n = ::send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN)
          sending = false;
        else if (n > 0)
          pending.erase(0, static_cast<std::size_t>(n));
      }
    }
    return answer.substr(0, answer.find("\r\n"));
  }

private:
  int fd_ = -1;
};

std::string PostOf(const std::string& op, const std::string& body) {
  return "POST /api/v1/" + op + " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

long MemoryMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1)) / 1024;
  return -1;
}

struct Throughput {
  double perSecond = 0;
  double p99 = 0;
  int failed = 0;
};

// Four clients on kept-open connections for a few seconds.
Throughput Measure(int port) {
  constexpr int kClients = 4;
  constexpr auto kTime = std::chrono::seconds(4);
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  const auto end = Clock::now() + kTime;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      auto conn = std::make_unique<CConnection>(port, "127.0.0.1");
      while (Clock::now() < end) {
        const auto start = Clock::now();
        if (!conn->RoundTrip(PostOf("verifyAccount", kVerify))) {
          ++failed;
          conn = std::make_unique<CConnection>(port, "127.0.0.1");
          continue;
        }
        latencies[c].push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
    });
  for (auto& t : clients)
    t.join();
  std::vector<double> all;
  for (const auto& l : latencies)
    all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Throughput t;
  t.perSecond = static_cast<double>(all.size()) / std::chrono::duration<double>(kTime).count();
  t.p99 = all.empty() ? 0 : all[all.size() * 99 / 100];
  t.failed = failed;
  return t;
}

// 200 idle connections from four addresses (within the default bound per
// address) and 8 slow ones sending a header line a second, reopened when
// the service cuts them at their deadline.
class CStrangers {
public:
  explicit CStrangers(int port) : port_(port) {
    for (int i = 0; i < 200; ++i)
      idle_.push_back(std::make_unique<CConnection>(port, "127.0.0." + std::to_string(10 + i % 4)));
    slow_ = std::thread([this] { Slow(); });
  }
  ~CStrangers() {
    stop_ = true;
    slow_.join();
  }

private:
  void Slow() {
    std::vector<std::unique_ptr<CConnection>> slow(8);
    for (int tick = 0; !stop_; ++tick) {
      for (auto& c : slow)
        if (!c || !c->Send("X-Slow-" + std::to_string(tick) + ": 1\r\n")) {
          c = std::make_unique<CConnection>(port_, "127.0.0.20");
          c->Send("POST /api/v1/send HTTP/1.1\r\nHost: bench\r\n");
        }
      for (int i = 0; i < 10 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  int port_;
  std::vector<std::unique_ptr<CConnection>> idle_;
  std::atomic<bool> stop_{false};
  std::thread slow_;
};

void PrintThroughput(const std::string& path, const std::string& folder) {
  Service service(path, folder);
  const Throughput quiet = Measure(service.port);
  Throughput loaded;
  {
    CStrangers strangers(service.port);
    loaded = Measure(service.port);
  }
  std::printf("small requests, 4 clients: quiet %.0f/s (p99 %.1f ms); with 200 idle and 8 slow "
              "connections %.0f/s (p99 %.1f ms, %d failed): %.2f of quiet\n",
              quiet.perSecond, 1e3 * quiet.p99, loaded.perSecond, 1e3 * loaded.p99, loaded.failed,
              loaded.perSecond / quiet.perSecond);
}

std::function<std::string()> Pieces(int count, std::function<std::string()> piece,
                                    std::string last = {}) {
  return [i = 0, count, piece, last]() mutable {
    if (i > count)
      return std::string();
    return i++ < count ? piece() : last;
  };
}

struct Attack {
  const char* what;
  std::string head;
  std::function<std::string()> more;
};

std::vector<Attack> Attacks() {
  std::string bomb;
  if (FILE* gz = ::popen("head -c 268435456 /dev/zero | gzip -1", "r")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, gz)) > 0;)
      bomb.append(buf, n);
    ::pclose(gz);
  }
  const std::string chunk(64 * 1024, 'a');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  std::string empties = R"({"protocol":1,"op":"send","client":{},"messages":[{})";
  while (empties.size() < 4 * kMiB - 10)
    empties += ",{}";
  return {
      {"gzip body inflating to 256 MiB",
       "POST /api/v1/send HTTP/1.1\r\nHost: b\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
       {}},
      {"256 MiB chunked body",
       "POST /api/v1/send HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\n",
       Pieces(
           4096, [piece = size + chunk + "\r\n"] { return piece; }, "0\r\n\r\n")},
      {"256 MiB request line", "GET /", Pieces(4096, [chunk] { return chunk; })},
      {"100,000 header lines", "GET / HTTP/1.1\r\nHost: b\r\n",
       Pieces(
           100,
           [n = 0]() mutable {
             std::string lines;
             for (int j = 0; j < 1000; ++j)
               lines += "X-Line-" + std::to_string(n++) + ": v\r\n";
             return lines;
           },
           "\r\n")},
      {"4 MiB of empty JSON objects", PostOf("send", empties + "]}"), {}},
  };
}

void PrintAttackMemory(const std::string& path, const std::string& folder) {
  std::printf("peak memory of the service above idle (goal < 64 MiB):\n");
  for (const Attack& a : Attacks()) {
    Service service(path, folder);
    CConnection(service.port, "127.0.0.1").RoundTrip(PostOf("verifyAccount", kVerify));
    const long idle = MemoryMiB(service.pid, "VmRSS");
    const auto start = Clock::now();
    const std::string answer = CConnection(service.port, "127.0.0.1").Exchange(a.head, a.more);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  %-32s %+5ld MiB  %.2f s  %s\n", a.what, MemoryMiB(service.pid, "VmHWM") - idle,
                seconds, answer.empty() ? "(no answer)" : answer.c_str());
  }
}

} // namespace

void PrintLoadFigures(const std::string& servicePath) {
  char folder[] = "/tmp/gateway-load-XXXXXX";
  if (!::mkdtemp(folder))
    throw std::runtime_error("no temporary folder");
  PrintThroughput(servicePath, folder);
  PrintAttackMemory(servicePath, folder);
  std::system((std::string("rm -rf ") + folder).c_str());
}

} // namespace gateway_bench
