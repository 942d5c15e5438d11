/*
 * Starts two kinds of throw-away SMTP servers for the mail tests and reads back what they
 * received, with helpers for a once-per-process certificate folder and a Python mail reader.
 * SmtpTestServer runs smtp_server.py as a child process and learns its port from a file the script
 * writes. It later reads the numbered .eml and .json files and auth.jsonl that the script leaves
 * in the temporary folder. EximTestServer writes a private Exim configuration into its own
 * temporary folder, hands the spool, log and Maildir folders to the Exim account, starts the
 * daemon and polls the Maildir for deliveries. Both constructors report problems through
 * ADD_FAILURE instead of throwing, and leave port_ at 0.
 */
#include "SmtpTestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace MailTest {

namespace {

// One interpreter path serves both smtp_server.py and read_mail.py.
const char kPython[] = "/usr/bin/python3";

// Reads dir/1ext, dir/2ext and so on in numeric order, stopping at the first missing number. A
// folder holding 1.eml and 3.eml yields only the first, and an empty folder yields an empty
// vector.
std::vector<std::string> StoredFiles(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  for (int n = 1;; ++n) {
    const std::string path = dir + "/" + std::to_string(n) + ext;
    if (!fs::exists(path))
      return out;
    out.push_back(sendora_test::ReadFile(path));
  }
}

} // namespace

SmtpTestServer::SmtpTestServer(std::vector<std::string> args) {
  // The script is told to write its port into this file, and the constructor waits below for the
  // file to appear.
  const std::string portFile = dir_ / "port";
  std::vector<std::string> argv = {kPython, MAIL_TEST_DIR "/smtp_server.py", "--port-file",
                                   portFile};
  // Every argument is passed through unchanged, and "--store" is followed by the temporary folder,
  // so the stored files land where Mails(), Envelopes() and Logins() look.
  for (const std::string& arg : args) {
    argv.push_back(arg);
    if (arg == "--store")
      argv.push_back(dir_.Path());
  }
  // A failure to spawn becomes a non-fatal test failure rather than an exception, so port_ stays 0
  // and the object is still fully constructed.
  try {
    child_ = std::make_unique<sendora_test::ChildProcess>(argv);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return;
  }
  // Polls every 10 ms for up to 20 s; past the deadline the file may still be missing, and the
  // parse below then decides.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(portFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // atoi returns 0 for empty or non-numeric text, so a port file that could not be read ends as
  // port_ <= 0 and a reported failure.
  port_ = std::atoi(sendora_test::ReadFile(portFile).c_str());
  if (port_ <= 0)
    ADD_FAILURE() << "the SMTP test server did not start";
}

std::vector<std::string> SmtpTestServer::Mails() const {
  return StoredFiles(dir_.Path(), ".eml");
}

std::vector<std::string> SmtpTestServer::Envelopes() const {
  return StoredFiles(dir_.Path(), ".json");
}

// Each line of auth.jsonl is parsed as one JSON value, in file order, and a missing file means no
// logins. nlohmann::json::parse throws on a malformed line.
std::vector<nlohmann::json> SmtpTestServer::Logins() const {
  std::vector<nlohmann::json> logins;
  const std::string path = dir_ / "auth.jsonl";
  if (!fs::exists(path))
    return logins;
  std::istringstream lines(sendora_test::ReadFile(path));
  for (std::string line; std::getline(lines, line);)
    logins.push_back(nlohmann::json::parse(line));
  return logins;
}

// Walks the getifaddrs list and returns the first IPv4 address whose first dotted component is not
// 127. The result is empty when the call fails or no such interface exists.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return {};
  std::string found;
  // The loop stops as soon as one address has been found.
  for (const ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // Entries with no address, or with a family other than IPv4, are skipped.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
      continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    // s_addr is in network order. After ntohl, the first dotted component is in the top byte, so
    // shifting by 24 isolates it.
    if ((ntohl(address.s_addr) >> 24) == 127)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    found = ::inet_ntop(AF_INET, &address, text, sizeof text);
  }
  ::freeifaddrs(list);
  return found;
}

namespace {

const char kExim[] = "/usr/sbin/exim4";
const char kEximUser[] = "Debian-exim";

// Every path absolute; no TLS, so the client's plain dialogue is the one
// that is tested; every recipient is taken and delivered into the Maildir.
std::string EximConfiguration(const std::string& dir, int port, bool eightBitMime) {
  // The placeholders @PORT@, @DIR@ and @8BITMIME@ are filled in below. The account named in
  // exim_user and in the transport is the same one that GiveToEximUser makes owner of the folders.
  std::string text = R"(primary_hostname = exim.test
daemon_smtp_ports = @PORT@
local_interfaces = 127.0.0.1
spool_directory = @DIR@/spool
log_file_path = @DIR@/log/%slog
pid_file_path = @DIR@/exim.pid
exim_user = Debian-exim
exim_group = Debian-exim
accept_8bitmime = @8BITMIME@
tls_advertise_hosts =
acl_smtp_rcpt = accept_all
begin acl
accept_all:
  accept
begin routers
everyone:
  driver = accept
  transport = into_maildir
begin transports
into_maildir:
  driver = appendfile
  directory = @DIR@/maildir
  maildir_format
  create_directory
  user = Debian-exim
  group = Debian-exim
)";
  const std::pair<std::string, std::string> values[] = {
      {"@PORT@", std::to_string(port)},
      {"@DIR@", dir},
      {"@8BITMIME@", eightBitMime ? "true" : "false"}};
  // Every occurrence is replaced, for example all four @DIR@ lines. The search resumes after the
  // inserted value, so text inside a value is never searched again.
  for (const auto& [placeholder, value] : values)
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  return text;
}

// Makes the Exim account the owner of path. A missing account or a failed chown becomes a
// runtime_error, which the constructor's handler turns into a test failure.
void GiveToEximUser(const std::string& path) {
  const passwd* user = ::getpwnam(kEximUser);
  if (!user || ::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
    throw std::runtime_error("cannot hand " + path + " to " + kEximUser);
}

} // namespace

// True only when both the daemon binary and its account exist, so a test can skip instead of
// failing.
bool EximTestServer::Installed() {
  return fs::exists(kExim) && ::getpwnam(kEximUser) != nullptr;
}

EximTestServer::EximTestServer(bool eightBitMime) {
  // Without root the constructor records a failure and returns before creating anything, so port_
  // stays 0.
  if (::geteuid() != 0) {
    ADD_FAILURE() << "exim runs with a private configuration only when started by root";
    return;
  }
  try {
    // Exim's own user has to reach the spool, log and Maildir folders.
    fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // Each folder must exist and belong to the Exim account before the daemon starts, because the
    // configuration points spool, log and Maildir at them and the transport writes as that user.
    for (const char* folder : {"spool", "log", "maildir"}) {
      fs::create_directory(dir_ / folder);
      GiveToEximUser(dir_ / folder);
    }
    const int port = sendora_test::FreePort();
    // Exim refuses a configuration that others could have written.
    const std::string config = dir_ / "exim.conf";
    sendora_test::WriteFile(config, EximConfiguration(dir_.Path(), port, eightBitMime));
    // The resulting mode is 0644: readable by all, writable by the owner only.
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    sendora_test::ChildOptions options;
    options.stdoutFile = dir_ / "exim.out";
    options.stderrFile = dir_ / "exim.err";
    // -C selects the private configuration, -bdf keeps the daemon in the foreground so the child
    // handle tracks it, and -odi delivers each message in the receiving process instead of
    // queueing it.
    child_ = std::make_unique<sendora_test::ChildProcess>(
        std::vector<std::string>{kExim, "-C", config, "-bdf", "-odi"}, options);
    // A port taken meanwhile by someone else would answer too: exim then
    // has ended.
    if (!sendora_test::WaitForListener(port, 20000) || !child_->Running()) {
      ADD_FAILURE() << "exim did not start: " << sendora_test::ReadFile(dir_ / "exim.err");
      return;
    }
    // port_ is set only once the listener answers and the child is still running, so Ok() is true
    // only for a live daemon.
    port_ = port;
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// Rescans new/ every 20 ms until there are at least count files or 20 s have passed. It then
// returns whatever is there, which may be fewer than count.
std::vector<std::string> EximTestServer::WaitForMails(size_t count) const {
  const fs::path folder = fs::path(dir_.Path()) / "maildir" / "new";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> files;
  for (;;) {
    // The list is rebuilt on every pass, so no file is counted twice.
    files.clear();
    // new/ may not exist before the first delivery, because the transport only creates its
    // directories when it needs them.
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().string());
    if (files.size() >= count || std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Files are sorted by modification time, oldest first. std::sort is not stable, so files with
  // equal times come out in no defined order.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return fs::last_write_time(a) < fs::last_write_time(b);
  });
  return files;
}

// Both statics are initialised once per process, and the language makes that thread-safe, so the
// script runs at most once. Later calls only repeat the failure report.
const std::string& TestCertificates() {
  static sendora_test::TempDir dir("sendora-mail-certs");
  static const bool made = [] {
    const sendora_test::RunResult r = sendora_test::RunProcess(
        {MAIL_TEST_DIR "/make_test_certs.sh", dir.Path(), NonLoopbackAddress()});
    if (r.status != 0)
      ADD_FAILURE() << r.out << r.err;
    return r.status == 0;
  }();
  if (!made)
    ADD_FAILURE() << "make_test_certs.sh failed";
  return dir.Path();
}

// The third argument 1 overwrites any earlier value of both variables. TestCertificates() may
// create the certificates on this first call.
void TrustTestCA() {
  ::setenv("SSL_CERT_FILE", (TestCertificates() + "/ca.pem").c_str(), 1);
  // No system roots: a certificate passes only through the test CA.
  ::setenv("SSL_CERT_DIR", (TestCertificates() + "/none").c_str(), 1);
}

std::string CertArg(const std::string& name) {
  return TestCertificates() + "/" + name + ".pem";
}

std::string KeyArg(const std::string& name) {
  return TestCertificates() + "/" + name + ".key";
}

// A non-zero exit is a non-fatal expectation failure. parse is called with exceptions off, so
// unparsable output yields a discarded JSON value instead of a throw.
nlohmann::json ReadMail(const std::string& emlPath) {
  const sendora_test::RunResult r =
      sendora_test::RunProcess({kPython, MAIL_TEST_DIR "/read_mail.py", emlPath});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

} // namespace MailTest
