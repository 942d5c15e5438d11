#include "GatewaydProcess.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace gatewayd_test {
namespace {

const std::string kServiceBinary = std::string(SENDORA_BINARY_DIR) + "/bin/sendora-gatewayd";

// Reads the first line the child writes, within a few seconds.
std::string ReadFirstLine(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
      break;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

} // namespace

CTempDir::CTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gatewayd-test-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

CTempDir::~CTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

CChildProcess::CChildProcess(std::vector<std::string> args, const std::string& readyPrefix) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
  firstLine_ = ReadFirstLine(out[0]);
  close(out[0]);
  if (firstLine_.rfind(readyPrefix, 0) != 0) {
    Stop();
    throw std::runtime_error(args[0] + " did not start: '" + firstLine_ + "'");
  }
}

CChildProcess::~CChildProcess() {
  Stop();
}

bool CChildProcess::Running() const {
  int status = 0;
  return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}

void CChildProcess::Stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string ServiceBinary() {
  return kServiceBinary;
}

namespace {

std::vector<std::string> ServiceArgs(const std::string& dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {
      kServiceBinary, "--port", "0", "--db", dir + "/gateway.db", "--log", dir + "/requests.log"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

} // namespace

CGatewaydProcess::CGatewaydProcess(const std::string& dir, std::vector<std::string> extraArgs)
    : child_(ServiceArgs(dir, std::move(extraArgs)), "listening on "),
      port_(std::stoi(child_.FirstLine().substr(13))) {}

HttpReply Post(const Endpoint& to, const std::string& path, const std::string& body) {
  std::unique_ptr<httplib::Client> client;
  if (to.https) {
    client = std::make_unique<httplib::Client>("https://localhost:" + std::to_string(to.port));
    client->set_ca_cert_path(to.caFile.c_str());
    client->enable_server_certificate_verification(true);
  } else {
    client = std::make_unique<httplib::Client>("127.0.0.1", to.port);
  }
  client->set_connection_timeout(5);
  client->set_read_timeout(30);
  HttpReply reply;
  const auto res = client->Post(path.c_str(), body, "application/json");
  if (!res)
    return reply;
  reply.status = res->status;
  reply.body = res->body;
  reply.doc = nlohmann::json::parse(res->body, nullptr, false);
  if (reply.doc.is_discarded())
    reply.doc = nullptr;
  return reply;
}

HttpReply Post(const Endpoint& to, const std::string& op, const nlohmann::json& doc) {
  return Post(to, "/api/v1/" + op, doc.dump(-1, ' ', true));
}

int Shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

} // namespace gatewayd_test
