// 200 mails, one connection each, to the loopback SMTP server of the mail
// tests: our client next to curl sending the same 200 mails in the same run.
// curl is a process per mail, so the run also measures the bare cost of
// starting a process 200 times and shows the ratio with and without it.
// Prints figures; asserts nothing.
//
//   cmake --build <build> --target mail_bench && <build>/bench/mail/mail_bench [count]
#include "SmtpTestServer.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_SMTP.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace AMX::Net::SMTP;

namespace {

const char kUser[] = "user";
const char kPassword[] = "secret";

Message BenchMail() {
  Message m;
  m.from_ = Address(L"\u0410\u043D\u043D\u0430", "anna@x.org");
  m.AddRecipients(L"\"Bob\" <bob@y.org>; \"\u0411\u043E\u0440\u0438\u0441\" <boris@y.org>");
  m.subject_ = L"SMS \u043E\u0442 \u0410\u043D\u043D\u044B";
  m.mailer_ = "Sendora3";
  m.SetText(L"\u041F\u0440\u0438\u0432\u0435\u0442! See you at 7.\n.\n-- Anna");
  return m;
}

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The exit status, -1 when it could not start or ran past a minute.
int Spawn(const std::vector<std::string>& args) {
  try {
    return sendora_test::ChildProcess(args).Wait(60000);
  } catch (const std::exception&) {
    return -1;
  }
}

void Report(const char* what, double seconds, int count) {
  std::printf("%-34s %8.3f s  %8.2f ms/mail  %8.1f mails/s\n", what, seconds,
              seconds * 1000 / count, count / seconds);
}

} // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  MailTest::SmtpTestServer server({"--store"});
  if (!server.Ok())
    return 1;
  const Message mail = BenchMail();
  int failures = 0;

  const double ours = Seconds([&] {
    for (int i = 0; i < count; ++i) {
      try {
        Connection connection;
        connection.Connect(kPassword, Security::Plain, "127.0.0.1", kUser, server.Port());
        connection.SendMessage(mail);
      } catch (const CAMXException& e) {
        ++failures;
        std::fprintf(stderr, "%s\n", AMX::Convert::Wide2UTF8(e.text()).c_str());
      }
    }
  });

  // The same mail as curl uploads it: header, empty line, body (curl does the
  // dot-stuffing itself, so the text goes unstuffed).
  const sendora_test::TempDir dir("sendora-bench");
  const std::string file = dir.Path() + "/mail.eml";
  const auto encoding = AMX::Net::SMTP::ChooseTransferEncoding(mail.GetBodyBytes(), true);
  std::ofstream(file, std::ios::binary) << mail.GetHeader(encoding) << "\r\n"
                                        << AMX::Convert::Wide2FileName(mail.root_.text_) << "\r\n";
  const std::string url = "smtp://127.0.0.1:" + std::to_string(server.Port());
  const double curl = Seconds([&] {
    for (int i = 0; i < count; ++i)
      if (Spawn({"curl", "-s", "--url", url, "--user", std::string(kUser) + ":" + kPassword,
                 "--login-options", "AUTH=LOGIN", "--mail-from", "anna@x.org", "--mail-rcpt",
                 "bob@y.org", "--mail-rcpt", "boris@y.org", "--upload-file", file}) != 0)
        ++failures;
  });
  const double spawn = Seconds([&] {
    for (int i = 0; i < count; ++i)
      Spawn({"true"});
  });

  const size_t arrived = server.Mails().size();
  std::printf("%d mails each way, one connection per mail, AUTH LOGIN, loopback\n", count);
  Report("Connection (ours)", ours, count);
  Report("curl --url smtp://...", curl, count);
  Report("process start alone (true)", spawn, count);
  std::printf("ratio curl / ours                  %8.2f\n", curl / ours);
  std::printf("ratio (curl - process start) / ours %7.2f\n", (curl - spawn) / ours);
  std::printf("mails arrived: %zu of %d, failures: %d\n", arrived, 2 * count, failures);
  return failures == 0 && arrived == static_cast<size_t>(2 * count) ? 0 : 1;
}
