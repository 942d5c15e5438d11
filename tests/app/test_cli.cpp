// The sendora executable end to end, as a user starts it: a fresh data
// folder, the command line, the files it leaves, and the message boxes it
// shows on the private Xvfb display.
#include "Common/AMX_ResourceHolder.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

using testing::HasSubstr;
using testing::Not;

namespace {

// Must expand to a string literal, because it is joined to "/bin/" by literal concatenation. The
// folder holds the built executables and Resources.dat.
const std::string kBin = SENDORA_BINARY_DIR "/bin/";

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string, which
// is what the debug-log test checks against.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// True for any entry that stat can see, folders included.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One user with an empty home: HOME and the XDG folders point into a fresh
// temporary folder for every test.
class Child {
public:
  explicit Child(const std::string& home) : home_(home) {}

  // Drops every inherited HOME= and XDG_* entry and then points them into home_, so the child sees
  // only this test's empty home. rfind(prefix, 0) == 0 is a starts-with test. argv[0] is passed as
  // the path to posix_spawn, which does no PATH search, so args must begin with a full path.
  pid_t Start(const std::vector<std::string>& args, const std::string& outFile = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0)
        env.push_back(entry);
    }
    env.push_back("HOME=" + home_);
    env.push_back("XDG_DATA_HOME=" + home_ + "/data");
    env.push_back("XDG_CONFIG_HOME=" + home_ + "/config");
    // The char pointers point into args and env, so both must outlive the posix_spawn call below.
    std::vector<char*> argv, envp;
    for (auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Replaces the child's stdout (descriptor 1) with outFile, created with mode 0600 and
    // truncated on each run.
    if (!outFile.empty())
      posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Exit status, or -1 when it had to be killed after the time limit.
  static int Wait(pid_t pid, int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // Polls with WNOHANG every 20 ms rather than blocking, so the deadline can be checked. After
    // SIGKILL the blocking waitpid reaps the child.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    // Every Run of the same home writes the same file, so out holds only this run's output, read
    // after the child has exited.
    std::string outFile = home_ + "/stdout.txt";
    int status = Wait(Start(args, outFile));
    if (out)
      *out = ReadFile(outFile);
    return status;
  }

private:
  std::string home_;
};

// Waits until a top-level window with this title exists on the display.
bool WaitForWindow(const std::string& title, int seconds = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    // Every 100 ms the whole window tree is listed again. The title is matched with quotes around
    // it, as xwininfo prints window names that way, so only a window with exactly this name
    // matches.
    FILE* p = popen("xwininfo -root -tree 2>/dev/null", "r");
    std::string tree;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      tree.append(buf, n);
    pclose(p);
    if (tree.find("\"" + title + "\"") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string EnglishText(const std::wstring& key) {
  AMX::ResourceHolder res;
  // Reads the same Resources.dat the program uses, with language 1 selected, so the test waits for
  // the exact title text the program shows.
  res.Load(AMX::Convert::UTF82Wide(kBin + "Resources.dat"));
  res.SetLanguage(1);
  return AMX::Convert::Wide2UTF8(res.GetString(key, key, 13));
}

class CliTest : public testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sendora-cli-XXXXXX";
    // mkdtemp fills in tmpl in place; home_ copies it before tmpl goes out of scope, so each test
    // gets a new folder.
    home_ = mkdtemp(tmpl);
    // Matches XDG_DATA_HOME as Start sets it, plus the program's own subfolder.
    dataDir_ = home_ + "/data/sendora";
  }

  std::string home_;
  std::string dataDir_;
  Child child_{""};
  // Each call makes a new Child for the same folder, so files written by one run are seen by the
  // next.
  Child User() { return Child(home_); }
};

TEST_F(CliTest, LangExitStoresGermanEncipheredAndExitsZero) {
  ASSERT_EQ(User().Run({kBin + "sendora", "lang", "1031", "exit"}), 0);
  std::string file = dataDir_ + "/Settings.dat";
  ASSERT_TRUE(Exists(file));
  std::string bytes = ReadFile(file);
  // These checks only show that the bytes are not plain XML and come in whole 8-byte blocks. The
  // data tool's show command turns them back into readable XML.
  EXPECT_EQ(bytes.size() % 8, 0u);
  EXPECT_THAT(bytes, Not(HasSubstr("<?xml")));
  std::string shown;
  ASSERT_EQ(User().Run({kBin + "sendora-data", "show", file}, &shown), 0);
  EXPECT_THAT(shown, HasSubstr("<language>2</language>"));
}

TEST_F(CliTest, EmptyDataFolderWritesNothingUntilSaved) {
  // Exiting without any change must not create a settings file.
  ASSERT_EQ(User().Run({kBin + "sendora", "exit"}), 0);
  EXPECT_FALSE(Exists(dataDir_ + "/Settings.dat"));
}

TEST_F(CliTest, DebugFileWritesOneSevenFieldLinePerRecord) {
  std::string base = home_ + "/trace";
  ASSERT_EQ(User().Run({kBin + "sendora", "debug_file", base, "exit"}), 0);
  std::string log = ReadFile(base + ".log");
  ASSERT_FALSE(log.empty());
  std::istringstream lines(log);
  std::string line;
  unsigned expected = 1;
  // Lines are split on '\n' and each must still end in '\r', so every record ends in CR LF.
  while (std::getline(lines, line, '\n')) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\r') << line;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '\t');)
      fields.push_back(f);
    // At least seven tab-separated fields. Field 0 counts the records from 1, and field 3 is an
    // upper-case tag in brackets.
    ASSERT_GE(fields.size(), 7u) << line;
    EXPECT_EQ(fields[0], std::to_string(expected++));
    EXPECT_THAT(fields[3], testing::MatchesRegex("\\[[A-Z]+\\]"));
  }
  // expected starts at 1 and grows once per line, so a value above 2 means at least two records
  // were written.
  EXPECT_GT(expected, 2u);
}

// Older files load; the next save writes the current form around them.
TEST_F(CliTest, ClassVersionZeroAndPlainSettingsFilesLoad) {
  const std::pair<const char*, const char*> fixtures[] = {{"settings-v0.xml", "4711"},
                                                         {"settings-v1-plain.xml", "5150"}};
  for (auto [fixture, account] : fixtures) {
    SCOPED_TRACE(fixture);
    // The folders are made by hand because no program run has created them yet. On the second
    // fixture mkdir fails on the existing folders, which is harmless.
    mkdir((home_ + "/data").c_str(), 0700);
    mkdir(dataDir_.c_str(), 0700);
    std::string file = dataDir_ + "/Settings.dat";
    WriteFile(file, ReadFile(std::string(SENDORA_TEST_DATA "/") + fixture));
    // Changing the language forces a save, so the file is rewritten in the current form. Here lang
    // 1049 is expected to be stored as 11.
    ASSERT_EQ(User().Run({kBin + "sendora", "lang", "1049", "exit"}), 0);
    std::string shown;
    ASSERT_EQ(User().Run({kBin + "sendora-data", "show", file}, &shown), 0);
    EXPECT_THAT(shown, HasSubstr(std::string("<accountID>") + account + "</accountID>"));
    EXPECT_THAT(shown, HasSubstr("<language>11</language>"));
    EXPECT_THAT(shown, HasSubstr("<countryDomain>"));
  }
}

TEST_F(CliTest, SecondInstanceShowsTheAlreadyRunningWarning) {
  pid_t first = User().Start({kBin + "sendora"});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The first instance leaves home_/AMX_Sendora behind once it is running. Only after that is the
  // second instance started, so it must find the first one.
  while (!Exists(home_ + "/AMX_Sendora") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Exists(home_ + "/AMX_Sendora"));

  pid_t second = User().Start({kBin + "sendora", "exit"});
  EXPECT_TRUE(WaitForWindow(EnglishText(L"IDS_ERR_AlreadyRunningTitle")));
  // Both instances are stopped with SIGTERM, and Wait kills either one that is still alive after
  // 10 seconds.
  kill(second, SIGTERM);
  Child::Wait(second, 10);
  kill(first, SIGTERM);
  Child::Wait(first, 10);
}

TEST_F(CliTest, MissingResourcesAreFatal) {
  std::string exe = home_ + "/sendora";
  // The copy lives in the home folder, away from Resources.dat, and the expected window title is a
  // literal because no resource text is available to that copy.
  WriteFile(exe, ReadFile(kBin + "sendora"));
  chmod(exe.c_str(), 0755);
  pid_t pid = User().Start({exe});
  EXPECT_TRUE(WaitForWindow("Fatal error"));
  kill(pid, SIGTERM);
  Child::Wait(pid, 10);
}

} // namespace
