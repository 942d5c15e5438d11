// A second start of the sendora executable while a first one runs, as a user
// or the desktop's launcher starts it: real processes on the private Xvfb
// display, each test with its own HOME and XDG folders. The launcher's words
// come from the desktop entry that is installed.
#include "FreshUser.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

using sendora_test::ChildProcess;
using sendora_test::RunProcess;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBin = SENDORA_BINARY_DIR "/bin/sendora";
const std::string kNewSMS = "New SMS - Sendora";
const std::string kNewReminder = "New reminder - Sendora";
const std::string kAlreadyRunning = "Sendora is already running";

// Key=value lines of one group of the desktop entry.
std::map<std::string, std::string> DesktopGroup(const std::string& group) {
  std::ifstream in(SENDORA_SOURCE_DIR "/packaging/sendora.desktop");
  std::map<std::string, std::string> keys;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[')
      inside = line == "[" + group + "]";
    else if (inside && line.find('=') != std::string::npos)
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  return keys;
}

// The words after the program's name in an Exec line.
std::vector<std::string> ExecWords(const std::string& exec) {
  std::istringstream words(exec);
  std::vector<std::string> out;
  for (std::string w; words >> w;)
    out.push_back(w);
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.front(), "sendora");
  out.erase(out.begin());
  return out;
}

// Top-level windows with this title and their ids.
std::vector<std::string> Windows(const std::string& title) {
  std::istringstream tree(RunProcess({"xwininfo", "-root", "-tree"}).out);
  std::vector<std::string> ids;
  for (std::string line; std::getline(tree, line);) {
    if (line.find("\"" + title + "\"") != std::string::npos) {
      std::istringstream fields(line);
      std::string id;
      fields >> id;
      ids.push_back(id);
    }
  }
  return ids;
}

template <typename Cond> bool WaitFor(Cond cond, int seconds = 60) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (Clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string Property(const std::string& window, const std::string& name) {
  return RunProcess({"xprop", "-id", window, name}).out;
}

// Sends one line to the socket and returns the answer ("" when none came
// within 5 s or the connection was refused).
std::string Ask(const std::string& path, const std::string& line) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    pollfd p{fd, POLLIN, 0};
    char buf[64];
    ssize_t n = 0;
    if (poll(&p, 1, 5000) == 1 && (n = recv(fd, buf, sizeof buf, 0)) > 0)
      answer.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

// Ask() as another user, in a child process: true when an answer came.
bool AnsweredToNobody(const std::string& path, const std::string& line) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    _exit(Ask(path, line).empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become nobody";
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class SecondStartTest : public testing::Test {
protected:
  void SetUp() override { mkdir(runtime_.c_str(), 0700); }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& words,
                                      const std::string& startupID = "") {
    sendora_test::ChildOptions options;
    options.env = sendora_test::FreshUserEnv(home_);
    options.env.emplace_back("XDG_RUNTIME_DIR", runtime_);
    if (startupID.empty())
      options.env.emplace_back("DESKTOP_STARTUP_ID", std::nullopt);
    else
      options.env.emplace_back("DESKTOP_STARTUP_ID", startupID);
    std::vector<std::string> argv{kBin};
    argv.insert(argv.end(), words.begin(), words.end());
    return std::make_unique<ChildProcess>(argv, options);
  }

  // A first instance, up: its socket listens and (no notification area on
  // this display) its fallback New SMS window is shown.
  std::unique_ptr<ChildProcess> StartFirst() {
    auto first = Start({});
    EXPECT_TRUE(WaitFor([&] { return sendora_test::FileExists(socket_); }));
    EXPECT_TRUE(WaitFor([&] { return Windows(kNewSMS).size() == 1; }));
    return first;
  }

  // Runs a second start to its end; its status, and how long it took.
  int SecondStart(const std::vector<std::string>& words, long long& ms,
                  const std::string& startupID = "") {
    const auto started = Clock::now();
    auto second = Start(words, startupID);
    const int status = second->Wait(30000);
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return status;
  }

  // A second start that must not be handed over shows the warning and waits
  // for its OK; the first instance opens nothing.
  void ExpectWarningOnly(const std::string& why) {
    SCOPED_TRACE(why);
    const size_t before = Windows(kNewSMS).size();
    auto second = Start({});
    EXPECT_TRUE(WaitFor([] { return !Windows(kAlreadyRunning).empty(); }, 30));
    EXPECT_TRUE(second->Running());
    second->Stop();
    EXPECT_TRUE(WaitFor([] { return Windows(kAlreadyRunning).empty(); }, 10));
    EXPECT_EQ(Windows(kNewSMS).size(), before);
  }

  sendora_test::TempDir dir_{"sendora-second"};
  std::string home_ = dir_.Path();
  std::string runtime_ = home_ + "/run";
  std::string socket_ = runtime_ + "/sendora-" + std::to_string(geteuid()) + ".socket";
};

// No word, and the words of the desktop entry's two actions: each opens one
// window of its kind in the first instance, which carries the launcher's
// startup id and the window class the entry names; the second start ends
// quietly with 0.
TEST_F(SecondStartTest, HandsTheRequestToTheRunningInstance) {
  const std::map<std::string, std::string> entry = DesktopGroup("Desktop Entry");
  EXPECT_EQ(entry.at("Actions"), "new-sms;new-reminder;");
  EXPECT_EQ(entry.at("StartupNotify"), "true");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string title;
  };
  const Case cases[] = {
      {"NoWord", {}, kNewSMS},
      {"ActionNewSMS", ExecWords(DesktopGroup("Desktop Action new-sms").at("Exec")), kNewSMS},
      {"ActionNewReminder", ExecWords(DesktopGroup("Desktop Action new-reminder").at("Exec")),
       kNewReminder},
  };
  auto first = StartFirst();
  int time = 42;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sms = Windows(kNewSMS).size();
    const size_t reminders = Windows(kNewReminder).size();
    // The launcher's id ends in the time of the click that started it.
    const std::string userTime = std::to_string(++time);
    const std::string startupID = std::string("launcher-") + c.name + "_TIME" + userTime;
    // The root window hears the startup notification messages.
    const std::string heard = home_ + "/root-" + c.name + ".txt";
    sendora_test::ChildOptions listen;
    listen.stdoutFile = heard;
    ChildProcess xev({"stdbuf", "-oL", "xev", "-root", "-event", "property"}, listen);
    EXPECT_TRUE(WaitFor(
        [&] {
          RunProcess({"xprop", "-root", "-f", "SENDORA_PROBE", "8s", "-set", "SENDORA_PROBE", "x"});
          return sendora_test::ReadFile(heard).find("SENDORA_PROBE") != std::string::npos;
        },
        10));
    long long ms = 0;
    EXPECT_EQ(SecondStart(c.words, ms, startupID), 0);
    std::cout << "[ figure   ] hand-over " << c.name << ": " << ms
              << " ms from the second start to its end in this build (release: scripts/bench.sh "
                 "second_start; goal < 200 ms)"
              << std::endl;
    const size_t expectedSMS = sms + (c.title == kNewSMS ? 1 : 0);
    const size_t expectedReminders = reminders + (c.title == kNewReminder ? 1 : 0);
    EXPECT_TRUE(WaitFor([&] {
      return Windows(kNewSMS).size() == expectedSMS &&
             Windows(kNewReminder).size() == expectedReminders;
    }));
    EXPECT_TRUE(Windows(kAlreadyRunning).empty());
    // The new window took the launcher's time, and the first instance told
    // the launcher that the start is complete (its busy pointer ends).
    bool found = false;
    for (const std::string& window : Windows(c.title))
      found = found || Property(window, "_NET_WM_USER_TIME").find("= " + userTime + "\n") !=
                           std::string::npos;
    EXPECT_TRUE(found) << "no " << c.title << " window took the time of " << startupID;
    EXPECT_TRUE(WaitFor(
        [&] {
          return sendora_test::ReadFile(heard).find("_NET_STARTUP_INFO_BEGIN") != std::string::npos;
        },
        10));
    xev.Stop();
  }
  const std::string windowClass = Property(Windows(kNewSMS).front(), "WM_CLASS");
  EXPECT_NE(windowClass.find(", \"" + entry.at("StartupWMClass") + "\""), std::string::npos)
      << windowClass;
  EXPECT_TRUE(first->Running());
  first->Stop();
}

// A first start with an action's word opens that window itself.
TEST_F(SecondStartTest, FirstStartWithAnActionOpensItsWindow) {
  auto first = Start({"new_reminder"});
  EXPECT_TRUE(WaitFor([] { return Windows(kNewReminder).size() == 1; }));
  first->Stop();
}

// An instance killed outright leaves its socket and its lock behind; the
// next start takes both over and serves second starts.
TEST_F(SecondStartTest, SocketAndLockOfAKilledInstanceDoNotBlock) {
  auto killed = StartFirst();
  kill(killed->Pid(), SIGKILL);
  killed->Wait(10000);
  ASSERT_TRUE(sendora_test::FileExists(socket_));
  ASSERT_TRUE(sendora_test::FileExists(home_ + "/AMX_Sendora"));
  EXPECT_TRUE(WaitFor([] { return Windows(kNewSMS).empty(); }));

  auto fresh = StartFirst();
  long long ms = 0;
  EXPECT_EQ(SecondStart({}, ms), 0);
  EXPECT_TRUE(WaitFor([] { return Windows(kNewSMS).size() == 2; }));
  EXPECT_TRUE(Windows(kAlreadyRunning).empty());
  fresh->Stop();
}

// A first instance that does not answer (stopped) gets the warning shown
// instead of a second start that hangs.
TEST_F(SecondStartTest, FirstThatDoesNotAnswerGivesTheWarning) {
  auto first = StartFirst();
  kill(first->Pid(), SIGSTOP);
  ExpectWarningOnly("stopped first instance");
  kill(first->Pid(), SIGCONT);
  first->Stop();
}

// A socket that others could reach, or that another user owns, is not
// asked: the second start shows the warning.
TEST_F(SecondStartTest, SocketOthersCouldReachIsNotAsked) {
  auto first = StartFirst();
  chmod(socket_.c_str(), 0666);
  ExpectWarningOnly("mode 0666");
  chmod(socket_.c_str(), 0600);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(socket_.c_str(), 65534, 65534), 0);
    ExpectWarningOnly("owned by nobody");
  }
  first->Stop();
}

// The running instance takes only its two requests, and only from its own
// user: anything else gets no answer and opens nothing.
TEST_F(SecondStartTest, ChannelRefusesUnknownRequestsAndOtherUsers) {
  auto first = StartFirst();
  for (const char* line : {"open /etc/passwd\n", "new-sms\x01\n", "new-sms \n", "NEW-SMS\n",
                           "new-sms id with spaces\n", "new-sms\n"}) {
    const bool known = std::string(line) == "new-sms\n";
    SCOPED_TRACE(line);
    EXPECT_EQ(Ask(socket_, line), known ? "ok\n" : "");
  }
  EXPECT_TRUE(WaitFor([] { return Windows(kNewSMS).size() == 2; }));
  if (geteuid() == 0) {
    chmod(socket_.c_str(), 0666);
    EXPECT_FALSE(AnsweredToNobody(socket_, "new-sms\n"));
    chmod(socket_.c_str(), 0600);
  }
  EXPECT_EQ(Windows(kNewSMS).size(), 2u);
  first->Stop();
}

} // namespace
