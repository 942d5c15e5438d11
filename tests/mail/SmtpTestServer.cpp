#include "SmtpTestServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace MailTest {

namespace {

const char kPython[] = "/usr/bin/python3";

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> StoredFiles(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  for (int n = 1;; ++n) {
    const std::string path = dir + "/" + std::to_string(n) + ext;
    if (!fs::exists(path))
      return out;
    out.push_back(ReadFile(path));
  }
}

} // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "sendora-mail-XXXXXX").string();
  if (::mkdtemp(pattern.data()))
    path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty())
    fs::remove_all(path_, ignored);
}

SmtpTestServer::SmtpTestServer(std::vector<std::string> args) {
  const std::string portFile = dir_.Path() + "/port";
  std::vector<std::string> argv = {kPython, MAIL_TEST_DIR "/smtp_server.py", "--port-file",
                                   portFile};
  for (const std::string& arg : args) {
    argv.push_back(arg);
    if (arg == "--store")
      argv.push_back(dir_.Path());
  }
  std::vector<char*> raw;
  for (std::string& arg : argv)
    raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, kPython, nullptr, nullptr, raw.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << kPython;
    return;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(portFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  port_ = std::atoi(ReadFile(portFile).c_str());
  if (port_ <= 0)
    ADD_FAILURE() << "the SMTP test server did not start";
}

SmtpTestServer::~SmtpTestServer() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::vector<std::string> SmtpTestServer::Mails() const {
  return StoredFiles(dir_.Path(), ".eml");
}

std::vector<std::string> SmtpTestServer::Envelopes() const {
  return StoredFiles(dir_.Path(), ".json");
}

const std::string& TestCertificates() {
  static TempDir dir;
  static const bool made = [] {
    int rc = -1;
    Run(MAIL_TEST_DIR "/make_test_certs.sh " + Quote(dir.Path()), &rc);
    return rc == 0;
  }();
  if (!made)
    ADD_FAILURE() << "make_test_certs.sh failed";
  return dir.Path();
}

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

nlohmann::json ReadMail(const std::string& emlPath) {
  int rc = -1;
  const std::string out =
      Run(std::string(kPython) + " " MAIL_TEST_DIR "/read_mail.py " + Quote(emlPath), &rc);
  EXPECT_EQ(rc, 0) << out;
  return nlohmann::json::parse(out, nullptr, false);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Run(const std::string& command, int* exitCode) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (exitCode)
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

} // namespace MailTest
