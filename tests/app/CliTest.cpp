// The sendora executable end to end, as a user starts it: a fresh data
// folder, the command line, the files it leaves, and the message boxes it
// shows on the private Xvfb display.
#include "Common/AMX_ResourceHolder.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "app/CommandLine.h"

#include "FreshUser.h"
#include "NamedCases.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

using sendora_test::ChildProcess;
using sendora_test::ReadFile;
using sendora_test::WriteFile;
using testing::HasSubstr;
using testing::Not;

namespace {

using sendora_test::operator<<;

// The sendora and sendora-data executables and the Resources.dat read by EnglishText are all taken
// from this one folder under the build tree.
const std::string kBin = SENDORA_BINARY_DIR "/bin/";

// A thin wrapper, so that the tests below read as plain checks on files the child processes left.
bool Exists(const std::string& path) {
  return sendora_test::FileExists(path);
}

// One user with an empty home, a fresh temporary folder for every test.
class Child {
public:
  // The home folder is the only state: every process started through this object gets its HOME and
  // XDG folders pointed into it.
  explicit Child(const std::string& home) : home_(home) {}

  // The environment comes from FreshUserEnv, so each child sees only the test's empty home and no
  // XDG folder of the user running the tests.
  ChildProcess Start(const std::vector<std::string>& args, const std::string& outFile = "") {
    sendora_test::ChildOptions options;
    options.env = sendora_test::FreshUserEnv(home_);
    options.stdoutFile = outFile;
    return ChildProcess(args, options);
  }

  // Standard output always goes to stdout.txt in the home folder and is read back only after Wait
  // returns. The returned value is whatever Wait reports, which the tests compare with 0 for a
  // clean exit.
  int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string outFile = home_ + "/stdout.txt";
    int status = Start(args, outFile).Wait(60000);
    if (out)
      *out = ReadFile(outFile);
    return status;
  }

private:
  std::string home_;
};

// Waits until a top-level window with this title exists on the display.
bool WaitForWindow(const std::string& title, int seconds = 30) {
  // Polls the whole window tree every 100 ms until the deadline. The title is matched with its
  // surrounding double quotes, as xwininfo prints window names, so a longer title that merely
  // contains it does not count.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const std::string tree = sendora_test::RunProcess({"xwininfo", "-root", "-tree"}).out;
    if (tree.find("\"" + title + "\"") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Reads the title from the built Resources.dat rather than spelling it out, so the check follows
// the resource text. The key itself is passed as the fallback.
std::string EnglishText(const std::wstring& key) {
  AMX::ResourceHolder res;
  res.Load(AMX::Convert::UTF82Wide(kBin + "Resources.dat"));
  res.SetLanguage(1);
  return AMX::Convert::Wide2UTF8(res.GetString(key, key, 13));
}

// Each test gets a new TempDir. dir_ is declared before home_ and dataDir_, so its path exists
// when they are initialised. dataDir_ is the sendora folder under the XDG_DATA_HOME that
// FreshUserEnv sets.
class CliTest : public testing::Test {
protected:
  sendora_test::TempDir dir_{"sendora-cli"};
  std::string home_ = dir_.Path();
  std::string dataDir_ = home_ + "/data/sendora";
  Child User() { return Child(home_); }
};

// Traced: "lang 1031 exit" saves Settings.dat. Its size is a multiple of 8 and it has no XML
// declaration, so it is not plain XML. sendora-data show reads it back with
// <language>2</language>.
TEST_F(CliTest, LangExitStoresGermanEncipheredAndExitsZero) {
  ASSERT_EQ(User().Run({kBin + "sendora", "lang", "1031", "exit"}), 0);
  std::string file = dataDir_ + "/Settings.dat";
  ASSERT_TRUE(Exists(file));
  std::string bytes = ReadFile(file);
  EXPECT_EQ(bytes.size() % 8, 0u);
  EXPECT_THAT(bytes, Not(HasSubstr("<?xml")));
  std::string shown;
  ASSERT_EQ(User().Run({kBin + "sendora-data", "show", file}, &shown), 0);
  EXPECT_THAT(shown, HasSubstr("<language>2</language>"));
}

// With nothing asked for, the program starts and exits without saving, so Settings.dat must not
// appear.
TEST_F(CliTest, EmptyDataFolderWritesNothingUntilSaved) {
  ASSERT_EQ(User().Run({kBin + "sendora", "exit"}), 0);
  EXPECT_FALSE(Exists(dataDir_ + "/Settings.dat"));
}

// The log is split on '\n'; each line must still end in '\r', so records end in CRLF. The fields
// are tab-separated, the first counts up from 1, and the fourth is an upper-case tag in brackets.
TEST_F(CliTest, DebugFileWritesOneSevenFieldLinePerRecord) {
  std::string base = home_ + "/trace";
  ASSERT_EQ(User().Run({kBin + "sendora", "debug_file", base, "exit"}), 0);
  std::string log = ReadFile(base + ".log");
  ASSERT_FALSE(log.empty());
  std::istringstream lines(log);
  std::string line;
  unsigned expected = 1;
  while (std::getline(lines, line, '\n')) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\r') << line;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '\t');)
      fields.push_back(f);
    ASSERT_GE(fields.size(), 7u) << line;
    EXPECT_EQ(fields[0], std::to_string(expected++));
    EXPECT_THAT(fields[3], testing::MatchesRegex("\\[[A-Z]+\\]"));
  }
  // expected starts at 1 and is incremented once per line, so a value above 2 means at least two
  // records were written.
  EXPECT_GT(expected, 2u);
}

// The log file's name reaches the file system in standard UTF-8, also for a
// character beyond the BMP, which the data files' own form writes otherwise,
// and also when the user's locale is not a UTF-8 one.
TEST_F(CliTest, DebugFileNameBeyondTheBasicPlane) {
  // The same run is repeated under both locales. ScopedEnv restores LC_ALL when the pass ends.
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const sendora_test::ScopedEnv lcAll("LC_ALL", locale);
    // The locale's name is part of the file name, so the two passes write different logs and
    // neither can pass on the other's file.
    const std::string base = home_ + "/trace " + locale + " \xF0\x9F\x98\x80 \xC3\xBC";
    ASSERT_EQ(User().Run({kBin + "sendora", "debug_file", base, "exit"}), 0);
    EXPECT_FALSE(ReadFile(base + ".log").empty());
  }
  // Every entry directly in home is checked, not only the two expected logs. A file also created
  // under another byte form of the name would therefore fail here.
  for (const auto& entry : std::filesystem::directory_iterator(home_))
    EXPECT_EQ(entry.path().string().find("\xED\xA0"), std::string::npos) << entry.path();
}

// Older files load; the next save writes the current form around them.
TEST_F(CliTest, ClassVersionZeroAndPlainSettingsFilesLoad) {
  // Each fixture is paired with the account ID it holds, which must survive the load and the save.
  const std::pair<const char*, const char*> fixtures[] = {{"settings-v0.xml", "4711"},
                                                          {"settings-v1-plain.xml", "5150"}};
  for (auto [fixture, account] : fixtures) {
    SCOPED_TRACE(fixture);
    // Both levels are created before the first run, so the fixture is in place when sendora
    // starts. On the second pass mkdir simply fails on folders that already exist.
    mkdir((home_ + "/data").c_str(), 0700);
    mkdir(dataDir_.c_str(), 0700);
    std::string file = dataDir_ + "/Settings.dat";
    WriteFile(file, ReadFile(std::string(SENDORA_TEST_DATA "/") + fixture));
    // Asking for a language makes the program save, which rewrites the old file in the current
    // form. countryDomain is checked as part of that form.
    ASSERT_EQ(User().Run({kBin + "sendora", "lang", "1049", "exit"}), 0);
    std::string shown;
    ASSERT_EQ(User().Run({kBin + "sendora-data", "show", file}, &shown), 0);
    EXPECT_THAT(shown, HasSubstr(std::string("<accountID>") + account + "</accountID>"));
    EXPECT_THAT(shown, HasSubstr("<language>11</language>"));
    EXPECT_THAT(shown, HasSubstr("<countryDomain>"));
  }
}

// The first instance gets no "exit", so it keeps running. Its AMX_Sendora file in home is awaited
// before the second start, so the second really meets a running instance.
TEST_F(CliTest, SecondInstanceShowsTheAlreadyRunningWarning) {
  ChildProcess first = User().Start({kBin + "sendora"});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Exists(home_ + "/AMX_Sendora") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Exists(home_ + "/AMX_Sendora"));

  ChildProcess second = User().Start({kBin + "sendora", "exit"});
  EXPECT_TRUE(WaitForWindow(EnglishText(L"IDS_ERR_AlreadyRunningTitle")));
  second.Stop();
  first.Stop();
}

// The binary is copied alone into home with mode 0755, so no Resources.dat lies beside it.
TEST_F(CliTest, MissingResourcesAreFatal) {
  std::string exe = home_ + "/sendora";
  WriteFile(exe, ReadFile(kBin + "sendora"));
  chmod(exe.c_str(), 0755);
  ChildProcess shown = User().Start({exe});
  EXPECT_TRUE(WaitForWindow("Fatal error"));
  shown.Stop();
}

// The words alone, without a process: what each command line asks for.
struct WordsCase {
  const char* name;
  // Only the words after the program's name; the test puts "sendora" in front.
  std::vector<std::wstring> words; // after the program's name
  // The expected result, compared whole with the parser's result through CCommandLine's equality.
  AMX_Sendora::CCommandLine asked;
};

// Lets each table row start from a default CCommandLine and set only the fields it expects. The
// rows' lambdas capture nothing, so they convert to this function pointer.
AMX_Sendora::CCommandLine Asked(void (*set)(AMX_Sendora::CCommandLine&)) {
  AMX_Sendora::CCommandLine asked;
  set(asked);
  return asked;
}

class CommandLineWords : public testing::TestWithParam<WordsCase> {};

TEST_P(CommandLineWords, AskFor) {
  std::vector<std::wstring> args{L"sendora"};
  args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
  EXPECT_EQ(AMX_Sendora::ParseCommandLineWords(args), GetParam().asked);
}

using CL = AMX_Sendora::CCommandLine;

// The table's rules are these. Keywords match in any case. Words with a dash or slash prefix are
// unknown and ignored. A keyword without its value is dropped. A later value replaces an earlier
// one. A lang value is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineWords,
    testing::Values(
        WordsCase{"Nothing", {}, CL()},
        WordsCase{"Exit", {L"exit"}, Asked([](CL& c) { c.exit = true; })},
        WordsCase{"ExitUpperCase", {L"EXIT"}, Asked([](CL& c) { c.exit = true; })},
        WordsCase{"DashAndSlashAreUnknown", {L"-exit", L"/exit"}, CL()},
        WordsCase{"LangThenExit", {L"lang", L"1031", L"exit"}, Asked([](CL& c) {
                    c.langGiven = true;
                    c.lang = L"1031";
                    c.exit = true;
                  })},
        WordsCase{"LangNotANumberIsKeptAsWritten", {L"lang", L"2052x"}, Asked([](CL& c) {
                    c.langGiven = true;
                    c.lang = L"2052x";
                  })},
        WordsCase{"LangWithoutValue", {L"lang"}, CL()},
        WordsCase{
            "LangRepeatedWithoutValueKeepsTheFirst", {L"lang", L"1031", L"lang"}, Asked([](CL& c) {
              c.langGiven = true;
              c.lang = L"1031";
            })},
        WordsCase{"LangLastValueWins", {L"lang", L"1031", L"lang", L"1036"}, Asked([](CL& c) {
                    c.langGiven = true;
                    c.lang = L"1036";
                  })},
        WordsCase{"Debug", {L"debug"}, Asked([](CL& c) { c.debug = true; })},
        WordsCase{"DebugFileWithoutValue", {L"Debug_File"}, CL()},
        WordsCase{"DebugFile", {L"debug_file", L"/tmp/trace"}, Asked([](CL& c) {
                    c.debugFile = L"/tmp/trace";
                  })},
        WordsCase{"ServerWithPort",
                  {L"server_addr", L"gw.example", L"server_port", L"8443"},
                  Asked([](CL& c) {
                    // serverGiven is set only when server_addr comes with a value. With
                    // server_port alone it stays false and only serverPort is filled.
                    c.serverGiven = true;
                    c.serverAddr = L"gw.example";
                    c.serverPort = L"8443";
                  })},
        WordsCase{"ServerPortAloneKeepsTheResourceList",
                  {L"server_port", L"8443"},
                  Asked([](CL& c) { c.serverPort = L"8443"; })},
        WordsCase{"ServerWithoutValue", {L"server_addr"}, CL()},
        WordsCase{"LangUpperCase", {L"LANG", L"1049"}, Asked([](CL& c) {
                    c.langGiven = true;
                    c.lang = L"1049";
                  })},
        WordsCase{"NewSMS", {L"new_sms"}, Asked([](CL& c) { c.newSMS = true; })},
        WordsCase{
            "NewReminderUpperCase", {L"NEW_REMINDER"}, Asked([](CL& c) { c.newReminder = true; })},
        WordsCase{"NewWordsWithDashesAreUnknown", {L"--new-sms", L"-new_reminder"}, CL()}),
    sendora_test::CaseName());

} // namespace
