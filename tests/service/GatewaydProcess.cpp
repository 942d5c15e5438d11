/*
 * Runs the service under test as a child process and talks to it over HTTP. CGatewaydProcess
 * builds a command line with port 0 and a database and log in the test's folder. CReadyProcess
 * blocks until the child's first stdout line carries the ready prefix, and the port is read from
 * that line, so a CGatewaydProcess exists only once the service listens. Post sends one request
 * per call through a fresh cpp-httplib client, over HTTP or HTTPS and optionally from a chosen
 * loopback source. It reports any transport failure as a reply with status 0. MailsIn, CodeInMail
 * and WaitForMails read the code mails the service leaves in a folder.
 */
#include "GatewaydProcess.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>

namespace gatewayd_test {
namespace {

// A set, non-empty environment variable wins; unset or empty falls back to the build's own binary.
// The value is computed once, at static initialisation.
const std::string kServiceBinary = [] {
  const char* other = std::getenv("SENDORA_GATEWAYD_UNDER_TEST");
  return other && *other ? std::string(other)
                         : std::string(SENDORA_BINARY_DIR) + "/bin/sendora-gatewayd";
}();

// Binds the client's socket to a loopback address of the test's choice, so
// that the service sees requests from several sources.
void BindTo(int sock, const std::string& source) {
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The value-initialised address leaves sin_port at 0, so only the source address is fixed and
  // the kernel still picks the client port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &a.sin_addr);
  if (bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot bind to " + source);
}

sendora_test::ChildOptions PipedStdout() {
  sendora_test::ChildOptions options;
  options.pipeStdout = true;
  return options;
}

} // namespace

CReadyProcess::CReadyProcess(const std::vector<std::string>& argv, const std::string& readyPrefix)
    : ChildProcess(argv, PipedStdout()), firstLine_(ReadLine(15000)) {
  // rfind with position 0 is a starts-with test. The child is stopped before the throw so that a
  // failed start leaves no service running.
  if (firstLine_.rfind(readyPrefix, 0) != 0) {
    Stop();
    throw std::runtime_error(argv[0] + " did not start: '" + firstLine_ + "'");
  }
}

std::string ServiceBinary() {
  return kServiceBinary;
}

namespace {

// Extras go after the fixed arguments. For dir "/t" and {"--credit", "1000"} the list ends
// "--log", "/t/requests.log", "--credit", "1000".
std::vector<std::string> ServiceArgs(const std::string& dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {
      kServiceBinary, "--port", "0", "--db", dir + "/gateway.db", "--log", dir + "/requests.log"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

} // namespace

// child_ is declared before port_, so it is constructed first and its first line exists here.
// substr(13) skips the 13 characters of "listening on ", so "listening on 40123" gives 40123;
// std::stoi throws if no number follows.
CGatewaydProcess::CGatewaydProcess(const std::string& dir, std::vector<std::string> extraArgs)
    : child_(ServiceArgs(dir, std::move(extraArgs)), "listening on "),
      port_(std::stoi(child_.FirstLine().substr(13))) {}

void CGatewaydProcess::Kill() {
  ::kill(child_.Pid(), SIGKILL);
  // The SIGKILLed child is reaped, waiting at most 5 s.
  child_.Wait(5000);
}

int CGatewaydProcess::Terminate(int timeoutMs) {
  ::kill(child_.Pid(), SIGTERM);
  return child_.Wait(timeoutMs);
}

HttpReply Post(const Endpoint& to, const std::string& path, const std::string& body) {
  std::unique_ptr<httplib::Client> client;
  if (to.https) {
    // The host is "localhost" rather than the IP so that certificate verification checks the name
    // against the trusted certificate in caFile.
    client = std::make_unique<httplib::Client>("https://localhost:" + std::to_string(to.port));
    client->set_ca_cert_path(to.caFile.c_str());
    client->enable_server_certificate_verification(true);
  } else {
    client = std::make_unique<httplib::Client>("127.0.0.1", to.port);
  }
  if (!to.source.empty())
    client->set_socket_options([source = to.source](int sock) { BindTo(sock, source); });
  client->set_connection_timeout(5);
  client->set_read_timeout(30);
  HttpReply reply;
  const auto res = client->Post(path.c_str(), body, "application/json");
  // When no response arrives, as on refused connections, TLS failures or timeouts, the default
  // reply is returned: status 0, empty body, null doc.
  if (!res)
    return reply;
  reply.status = res->status;
  reply.body = res->body;
  // Parsing without exceptions yields a discarded value on malformed JSON; doc is then set to
  // null, while body keeps the raw text.
  reply.doc = nlohmann::json::parse(res->body, nullptr, false);
  if (reply.doc.is_discarded())
    reply.doc = nullptr;
  return reply;
}

HttpReply Post(const Endpoint& to, const std::string& op, const nlohmann::json& doc) {
  return Post(to, "/api/v1/" + op, doc.dump(-1, ' ', true));
}

std::unique_ptr<CReadyProcess> StartSmtpSink(const std::string& folder, int port) {
  std::filesystem::create_directories(folder);
  return std::make_unique<CReadyProcess>(
      std::vector<std::string>{"/usr/bin/python3",
                               std::string(SENDORA_SOURCE_DIR) + "/tests/service/smtp_sink.py",
                               folder, std::to_string(port)},
      "listening");
}

// A missing folder gives an empty list. Files are ordered by last write time, so back() is the
// newest mail; equal times have no fixed order.
std::vector<std::string> MailsIn(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".eml")
        files.push_back(e.path());
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::last_write_time(a) < fs::last_write_time(b);
  });
  std::vector<std::string> mails;
  for (const auto& f : files)
    mails.push_back(sendora_test::ReadFile(f.string()));
  return mails;
}

std::string CodeInMail(const std::string& mail) {
  std::smatch m;
  static const std::regex code(R"(Installation code: ([A-Z0-9-]+))");
  // The capture is the run of uppercase letters, digits and hyphens after "Installation code: "; a
  // mail without it gives an empty string.
  return std::regex_search(mail, m, code) ? m[1].str() : std::string();
}

std::vector<std::string> WaitForMails(const std::string& dir, std::size_t count) {
  // WaitFor's result is ignored. After at most 10 s the folder is read again and returned even if
  // it holds fewer than count mails, so callers check the size.
  WaitFor([&] { return MailsIn(dir).size() >= count; });
  return MailsIn(dir);
}

} // namespace gatewayd_test
