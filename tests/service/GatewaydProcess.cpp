#include "GatewaydProcess.h"

#include <httplib.h>

#include <csignal>
#include <memory>
#include <stdexcept>

namespace gatewayd_test {
namespace {

const std::string kServiceBinary = std::string(SENDORA_BINARY_DIR) + "/bin/sendora-gatewayd";

sendora_test::ChildOptions PipedStdout() {
  sendora_test::ChildOptions options;
  options.pipeStdout = true;
  return options;
}

} // namespace

CReadyProcess::CReadyProcess(const std::vector<std::string>& argv, const std::string& readyPrefix)
    : ChildProcess(argv, PipedStdout()), firstLine_(ReadLine(15000)) {
  if (firstLine_.rfind(readyPrefix, 0) != 0) {
    Stop();
    throw std::runtime_error(argv[0] + " did not start: '" + firstLine_ + "'");
  }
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

void CGatewaydProcess::Kill() {
  ::kill(child_.Pid(), SIGKILL);
  child_.Wait(5000);
}

int CGatewaydProcess::Terminate(int timeoutMs) {
  ::kill(child_.Pid(), SIGTERM);
  return child_.Wait(timeoutMs);
}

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

} // namespace gatewayd_test
