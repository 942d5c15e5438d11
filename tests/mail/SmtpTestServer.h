// The loopback SMTP server of the mail tests: tests/mail/smtp_server.py run
// by Debian's Python, started on a free port and stopped by its PID.
//
//   SmtpTestServer server({"--store"});   // "--store" gets the mail folder
//   server.Port();  server.Mails();       // the stored .eml files, in order
//
// Also: a throw-away test CA (MakeTestCertificates), trusted through
// SSL_CERT_FILE, and the Python reader of a stored mail (ReadMail).
#pragma once

#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace MailTest {

class SmtpTestServer {
public:
  // Arguments of smtp_server.py; "--store" is followed by the server's own
  // mail folder. Waits until the server listens (fails the test after 20 s).
  explicit SmtpTestServer(std::vector<std::string> args = {});
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  int Port() const { return port_; }
  bool Ok() const { return port_ > 0; }
  // Raw bytes of each stored mail, and its envelope (JSON), in arrival order.
  std::vector<std::string> Mails() const;
  std::vector<std::string> Envelopes() const;
  // The logins the server was given (auth.jsonl), in order.
  std::vector<nlohmann::json> Logins() const;
  const std::string& StoreDir() const { return dir_.Path(); }

private:
  sendora_test::TempDir dir_{"sendora-mail"};
  std::unique_ptr<sendora_test::ChildProcess> child_; // stopped before dir_ goes
  int port_ = 0;
};

// Exim (exim4-daemon-light) as a second, independent server: a foreground
// daemon with a private configuration on a free loopback port that takes
// every mail and writes it into a Maildir. It needs root to run with its
// own configuration (the tests' CI runs as root).
//
//   if (!EximTestServer::Installed()) GTEST_SKIP() << ...;
//   EximTestServer exim(false);        // false: does not offer 8BITMIME
//   exim.Port();  exim.WaitForMails(1); // paths of the delivered files
class EximTestServer {
public:
  static bool Installed();
  explicit EximTestServer(bool eightBitMime);
  EximTestServer(const EximTestServer&) = delete;
  EximTestServer& operator=(const EximTestServer&) = delete;

  int Port() const { return port_; }
  bool Ok() const { return port_ > 0; }
  // The files in the Maildir's new/ once there are count of them (or after
  // 20 s), oldest first.
  std::vector<std::string> WaitForMails(size_t count) const;

private:
  sendora_test::TempDir dir_{"sendora-exim"};
  std::unique_ptr<sendora_test::ChildProcess> child_;
  int port_ = 0;
};

// An IPv4 address of this machine outside 127.0.0.0/8 (a server bound to
// it is off this machine for the client, yet hermetic), or empty.
std::string NonLoopbackAddress();

// Certificates of make_test_certs.sh in a folder made once per process:
// ca.pem, good (also for NonLoopbackAddress), unknown, wronghost, expired
// (each .pem and .key).
const std::string& TestCertificates();
// Points OpenSSL's default verify paths at the test CA.
void TrustTestCA();
std::string CertArg(const std::string& name); // <folder>/<name>.pem
std::string KeyArg(const std::string& name);  // <folder>/<name>.key

// What Python's email package reads from a stored mail (read_mail.py):
// subject, from, to ([name, address] pairs), mailer, charset, body, defects.
nlohmann::json ReadMail(const std::string& emlPath);

} // namespace MailTest
