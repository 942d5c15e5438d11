// The real service's HTTP front end against clients built to exhaust it:
// bodies that grow while read, endless request lines and headers, slow
// clients (slowhttptest), idle connections, many connections from one
// address, a stop with slow clients connected; and behind a real nginx.
#include "GatewaydProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using gatewayd_test::CGatewaydProcess;
using gatewayd_test::CRawConnection;
using gatewayd_test::Endpoint;
using gatewayd_test::HttpReply;
using gatewayd_test::MemoryMiB;
using gatewayd_test::Post;
using nlohmann::json;
using sendora_test::TempDir;
using Clock = std::chrono::steady_clock;

// One mebibyte; the empty-objects document below is grown to just under four of these.
constexpr std::size_t kMiB = 1024 * 1024;

// Uses the monotonic clock, so a change of the system time cannot move the time bounds that the
// tests check.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Pieces of a request that never ends: count pieces, each from make(i),
// then last.
std::function<std::string()> Pieces(int count, std::function<std::string(int)> make,
                                    std::string last = {}) {
  // The lambda keeps its own counter i, so each call of the returned function moves one step on.
  // `make` sees i after the increment, so with count 2 the calls give make(1), make(2), last, and
  // then an empty string on every later call.
  return [i = 0, count, make, last]() mutable {
    // Once `last` has been given, i has passed count.
    if (i > count)
      return std::string();
    return i++ < count ? make(i) : last;
  };
}

// A whole verifyAccount request as raw text, with `extraHeaders` placed before Content-Length. The
// length is computed from `body`, so it stays right if the body changes. Connection: close makes
// the reply end the connection.
std::string VerifyRequest(const std::string& extraHeaders) {
  const std::string body =
      R"({"protocol":1,"op":"verifyAccount","client":{"accountID":"4711","email":"a@b.org"}})";
  return "POST /api/v1/verifyAccount HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
         "Content-Type: application/json\r\n" +
         extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each Start runs one service process in the fixture's temporary folder. `at_` carries that
// process's port for both Post and the raw connections.
class FrontLimitsTest : public ::testing::Test {
protected:
  // Replaces any earlier process, and takes the port from the new one so that later calls reach
  // it.
  void Start(std::vector<std::string> args = {}) {
    service_ = std::make_unique<CGatewaydProcess>(dir_.Path(), std::move(args));
    at_.port = service_->Port();
  }

  // A request as the program sends it; the account does not exist.
  HttpReply Normal() {
    // No account 4711 is ever created in these tests, so the answer is code 2012.
    const json doc = {{"protocol", 1},
                      {"op", "verifyAccount"},
                      {"client", {{"accountID", "4711"}, {"email", "anna@example.org"}}}};
    return Post(at_, "verifyAccount", doc);
  }

  // A normal request is answered, and at once.
  void ExpectAnsweredQuickly(const std::string& during) {
    // The error comes inside an HTTP 200 reply; value("code", 0) gives 0 when the reply has no
    // code, so a reply with no code fails too.
    const auto start = Clock::now();
    const HttpReply r = Normal();
    EXPECT_EQ(r.status, 200) << during;
    EXPECT_EQ(r.doc.value("code", 0), 2012) << during;
    EXPECT_LT(SecondsSince(start), 1.0) << during;
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(at_.port); }

  TempDir dir_;
  std::unique_ptr<CGatewaydProcess> service_;
  Endpoint at_;
};

TEST_F(FrontLimitsTest, RequestsThatGrowWhileReadAreRefusedAndCostLittle) {
  Start();
  ExpectAnsweredQuickly("before");
  // Resident memory before any attack; it is compared at the end with VmHWM, the peak.
  const long idle = MemoryMiB(service_->Pid(), "VmRSS");
  // 256 MiB of zeros at gzip's fastest level compress to a small body; the ASSERT makes sure the
  // pipe gave real output.
  const std::string bomb =
      sendora_test::RunProcess({"sh", "-c", "head -c 268435456 /dev/zero | gzip -1"}).out;
  ASSERT_GT(bomb.size(), 1000u);
  // A 64 KiB chunk. chunkSize holds its chunked-encoding size line in hex, "10000\r\n".
  const std::string chunk(64 * 1024, ' ');
  std::ostringstream chunkSize;
  chunkSize << std::hex << chunk.size() << "\r\n";

  struct Attack {
    const char* what;
    std::string head;
    std::function<std::string()> more;
    int status;
  };
  // Each attack sends `head`, then whatever `more` yields. 1024 chunks of 64 KiB make 64 MiB, 256
  // pieces make 16 MiB, and 100 pieces of 1000 lines make 100,000 headers.
  const Attack attacks[] = {
      {"gzip bomb", // 256 MiB inflated
       "POST /api/v1/send HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       "Content-Encoding: gzip\r\nContent-Length: " +
           std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
       {},
       415},
      {"chunked body of 64 MiB",
       "POST /api/v1/send HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       Pieces(
           1024, [&](int) { return chunkSize.str() + chunk + "\r\n"; }, "0\r\n\r\n"),
       413},
      {"request line of 16 MiB without end", "GET /",
       Pieces(256, [&](int) { return std::string(chunk.size(), 'a'); }), 400},
      {"100,000 header lines", "GET / HTTP/1.1\r\nHost: x\r\n",
       Pieces(
           100,
           [](int i) {
             // Names are numbered i*1000+j with i from 1 to 100, so they run from 1000 to 100999
             // and no name repeats.
             std::string lines;
             for (int j = 0; j < 1000; ++j)
               lines += "X-Line-" + std::to_string(i * 1000 + j) + ": v\r\n";
             return lines;
           },
           "\r\n"),
       400},
  };
  // After each attack a normal request must still be answered at once, which shows that the
  // refused connection did not stall the others.
  for (const Attack& a : attacks) {
    CRawConnection attacker(at_.port);
    EXPECT_EQ(attacker.Exchange(a.head, a.more), a.status) << a.what;
    ExpectAnsweredQuickly(a.what);
  }

  // Every {} would cost over 100 bytes once built.
  std::string empties = R"({"protocol":1,"op":"send","client":{},"messages":[{})";
  // Each ",{}" adds 3 bytes, so the loop appends about 1.4 million empty objects before the
  // closing "]}".
  while (empties.size() < 4 * kMiB - 10)
    empties += ",{}";
  const HttpReply r = Post(at_, "/api/v1/send", empties + "]}");
  EXPECT_EQ(r.doc.value("code", 0), 2061);
  EXPECT_EQ(r.doc.value("text", ""), "2061 Request refused: document holds too many values");
  ExpectAnsweredQuickly("after the empty objects");

  // VmHWM is the peak resident size, so this bound covers every attack above, not just the state
  // at the end.
  EXPECT_LT(MemoryMiB(service_->Pid(), "VmHWM") - idle, 64) << "MiB above idle at the peak";
}

// slowhttptest decides "service available" with a probe of its own; its
// exit status says nothing, its CSV does.
int SecondsUnavailable(const std::string& csv) {
  // Skips the header line and counts the rows whose last field is "0". With no rows (for example a
  // missing file) it gives -1, so the EXPECT of 0 fails instead of passing on no data.
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line); // Seconds,Closed,Pending,Connected,Service Available
  int unavailable = 0, rows = 0;
  while (std::getline(in, line)) {
    ++rows;
    // If a line has no comma, rfind gives npos, npos+1 wraps to 0, and the whole line is compared.
    if (line.substr(line.rfind(',') + 1) == "0")
      ++unavailable;
  }
  return rows == 0 ? -1 : unavailable;
}

TEST_F(FrontLimitsTest, SlowClientsDoNotHoldOthersUp) {
  Start();
  const std::vector<std::string> common = {"slowhttptest", "-c", "50", "-r", "50",
                                           "-l",           "6",  "-p", "2",  "-g"};
  struct Mode {
    const char* what;
    std::vector<std::string> args;
  };
  const Mode modes[] = {
      {"headers", {"-H", "-i", "2", "-x", "24", "-u", Url() + "/"}},
      {"body", {"-B", "-i", "2", "-x", "10", "-s", "8192", "-u", Url() + "/api/v1/send"}},
      {"read", {"-X", "-k", "2", "-n", "1", "-w", "10", "-y", "20", "-z", "32", "-u", Url() + "/"}},
  };
  for (const Mode& m : modes) {
    std::vector<std::string> argv = common;
    argv.insert(argv.end(), m.args.begin(), m.args.end());
    // The per-mode prefix lies in the test folder; with -g, slowhttptest writes prefix.csv, which
    // SecondsUnavailable reads.
    const std::string prefix = dir_ / m.what;
    argv.insert(argv.end(), {"-o", prefix});
    sendora_test::ChildOptions quiet;
    quiet.stdoutFile = prefix + ".out";
    quiet.stderrFile = prefix + ".err";
    sendora_test::ChildProcess attack(argv, quiet);
    // The 1.5 s pause lets the slow connections open before the first probe; four probes 0.7 s
    // apart then spread over the attack.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < 4; ++i) {
      ExpectAnsweredQuickly(m.what);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    ASSERT_NE(attack.Wait(20000), -1) << m.what;
    EXPECT_EQ(SecondsUnavailable(prefix + ".csv"), 0) << m.what;
  }
}

// At a bound, the connection idle the longest makes room, whether the
// bound is the total or the one per address.
TEST_F(FrontLimitsTest, IdleConnectionsMakeRoomForNewClients) {
  // 300 idle connections exceed the bound of 50 in the second setup. The normal request can then
  // be served only if an idle connection is closed to make room.
  const std::vector<std::string> setups[] = {{}, {"--max-connections", "50"}};
  for (const auto& args : setups) {
    Start(args);
    std::vector<std::unique_ptr<CRawConnection>> idle;
    for (int i = 0; i < 300; ++i)
      idle.push_back(std::make_unique<CRawConnection>(at_.port));
    ExpectAnsweredQuickly(args.empty() ? "defaults" : args[0]);
    // The idle connections of this round are dropped at the end of the iteration, after the stop.
    service_->Stop();
  }
}

TEST_F(FrontLimitsTest, BusyConnectionsAreBoundedPerAddressAndInTotal) {
  Start({"--max-connections-per-address", "4", "--max-connections", "6"});
  // A request head with no blank line never completes, so its connection stays busy rather than
  // idle.
  const std::string started = "POST /api/v1/send HTTP/1.1\r\nHost: x\r\n";
  const std::string whole = "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::vector<std::unique_ptr<CRawConnection>> busy;
  const auto open = [&](const std::string& from) {
    busy.push_back(std::make_unique<CRawConnection>(at_.port, from));
    ASSERT_TRUE(busy.back()->Send(started));
    // Unread, it would count as idle and make room for a newcomer.
    ASSERT_TRUE(busy.back()->ReadByServiceWithin(10000));
  };
  for (int i = 0; i < 4; ++i)
    open("127.0.0.1");
  EXPECT_TRUE(CRawConnection(at_.port, "127.0.0.1").ClosedWithin(2000)) << "fifth from one address";
  EXPECT_EQ(CRawConnection(at_.port, "127.0.0.2").Exchange(whole), 404) << "another address";

  // 4 + 2 busy connections reach the total of 6, so a seventh from a fourth address is closed.
  open("127.0.0.2");
  open("127.0.0.3");
  EXPECT_TRUE(CRawConnection(at_.port, "127.0.0.4").ClosedWithin(2000)) << "seventh in all";
  // Dropping the busy connections frees room. WaitFor retries because the service sees the closes
  // only after a delay.
  busy.clear();
  EXPECT_TRUE(gatewayd_test::WaitFor(
      [&] { return CRawConnection(at_.port, "127.0.0.4").Exchange(whole) == 404; }, 5));
}

// Behind a trusted proxy the bound per address holds for the client the
// proxy names, and the client over it is told to try again later.
TEST_F(FrontLimitsTest, ForwardedClientsAreBoundedEachByItsAddress) {
  Start({"--trusted-proxy", "127.0.0.1", "--max-connections-per-address", "1"});
  const auto from = [](const std::string& client) {
    return "POST /api/v1/verifyAccount HTTP/1.1\r\nHost: x\r\nX-Real-IP: " + client +
           "\r\nContent-Length: 100\r\n\r\n{";
  };
  CRawConnection held(at_.port);
  ASSERT_TRUE(held.Send(from("198.51.100.1")));
  ASSERT_TRUE(held.ReadByServiceWithin(10000));
  // A short pause, so the service has counted `held` before the next connection arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(CRawConnection(at_.port).Exchange(from("198.51.100.1")), 429);
  EXPECT_EQ(CRawConnection(at_.port).RoundTrip(VerifyRequest("X-Real-IP: 198.51.100.2\r\n")), 200);
}

// A client that asks before sending a large body is told to go on.
TEST_F(FrontLimitsTest, ClientAskingToContinueIsToldTo) {
  Start();
  CRawConnection asking(at_.port);
  // Only headers are sent; the interim status 100 must come before any body byte.
  EXPECT_EQ(asking.Exchange("POST /api/v1/send HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                            "Content-Length: 2000000\r\n\r\n"),
            100);
}

// Before, each read had its own time-out, so one header line every few
// seconds held a connection for ever.
TEST_F(FrontLimitsTest, SlowRequestIsCutAtItsDeadlineAndIdleOneAfterItsTime) {
  // If lines kept the connection alive, the loop would run 16 lines at up to 500 ms each. The 5 s
  // bound shows that the 2 s deadline covers the whole request, and a failed Send counts as
  // closed.
  Start({"--request-timeout", "2", "--idle-timeout", "1"});
  CRawConnection slow(at_.port);
  const auto start = Clock::now();
  ASSERT_TRUE(slow.Send("POST /api/v1/send HTTP/1.1\r\n"));
  bool closed = false;
  for (int i = 0; i < 16 && !closed; ++i)
    closed = !slow.Send("X-Slow: " + std::to_string(i) + "\r\n") || slow.ClosedWithin(500);
  EXPECT_TRUE(closed);
  EXPECT_LT(SecondsSince(start), 5.0);

  // This connection sends nothing, so only the idle time-out of 1 s can close it.
  CRawConnection silent(at_.port);
  EXPECT_TRUE(silent.ClosedWithin(4000));
}

TEST_F(FrontLimitsTest, StopsAtOnceWithSlowClientsConnected) {
  Start();
  std::vector<std::unique_ptr<CRawConnection>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<CRawConnection>(at_.port));
    // Headers with no blank line leave all 20 requests unfinished during the stop.
    ASSERT_TRUE(slow.back()->Send("POST /api/v1/send HTTP/1.1\r\nX-Slow: 1\r\n"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service_->Terminate(3000), 0);
}

} // namespace

// nginx in front, as docs/production.md sets it up, on a port of its own.
class CNginx {
public:
  // The port is taken first because Config writes it into the listen line.
  CNginx(const std::string& dir, int servicePort) : port_(sendora_test::FreePort()) {
    // Config runs the workers as user nobody, who must be able to enter the folder.
    std::filesystem::permissions(dir, std::filesystem::perms(0755)); // for its workers
    // `tmp` holds all the temp paths that Config names.
    std::filesystem::create_directories(dir + "/tmp");
    std::ofstream(dir + "/nginx.conf") << Config(dir, servicePort);
    sendora_test::ChildOptions options;
    options.stderrFile = dir + "/stderr.log";
    process_ = std::make_unique<sendora_test::ChildProcess>(
        std::vector<std::string>{"nginx", "-p", dir, "-c", dir + "/nginx.conf"}, options);
    // If nginx never listens, the error carries its stderr to show why.
    if (!gatewayd_test::WaitFor([&] { return Listening(); }))
      throw std::runtime_error("nginx did not start: " +
                               sendora_test::ReadFile(dir + "/stderr.log"));
  }
  int Port() const { return port_; }

private:
  // A raw connection that connects means nginx is listening; the runtime_error thrown on failure
  // means not yet.
  bool Listening() const {
    try {
      CRawConnection probe(port_);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  // "daemon off" keeps nginx as this child process, and every path lies in `dir`. X-Real-IP is set
  // from $remote_addr, while X-Forwarded-For is appended to.
  std::string Config(const std::string& dir, int servicePort) const {
    const std::string tmp = dir + "/tmp/";
    return "daemon off;\nworker_processes 1;\nuser nobody nogroup;\npid " + dir +
           "/nginx.pid;\nerror_log " + dir + "/error.log info;\n" +
           "events { worker_connections 64; }\nhttp {\n  access_log " + dir + "/access.log;\n" +
           "  client_body_temp_path " + tmp + "body; proxy_temp_path " + tmp + "proxy;\n" +
           "  fastcgi_temp_path " + tmp + "fastcgi; uwsgi_temp_path " + tmp +
           "uwsgi; scgi_temp_path " + tmp + "scgi;\n" +
           "  client_max_body_size 4m; client_header_timeout 10s; client_body_timeout 10s;\n" +
           "  limit_conn_zone $binary_remote_addr zone=peraddr:1m;\n" +
           "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n" +
           "    limit_conn peraddr 32;\n    location / {\n" +
           "      proxy_pass http://127.0.0.1:" + std::to_string(servicePort) + ";\n" +
           "      proxy_set_header X-Real-IP $remote_addr;\n" +
           "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n    }\n  }\n}\n";
  }

  // Declared before `process_`, so it is set before Config reads it in the constructor.
  int port_;
  std::unique_ptr<sendora_test::ChildProcess> process_;
};

// Only a trusted proxy names the client; anyone else's X-Forwarded-For is
// the client's word and ignored.
TEST_F(FrontLimitsTest, BehindNginxTheClientsAddressIsLoggedAndCounted) {
  Start({"--trusted-proxy", "127.0.0.1"});
  TempDir nginxDir("nginx");
  CNginx nginx(nginxDir.Path(), at_.port);
  const std::string spoof = "X-Forwarded-For: 203.0.113.7\r\nX-Real-IP: 203.0.113.7\r\n";
  EXPECT_EQ(CRawConnection(nginx.Port(), "127.0.0.2").Exchange(VerifyRequest(spoof)), 200);
  EXPECT_EQ(CRawConnection(at_.port, "127.0.0.3").Exchange(VerifyRequest(spoof)), 200);

  const std::string log = sendora_test::ReadFile(dir_ / "requests.log");
  // A forwarded client is logged by its address alone, and a direct one with its port after the
  // colon.
  EXPECT_NE(log.find(" 127.0.0.2 verifyAccount "), std::string::npos) << log;
  EXPECT_NE(log.find(" 127.0.0.3:"), std::string::npos) << log;
  EXPECT_EQ(log.find("203.0.113.7"), std::string::npos) << log;
}
