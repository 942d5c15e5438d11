#include "gatewayd/CodeMailer.h"

#include "gatewayd/TimeText.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace gatewayd {
namespace {

const char* const kSender = "sendora-gatewayd@localhost";

std::string FileSafe(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

std::string Rfc5322Date(int64_t t) {
  static const char* const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string s = FormatDateTime(t); // YYYY-MM-DD HH:MM:SS
  const int64_t day = (t >= 0 ? t : t - kSecondsPerDay + 1) / kSecondsPerDay;
  return std::string(days[((day % 7) + 7) % 7]) + ", " + s.substr(8, 2) + " " +
         months[std::stoi(s.substr(5, 2)) - 1] + " " + s.substr(0, 4) + " " + s.substr(11) +
         " +0000";
}

class CMailDirMailer : public CCodeMailer {
public:
  explicit CMailDirMailer(std::string dir) : dir_(std::move(dir)) {}

  void SendCode(const CodeMail& mail) override {
    namespace fs = std::filesystem;
    fs::create_directories(dir_);
    std::string stamp = FormatDateTime(mail.time);
    stamp.erase(
        std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':'; }),
        stamp.end());
    stamp[8] = 'T';
    const std::string base = stamp + "-" + FileSafe(mail.accountId);
    fs::path path = fs::path(dir_) / (base + ".eml");
    for (int n = 2; fs::exists(path); ++n)
      path = fs::path(dir_) / (base + "-" + std::to_string(n) + ".eml");
    // Written under a temporary name first, so a reader polling the folder
    // never sees half a mail.
    const fs::path temp = path.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary);
      out << ComposeCodeMail(mail);
      if (!out.flush())
        throw std::runtime_error("cannot write mail file " + temp.string());
    }
    fs::rename(temp, path);
  }

private:
  std::string dir_;
};

// Just enough SMTP for a local relay: EHLO, MAIL, RCPT, DATA, QUIT.
class CSmtpMailer : public CCodeMailer {
public:
  CSmtpMailer(std::string host, int port) : host_(std::move(host)), port_(port) {}

  void SendCode(const CodeMail& mail) override {
    Connect();
    try {
      Expect(220);
      Command("EHLO localhost", 250);
      Command(std::string("MAIL FROM:<") + kSender + ">", 250);
      Command("RCPT TO:<" + mail.email + ">", 250);
      Command("DATA", 354);
      Send(DotStuffed(ComposeCodeMail(mail)) + ".\r\n");
      Expect(250);
      Command("QUIT", 221);
    } catch (...) {
      Close();
      throw;
    }
    Close();
  }

private:
  static std::string DotStuffed(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
      if (lineStart && c == '.')
        out += '.';
      out += c;
      lineStart = c == '\n';
    }
    return out;
  }

  void Connect() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0)
      throw std::runtime_error("cannot resolve SMTP server " + host_);
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
      fd_ = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (fd_ < 0)
        continue;
      timeval tv{10, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (connect(fd_, a->ai_addr, a->ai_addrlen) != 0)
        Close();
    }
    freeaddrinfo(found);
    if (fd_ < 0)
      throw std::runtime_error("cannot connect to SMTP server " + host_);
    buffer_.clear();
  }

  void Close() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

  void Send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        throw std::runtime_error("SMTP connection lost while sending");
      sent += static_cast<std::size_t>(n);
    }
  }

  std::string ReadLine() {
    for (;;) {
      const auto eol = buffer_.find("\r\n");
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        return line;
      }
      if (buffer_.size() > 4096)
        throw std::runtime_error("SMTP reply line too long");
      char chunk[512];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0)
        throw std::runtime_error("SMTP connection lost while reading");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Multi-line replies repeat the code with '-' until the last line.
  void Expect(int code) {
    std::string line;
    do
      line = ReadLine();
    while (line.size() > 3 && line[3] == '-');
    if (line.size() < 3 || line.compare(0, 3, std::to_string(code)) != 0)
      throw std::runtime_error("SMTP server answered: " + line);
  }

  void Command(const std::string& command, int code) {
    Send(command + "\r\n");
    Expect(code);
  }

  std::string host_;
  int port_;
  int fd_ = -1;
  std::string buffer_;
};

} // namespace

std::string ComposeCodeMail(const CodeMail& mail) {
  std::string m;
  m += std::string("From: Sendora gateway <") + kSender + ">\r\n";
  m += "To: <" + mail.email + ">\r\n";
  m += "Subject: Your Sendora installation code\r\n";
  m += "Date: " + Rfc5322Date(mail.time) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: 8bit\r\n";
  m += "\r\n";
  m += "Account ID: " + mail.accountId + "\r\n";
  m += "Installation code: " + mail.code + "\r\n";
  m += "\r\n";
  m += "Enter this code in Sendora and confirm your account.\r\n";
  return m;
}

std::unique_ptr<CCodeMailer> MakeMailDirMailer(const std::string& dir) {
  return std::make_unique<CMailDirMailer>(dir);
}

std::unique_ptr<CCodeMailer> MakeSmtpMailer(const std::string& host, int port) {
  return std::make_unique<CSmtpMailer>(host, port);
}

} // namespace gatewayd
