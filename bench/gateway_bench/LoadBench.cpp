/*
 * Measures a local service under load from strangers. First it takes the throughput and p99
 * latency of small verify requests from four clients, quiet and then with 200 idle and 8 slow
 * connections held open. Then it takes the peak memory while one oversized request is fed to a
 * fresh service. PrintLoadFigures makes a temporary folder, runs both parts in order and removes
 * the folder. Each part starts its own Service in that folder and stops it when the part or the
 * attack ends. Results are printed only.
 */
#include "LoadBench.h"

#include "BenchService.h"
#include "RawConnection.h"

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

using gatewayd_test::CRawConnection;
using gatewayd_test::MemoryMiB;

// A complete HTTP/1.1 POST whose Content-Length is the byte count of the body.
std::string PostOf(const std::string& op, const std::string& body) {
  return "POST /api/v1/" + op + " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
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
      auto conn = std::make_unique<CRawConnection>(port, "127.0.0.1");
      while (Clock::now() < end) {
        const auto start = Clock::now();
        // A non-200 answer counts as a failure and replaces the connection; the time of that round
        // trip is not recorded.
        if (conn->RoundTrip(PostOf("verifyAccount", kVerify)) != 200) {
          ++failed;
          conn = std::make_unique<CRawConnection>(port, "127.0.0.1");
          continue;
        }
        // Each thread writes only its own vector, so no lock is needed; the vectors are merged
        // after the join.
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
  // The rate is taken over the fixed four seconds, not over the time the threads actually ran.
  t.perSecond = static_cast<double>(all.size()) / std::chrono::duration<double>(kTime).count();
  // The sample at index size*99/100 of the sorted latencies: 1000 samples give index 990.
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
      idle_.push_back(
          std::make_unique<CRawConnection>(port, "127.0.0." + std::to_string(10 + i % 4)));
    slow_ = std::thread([this] { Slow(); });
  }
  ~CStrangers() {
    stop_ = true;
    slow_.join();
  }

private:
  void Slow() {
    std::vector<std::unique_ptr<CRawConnection>> slow(8);
    for (int tick = 0; !stop_; ++tick) {
      for (auto& c : slow)
        if (!c || !c->Send("X-Slow-" + std::to_string(tick) + ": 1\r\n")) {
          c = std::make_unique<CRawConnection>(port_, "127.0.0.20");
          c->Send("POST /api/v1/send HTTP/1.1\r\nHost: bench\r\n");
        }
      // Sleeps in 100 ms steps, so a stop set by the destructor is seen within about 100 ms
      // instead of a whole second.
      for (int i = 0; i < 10 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  int port_;
  std::vector<std::unique_ptr<CRawConnection>> idle_;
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
  // Yields piece() count times, then last once, then empty strings. With count 2: piece, piece,
  // last, "", "".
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
  // The body is gzip output of 256 MiB of zeros read from a shell pipe; if popen fails the body
  // stays empty.
  if (FILE* gz = ::popen("head -c 268435456 /dev/zero | gzip -1", "r")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, gz)) > 0;)
      bomb.append(buf, n);
    ::pclose(gz);
  }
  const std::string chunk(64 * 1024, 'a');
  char size[16];
  // The chunk-size line is in hex: 65536 bytes give "10000\r\n". 4096 such chunks make 256 MiB.
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  std::string empties = R"({"protocol":1,"op":"send","client":{},"messages":[{})";
  // Grows the array until it is just under 4 MiB, so the document stays near that size once "]}"
  // closes it.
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
    // The baseline resident size is read after the service has answered one ordinary request.
    CRawConnection(service.port, "127.0.0.1").RoundTrip(PostOf("verifyAccount", kVerify));
    const long idle = MemoryMiB(service.pid, "VmRSS");
    const auto start = Clock::now();
    const int status = CRawConnection(service.port, "127.0.0.1").Exchange(a.head, a.more, 30000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // VmHWM is the peak resident size, so the figure is the peak above the baseline; a status of 0
    // is printed as "no answer".
    std::printf("  %-32s %+5ld MiB  %.2f s  %s\n", a.what, MemoryMiB(service.pid, "VmHWM") - idle,
                seconds, status == 0 ? "no answer" : std::to_string(status).c_str());
  }
}

} // namespace

void PrintLoadFigures(const std::string& servicePath) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures as they come, also when cut short
  char folder[] = "/tmp/gateway-load-XXXXXX";
  if (!::mkdtemp(folder))
    throw std::runtime_error("no temporary folder");
  PrintThroughput(servicePath, folder);
  PrintAttackMemory(servicePath, folder);
  // Removes the folder and the files the services left in it once both parts have printed.
  std::system((std::string("rm -rf ") + folder).c_str());
}

} // namespace gateway_bench
