#include "SmtpTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace MailTest {

namespace {

const char kPython[] = "/usr/bin/python3";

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
  const std::string portFile = dir_ / "port";
  std::vector<std::string> argv = {kPython, MAIL_TEST_DIR "/smtp_server.py", "--port-file",
                                   portFile};
  for (const std::string& arg : args) {
    argv.push_back(arg);
    if (arg == "--store")
      argv.push_back(dir_.Path());
  }
  try {
    child_ = std::make_unique<sendora_test::ChildProcess>(argv);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(portFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

const std::string& TestCertificates() {
  static sendora_test::TempDir dir("sendora-mail-certs");
  static const bool made = [] {
    const sendora_test::RunResult r =
        sendora_test::RunProcess({MAIL_TEST_DIR "/make_test_certs.sh", dir.Path()});
    if (r.status != 0)
      ADD_FAILURE() << r.out << r.err;
    return r.status == 0;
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
  const sendora_test::RunResult r =
      sendora_test::RunProcess({kPython, MAIL_TEST_DIR "/read_mail.py", emlPath});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

} // namespace MailTest
