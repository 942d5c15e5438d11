// What the real sendora-gatewayd keeps on disk: outbox.jsonl in step with
// the database through kills, torn lines and files that cannot be
// written; files private whatever the umask; retention; outside text
// escaped on the operator's terminal and in the log. The service runs
// under umask 022, as from an operator's shell, with its standard error
// in a file.
#include "GatewaydProcess.h"
#include "NamedCases.h"

#include "gatewayd/SafeText.h"
#include "gatewayd/TimeText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace {

using sendora_test::operator<<;
using gatewayd_test::CReadyProcess;
using gatewayd_test::Endpoint;
using gatewayd_test::HttpReply;
using gatewayd_test::Message;
using gatewayd_test::Post;
using gatewayd_test::WaitFor;
using nlohmann::json;
using sendora_test::ReadFile;
using sendora_test::TempDir;
namespace fs = std::filesystem;

const char* const kAccount = "4711";
const char* const kEmail = "anna@example.org";
const char* const kNumber = "+4915112345678";
const int64_t kDay = 86400;

int64_t UtcNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The service of one test folder, started through the shell so that it
// inherits umask 022 and writes its standard error to service.err.
class CService {
public:
  CService(const TempDir& dir, std::vector<std::string> extra)
      : child_(Argv(dir, std::move(extra)), "listening on "),
        port_(std::stoi(child_.FirstLine().substr(13))) {}

  Endpoint At() const { return {port_, false, {}}; }
  void Kill() {
    ::kill(child_.Pid(), SIGKILL);
    child_.Wait(5000);
  }

private:
  static std::vector<std::string> Argv(const TempDir& dir, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "umask 022; err=$1; shift; exec \"$@\" 2>>\"$err\"",
                                     "sh",
                                     dir / "service.err",
                                     gatewayd_test::ServiceBinary(),
                                     "--port",
                                     "0",
                                     "--log",
                                     dir / "requests.log"};
    if (std::find(extra.begin(), extra.end(), "--db") == extra.end())
      extra.insert(extra.begin(), {"--db", dir / "gateway.db"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  CReadyProcess child_;
  int port_ = 0;
};

json Client(const std::string& code, const std::string& email = kEmail) {
  return {{"accountID", kAccount}, {"email", email}, {"installCode", code}, {"language", 1}};
}

std::string CodeInMail(const std::string& mail) {
  std::smatch m;
  static const std::regex code(R"(Installation code: ([A-Z0-9-]+))");
  return std::regex_search(mail, m, code) ? m[1].str() : std::string();
}

// Creates and confirms Anna's account through HTTP; her code.
std::string CreateAndConfirm(const Endpoint& at, const std::string& mailDir) {
  const HttpReply created = Post(
      at, "createAccount", json{{"protocol", 1}, {"op", "createAccount"}, {"client", Client("")}});
  EXPECT_EQ(created.doc.value("ok", false), true) << created.body;
  // The code mail leaves a queue shortly after the answer.
  std::string code;
  for (const std::string& mail : gatewayd_test::WaitForMails(mailDir, 1))
    if (const std::string found = CodeInMail(mail); !found.empty())
      code = found;
  const HttpReply confirmed =
      Post(at, "confirmAccount",
           json{{"protocol", 1}, {"op", "confirmAccount"}, {"client", Client(code)}});
  EXPECT_EQ(confirmed.doc.value("ok", false), true) << confirmed.body;
  return code;
}

json SendDoc(const std::string& code, const std::vector<json>& messages) {
  return {{"protocol", 1},
          {"op", "send"},
          {"client", Client(code)},
          {"messages", messages},
          {"utcOffset", 0}};
}

HttpReply Send(const Endpoint& at, const std::string& code, const std::vector<json>& messages) {
  return Post(at, "send", SendDoc(code, messages));
}

std::string PrintOutbox(const TempDir& dir) {
  const sendora_test::RunResult shown = sendora_test::RunProcess(
      {gatewayd_test::ServiceBinary(), "--print-outbox", "--db", dir / "gateway.db"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  return shown.out;
}

// The message ids --print-outbox shows, in its order.
std::vector<int64_t> PrintedIds(const TempDir& dir) {
  std::vector<int64_t> ids;
  const std::string out = PrintOutbox(dir);
  static const std::regex id(R"(  #(\d+)  )");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), id); it != std::sregex_iterator();
       ++it)
    ids.push_back(std::stoll((*it)[1].str()));
  return ids;
}

// The ids of outbox.jsonl in its order; every line must be whole JSON.
std::vector<int64_t> FileIds(const std::string& path) {
  std::vector<int64_t> ids;
  if (!fs::exists(path))
    return ids;
  const std::string text = ReadFile(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "a torn last line";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const json doc = json::parse(line, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << line;
    ids.push_back(doc.is_object() ? doc.value("id", int64_t{-1}) : -1);
  }
  return ids;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class Records : public testing::Test {
protected:
  void Start(std::vector<std::string> extra = {}) {
    service_.reset();
    service_ = std::make_unique<CService>(dir_, std::move(extra));
  }
  std::string Outbox() const { return dir_ / "outbox.jsonl"; }
  void SendWhileUnwritable(const std::string& outbox);

  TempDir dir_{"sendora-records"};
  std::unique_ptr<CService> service_;
};

// Sends stream in while the service is killed at a different
// moment each round; after each restart the file and the database agree.
TEST_F(Records, KillDuringSendsLeavesFileAndDatabaseInStep) {
  Start({"--credit", "100000000", "--daily-limit", "100000000"});
  const std::string code = CreateAndConfirm(service_->At(), dir_ / "mail");
  std::atomic<int> sent{0};
  for (const int delayMs : {0, 10, 25, 50, 80, 120, 170, 230, 300, 400}) {
    std::atomic<bool> stop{false};
    const auto stream = [&, at = service_->At()] {
      while (!stop) {
        // Batches: the appends of many lines take long enough to be hit.
        std::vector<json> batch;
        for (int i = 0; i < 20; ++i)
          batch.push_back(Message("k" + std::to_string(sent++), kNumber, "stream"));
        if (Send(at, code, batch).status == 0)
          break;
      }
    };
    std::thread sender(stream);
    std::thread second(stream);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs + 20));
    service_->Kill();
    stop = true;
    sender.join();
    second.join();
    Start({"--credit", "100000000", "--daily-limit", "100000000"});
    EXPECT_EQ(FileIds(Outbox()), PrintedIds(dir_)) << "killed after " << delayMs << " ms";
  }
  EXPECT_GT(PrintedIds(dir_).size(), 100u);
}

TEST_F(Records, TornLineIsCutAndMissingLinesAdded) {
  Start();
  const std::string code = CreateAndConfirm(service_->At(), dir_ / "mail");
  for (const char* key : {"a", "b", "c"})
    ASSERT_EQ(Send(service_->At(), code, {Message(key, kNumber, "text")}).status, 200);
  service_.reset();
  const std::vector<int64_t> printed = PrintedIds(dir_);
  ASSERT_EQ(printed.size(), 3u);
  // A crash inside the second append: half its line, nothing of the third.
  const std::string text = ReadFile(Outbox());
  const std::size_t second = text.find('\n') + 1;
  sendora_test::WriteFile(Outbox(), text.substr(0, second + 10));
  Start();
  EXPECT_EQ(FileIds(Outbox()), printed);
  EXPECT_NE(ReadFile(dir_ / "service.err").find("cut a torn last line"), std::string::npos);
  // The next message goes on a line of its own.
  ASSERT_EQ(Send(service_->At(), code, {Message("d", kNumber, "text")}).status, 200);
  EXPECT_EQ(FileIds(Outbox()), PrintedIds(dir_));
}

// Sends are accepted while the file cannot be written; the failure is
// logged once, however many sends and retries follow.
void Records::SendWhileUnwritable(const std::string& outbox) {
  const std::string code = CreateAndConfirm(service_->At(), dir_ / "mail");
  for (const char* key : {"a", "b", "c"}) {
    const HttpReply r = Send(service_->At(), code, {Message(key, kNumber, "text")});
    EXPECT_EQ(r.doc["results"][0].value("accepted", false), true) << r.body;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(ReadFile(dir_ / "service.err"), "cannot write the outbox file " + outbox), 1)
      << ReadFile(dir_ / "service.err");
  EXPECT_EQ(PrintedIds(dir_).size(), 3u);
}

// The lines arrive when the file can be written again.
TEST_F(Records, UnwritableOutboxLosesNothing) {
  fs::create_directory(Outbox()); // no file can be opened there
  Start();
  SendWhileUnwritable(Outbox());
  fs::remove(Outbox());
  ASSERT_TRUE(WaitFor([&] { return FileIds(Outbox()).size() == 3; }, 5));
  EXPECT_EQ(FileIds(Outbox()), PrintedIds(dir_));
  EXPECT_NE(ReadFile(dir_ / "service.err").find("is written again"), std::string::npos);
}

// The file refuses writes in the middle of a run (immutable): the lines
// after the last one written arrive once it takes them again.
TEST_F(Records, OutboxFailingMidRunCatchesUp) {
  Start();
  const std::string code = CreateAndConfirm(service_->At(), dir_ / "mail");
  ASSERT_EQ(Send(service_->At(), code, {Message("first", kNumber, "text")}).status, 200);
  if (sendora_test::RunProcess({"chattr", "+i", Outbox()}).status != 0)
    GTEST_SKIP() << "chattr +i does not work here";
  for (const char* key : {"a", "b", "c"})
    Send(service_->At(), code, {Message(key, kNumber, "text")});
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  sendora_test::RunProcess({"chattr", "-i", Outbox()});
  EXPECT_EQ(Count(ReadFile(dir_ / "service.err"), "cannot write the outbox file"), 1)
      << ReadFile(dir_ / "service.err");
  ASSERT_TRUE(WaitFor([&] { return FileIds(Outbox()).size() == 4; }, 5));
  EXPECT_EQ(FileIds(Outbox()), PrintedIds(dir_));
}

TEST_F(Records, FullDeviceAsOutboxIsLoggedOnce) {
  Start({"--outbox", "/dev/full"});
  SendWhileUnwritable("/dev/full");
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Under umask 022 too; files an earlier run left readable are tightened.
TEST_F(Records, FilesAndFoldersArePrivate) {
  const std::string data = dir_ / "data";
  fs::create_directory(data);
  sendora_test::WriteFile(data + "/outbox.jsonl", "");
  fs::permissions(data + "/outbox.jsonl", fs::perms(0644));
  const std::string intake = dir_ / "intake";
  Start({"--db", data + "/db/gateway.db", "--outbox", data + "/outbox.jsonl", "--mail-dir",
         data + "/mail", "--mail-in", intake});
  const std::string code = CreateAndConfirm(service_->At(), data + "/mail");
  ASSERT_EQ(Send(service_->At(), code, {Message("a", kNumber, "text")}).status, 200);
  for (const std::string& file :
       {data + "/db/gateway.db", data + "/db/gateway.db-wal", data + "/db/gateway.db-shm",
        data + "/outbox.jsonl", std::string(dir_ / "requests.log")})
    EXPECT_EQ(ModeOf(file), 0600u) << file;
  for (const auto& e : fs::directory_iterator(data + "/mail"))
    EXPECT_EQ(ModeOf(e.path().string()), 0600u) << e.path();
  for (const std::string& folder :
       {data + "/db", data + "/mail", intake, intake + "/new", intake + "/.Rejected/new"})
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
}

// Old rows and files go at the first cleanup (at start), recent ones stay;
// later cleanups come every --cleanup-interval.
TEST_F(Records, RetentionPrunesWhatIsOld) {
  const std::string intake = dir_ / "intake";
  const std::vector<std::string> keep = {"--keep-days", "10",   "--keep-mail-days",   "5",
                                         "--mail-in",   intake, "--cleanup-interval", "1"};
  Start(keep);
  const std::string code = CreateAndConfirm(service_->At(), dir_ / "mail");
  ASSERT_EQ(Send(service_->At(), code, {Message("old", kNumber, "eleven days ago")}).status, 200);
  // A reminder withdrawn as long ago goes too.
  const std::string inAnHour = gatewayd::FormatDateTime(UtcNow() + 3600);
  ASSERT_EQ(Send(service_->At(), code, {Message("later", kNumber, "withdrawn", inAnHour)}).status,
            200);
  const json cancel = {{"protocol", 1},
                       {"op", "cancelMessages"},
                       {"client", Client(code)},
                       {"keys", json::array({"later"})}};
  ASSERT_EQ(Post(service_->At(), "cancelMessages", cancel).doc["results"][0].value("outcome", ""),
            "cancelled");
  ASSERT_NE(PrintOutbox(dir_).find("[cancelled, was due " + inAnHour + "]  withdrawn"),
            std::string::npos);
  service_.reset();

  const int64_t offset = 11 * kDay;
  const int64_t now = UtcNow() + offset; // the service's clock below
  struct Aged {
    std::string path;
    int64_t age;
    bool stays;
  };
  const std::vector<Aged> files = {
      {dir_ / "mail/old.eml", 6 * kDay, false},
      {dir_ / "mail/recent.eml", 4 * kDay, true},
      {intake + "/cur/1.old:2,S", 6 * kDay, false},
      {intake + "/cur/2.recent:2,S", 4 * kDay, true},
      {intake + "/.Rejected/new/3.old", 6 * kDay, false},
      {intake + "/.Rejected/new/4.recent", 1 * kDay, true},
  };
  for (const Aged& f : files) {
    sendora_test::WriteFile(f.path, "From: a@x.org\n\n");
    const struct timespec times[2] = {{now - f.age, 0}, {now - f.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.path.c_str(), times, 0), 0);
  }
  std::vector<std::string> withClock = keep;
  withClock.insert(withClock.end(), {"--now-offset", std::to_string(offset)});
  Start(withClock);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(files[0].path); }, 5));
  for (const Aged& f : files)
    EXPECT_EQ(fs::exists(f.path), f.stays) << f.path;
  const HttpReply recent = Send(service_->At(), code, {Message("old", kNumber, "today")});
  EXPECT_EQ(recent.doc["results"][0].value("repeated", false), false) << recent.body;
  const std::string shown = PrintOutbox(dir_);
  EXPECT_EQ(shown.find("eleven days ago"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("withdrawn"), std::string::npos) << shown;
  EXPECT_NE(shown.find("today"), std::string::npos) << shown;
  // A key within the window still stops the same send.
  EXPECT_EQ(Send(service_->At(), code, {Message("old", kNumber, "today")})
                .doc["results"][0]
                .value("repeated", false),
            true);

  // The next cleanup comes without a restart.
  const std::string later = dir_ / "mail/later.eml";
  sendora_test::WriteFile(later, "x");
  const struct timespec old[2] = {{now - 6 * kDay, 0}, {now - 6 * kDay, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, later.c_str(), old, 0), 0);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(later); }, 5));
}

// Characters that move the terminal or reorder what the operator reads.
struct EscapeCase {
  const char* name;
  const char* raw;
  const char* shown;
};

class Escaping : public Records, public testing::WithParamInterface<EscapeCase> {};

TEST_P(Escaping, OnTheTerminalAndInTheLog) {
  Start();
  const std::string code = CreateAndConfirm(service_->At(), dir_ / "mail");
  const std::string raw = GetParam().raw;
  ASSERT_EQ(Send(service_->At(), code, {Message("x", kNumber, "a" + raw + "b")}).status, 200);
  const std::string shown = PrintOutbox(dir_);
  EXPECT_NE(shown.find("a" + std::string(GetParam().shown) + "b\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(raw), std::string::npos);

  json doc = {{"protocol", 1}, {"op", "verifyAccount"}, {"client", Client(code)}};
  doc["client"]["accountID"] = "id" + raw + "x";
  Post(service_->At(), "verifyAccount", doc);
  const std::string log = ReadFile(dir_ / "requests.log");
  EXPECT_NE(log.find("account=id" + std::string(GetParam().shown) + "x "), std::string::npos)
      << log;
  EXPECT_EQ(log.find(raw), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, Escaping,
                         testing::Values(EscapeCase{"C1Csi", "\xC2\x9B", "\\u009B"},
                                         EscapeCase{"C1Osc", "\xC2\x9D", "\\u009D"},
                                         EscapeCase{"RightToLeftOverride", "\u202E", "\\u202E"},
                                         EscapeCase{"LeftToRightEmbedding", "\u202A", "\\u202A"},
                                         EscapeCase{"FirstStrongIsolate", "\u2068", "\\u2068"},
                                         EscapeCase{"PopIsolate", "\u2069", "\\u2069"},
                                         EscapeCase{"RightToLeftMark", "\u200F", "\\u200F"},
                                         EscapeCase{"ArabicLetterMark", "\u061C", "\\u061C"}),
                         sendora_test::CaseName());

// The forms the service shows outside text in, beyond what a request
// document can carry (which is UTF-8 without C0 controls in its IDs).
struct SafeCase {
  const char* name;
  std::string raw;
  const char* escaped;
  const char* word;
  const char* phrase;
};

class SafeText : public testing::TestWithParam<SafeCase> {};

TEST_P(SafeText, ShownEscaped) {
  EXPECT_EQ(gatewayd::EscapedText(GetParam().raw), GetParam().escaped);
  EXPECT_EQ(gatewayd::LogWord(GetParam().raw), GetParam().word);
  EXPECT_EQ(gatewayd::LogPhrase(GetParam().raw), GetParam().phrase);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafeText,
    testing::Values(SafeCase{"Plain", "Gr\u00FC\u00DFe \u20AC", "Gr\u00FC\u00DFe \u20AC",
                             "Gr\u00FC\u00DFe_\u20AC", "Gr\u00FC\u00DFe \u20AC"},
                    SafeCase{"Empty", "", "", "-", ""},
                    SafeCase{"LineEndAndEscape", "a\n\x1b[2J", "a\\n\\x1B[2J", "a__[2J", "a  [2J"},
                    SafeCase{"LoneC1Byte",
                             "a\x9B"
                             "b",
                             "a\\x9Bb", "a\\x9Bb", "a\\x9Bb"},
                    SafeCase{"TruncatedSequence", "a\xE2\x80", "a\\xE2\\x80", "a\\xE2\\x80",
                             "a\\xE2\\x80"},
                    SafeCase{"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},
                    SafeCase{"LineSeparator", "a\u2028b", "a\\u2028b", "a\\u2028b", "a\\u2028b"},
                    SafeCase{"Delete", "a\x7F", "a\\x7F", "a_", "a "}),
    sendora_test::CaseName());

} // namespace
