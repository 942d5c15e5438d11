// sendora-gatewayd: the HTTP(S) front end of the gateway service. The only
// translation unit that sees cpp-httplib.
#include "gatewayd/GatewayService.h"
#include "gatewayd/MailIntake.h"
#include "gatewayd/Options.h"
#include "gatewayd/PrivateFiles.h"
#include "gatewayd/SafeText.h"
#include "gatewayd/TimeText.h"

#include <httplib.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace gatewayd;

// One line per request; a log file is opened for appending.
class CRequestLog {
public:
  explicit CRequestLog(const std::string& path)
      : file_(path.empty() ? stderr : std::fopen(path.c_str(), "a")) {
    if (!file_)
      throw std::runtime_error("cannot open log file " + path);
  }
  ~CRequestLog() {
    if (file_ != stderr)
      std::fclose(file_);
  }
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
  }

private:
  std::FILE* file_;
  std::mutex mutex_;
};

// Where a message handed on to Kannel stands; nothing for one the service
// delivered itself.
std::string ForwardText(CGatewayStore& store, int64_t messageId) {
  const std::optional<ForwardStatus> f = store.FindForward(messageId);
  // Waiting or Sending yet in the outbox: a service started without Kannel
  // delivered it itself.
  if (!f || f->state == ForwardState::Waiting || f->state == ForwardState::Sending)
    return {};
  std::string text;
  if (f->state == ForwardState::Refused)
    text = "refused by Kannel: " + f->detail;
  else if (f->report.empty())
    text = "sent to Kannel";
  else
    text =
        f->report + " " + FormatDateTime(f->reportAt) + (f->detail.empty() ? "" : ": " + f->detail);
  return "[" + EscapedText(text) + "]  ";
}

int PrintOutbox(const Options& o) {
  if (!std::filesystem::exists(o.db)) {
    std::cerr << "sendora-gatewayd: no database at " << o.db << "\n";
    return 1;
  }
  CGatewayStore store(o.db);
  for (const OutboxRow& r : store.Outbox())
    std::cout << FormatDateTime(r.deliveredAt) << "  #" << r.messageId << "  "
              << EscapedText(r.accountId) << " -> " << EscapedText(r.to) << "  (" << r.parts
              << (r.parts == 1 ? " part" : " parts") << ")  " << ForwardText(store, r.messageId)
              << EscapedText(r.text) << "\n";
  return 0;
}

std::unique_ptr<httplib::Server> MakeServer(const Options& o) {
  if (o.tlsCert.empty())
    return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
  if (!server->is_valid())
    throw std::runtime_error("cannot load the TLS certificate or key");
  return server;
}

std::string Peer(const httplib::Request& req) {
  return req.remote_addr + ":" + std::to_string(req.remote_port);
}

void Answer(httplib::Response& res, const ServiceReply& reply) {
  res.status = reply.httpStatus;
  res.set_content(reply.body, "application/json");
}

void Route(httplib::Server& server, CGatewayService& service, CRequestLog& log) {
  server.set_payload_max_length(kMaxRequestBytes);
  // Kannel calls the report URL with GET; POST is taken as well.
  const auto report = [&](const httplib::Request& req, httplib::Response& res) {
    const ReportReply reply =
        service.TakeReport(req.get_param_value("id"), req.get_param_value("token"),
                           req.get_param_value("type"), req.get_param_value("text"));
    // Never the token: the log is no place for a secret.
    log.Write(FormatDateTime(service.Now()) + " " + Peer(req) +
              " report id=" + EscapedText(req.get_param_value("id").substr(0, 20)) +
              " type=" + EscapedText(req.get_param_value("type").substr(0, 4)) +
              " http=" + std::to_string(reply.httpStatus));
    res.status = reply.httpStatus;
    res.set_content(reply.body, "text/plain");
  };
  server.Get(kReportPath, report);
  server.Post(kReportPath, report);
  server.Post(R"(/api/v1/([A-Za-z0-9_]{1,64}))",
              [&](const httplib::Request& req, httplib::Response& res) {
                const ServiceReply reply =
                    service.Process(req.matches[1].str(), req.body, {req.remote_addr, {}});
                log.Write(RequestLogLine(service.Now(), Peer(req), reply));
                Answer(res, reply);
              });
  // Whatever ends without a handler's document (unknown path, a body over
  // the limit, a handler that threw) still gets a refusal document.
  server.set_error_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty())
      return;
    const int code = res.status == 503 ? kServiceClosed : kRequestRefused;
    const std::string detail = res.status == 413   ? "document larger than 4 MiB"
                               : res.status == 404 ? "no such path"
                                                   : "HTTP " + std::to_string(res.status);
    ServiceReply reply{res.status, RefusalDocument(MakeRefusal(code, detail, res.status)), "-", "",
                       std::to_string(code)};
    log.Write(RequestLogLine(service.Now(), Peer(req), reply) +
              " http=" + std::to_string(res.status));
    Answer(res, reply);
  });
  server.set_exception_handler(
      [&](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(RefusalDocument(MakeRefusal(kServiceClosed, "internal error", 500)),
                        "application/json");
      });
}

// SIGINT and SIGTERM are taken by a thread of their own, which may call
// into the server (a signal handler could not).
std::thread WatchSignals(httplib::Server& server) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return std::thread([set, &server] {
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  });
}

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int Bind(httplib::Server& server, const Options& o) {
  if (o.port == 0)
    return server.bind_to_any_port(o.listen);
  return server.bind_to_port(o.listen, o.port) ? o.port : -1;
}

// How Kannel on this machine reaches the service.
std::string OwnAddress(const Options& o, int port) {
  std::string host = o.listen;
  if (host == "0.0.0.0" || host.empty())
    host = "127.0.0.1";
  else if (host == "::")
    host = "[::1]";
  else if (host.find(':') != std::string::npos)
    host = "[" + host + "]";
  return (o.tlsCert.empty() ? "http://" : "https://") + host + ":" + std::to_string(port);
}

// What the cleanup prunes: the service's own mails, and the handled and
// set-aside mails of the intake (never those still waiting).
std::vector<ServiceConfig::MailFolder> MailFolders(const Options& o) {
  std::vector<ServiceConfig::MailFolder> folders = {{o.mailDir, ""}};
  if (!o.mailIn.empty()) {
    const std::string in = std::filesystem::path(o.mailIn).string();
    folders.push_back({in + "/cur", ":2,S"});
    folders.push_back({in + "/.Rejected/new", ""});
    folders.push_back({in + "/.Rejected/cur", ""});
  }
  return folders;
}

ServiceConfig ConfigOf(const Options& o) {
  ServiceConfig config;
  config.startCredit = o.credit;
  config.maxParts = o.maxParts;
  config.dailyLimit = o.dailyLimit;
  config.duplicateWindow = o.duplicateWindow;
  config.closed = o.closed;
  config.nowOffset = o.nowOffset;
  config.outboxPath = o.outbox;
  config.keepDays = o.keepDays;
  config.keepMailDays = o.keepMailDays;
  config.cleanupInterval = o.cleanupInterval;
  config.mailFolders = MailFolders(o);
  config.key = LoadOrCreateServiceKey(o.keyFile);
  config.createPerSource = o.createPerSource;
  config.createPerEmail = o.createPerEmail;
  config.createTotal = o.createTotal;
  config.codeLifetime = o.codeLifetime;
  config.allowedSenders = o.allowedSenders;
  if (!o.kannelUrl.empty())
    config.kannel =
        KannelConfig{o.kannelUrl,  o.kannelUser,       ReadPasswordFile(o.kannelPasswordFile),
                     o.kannelFrom, o.kannelReportBase, o.kannelUncertainWait};
  return config;
}

// The first line of standard output tells a parent process the port; the
// operator reads the rest on standard error.
void Announce(const Options& o, int port) {
  std::cout << "listening on " << port << std::endl;
  std::cerr << "sendora-gatewayd: " << (o.tlsCert.empty() ? "http" : "https") << "://" << o.listen
            << ":" << port << ", database " << o.db
            << (o.mailIn.empty() ? "" : ", mail intake " + o.mailIn)
            << (o.kannelUrl.empty() ? "" : ", messages to Kannel at " + o.kannelUrl) << std::endl;
}

int Run(const Options& o) {
  namespace fs = std::filesystem;
  MakePrivate(o);
  fs::create_directories(fs::path(o.db).parent_path().empty() ? fs::path(".")
                                                              : fs::path(o.db).parent_path());
  CRequestLog log(o.logFile);
  CGatewayStore store(o.db);
  std::unique_ptr<CCodeMailer> mailer =
      o.smtpHost.empty()
          ? MakeMailDirMailer(o.mailDir)
          : MakeSmtpMailer(o.smtpHost, o.smtpPort,
                           {o.smtpUser, o.smtpUser.empty() ? std::string()
                                                           : ReadPasswordFile(o.smtpPasswordFile)});
  const ServiceConfig config = ConfigOf(o);
  CGatewayService service(config, store, *mailer, CNumberRules(o.notServed));
  std::unique_ptr<CMailIntake> intake;
  if (!o.mailIn.empty()) {
    intake = std::make_unique<CMailIntake>(o.mailIn, service, *mailer,
                                           [&log](const std::string& line) { log.Write(line); });
    intake->SetAuthservId(o.authservId);
    intake->Open();
  }

  BlockStopSignals(); // before any thread starts, so all of them inherit it
  std::unique_ptr<httplib::Server> server = MakeServer(o);
  Route(*server, service, log);
  // Replies are small and clients keep the connection open: without this,
  // every reply waits for the client's delayed acknowledgement (~40 ms).
  server->set_tcp_nodelay(true);
  // An idle kept-open connection must not hold a shutdown for long.
  server->set_keep_alive_timeout(1);
  const int port = Bind(*server, o);
  if (port <= 0) {
    std::cerr << "sendora-gatewayd: cannot listen on " << o.listen << ":" << o.port << "\n";
    return 1;
  }
  if (config.kannel && o.kannelReportBase.empty())
    service.SetReportBase(OwnAddress(o, port));
  service.StartScheduler();
  if (intake)
    intake->Start();
  std::thread signals = WatchSignals(*server);
  Announce(o, port);
  server->listen_after_bind();
  // The server may also stop without a signal; wake the watcher then.
  if (signals.joinable()) {
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
  }
  if (intake)
    intake->Stop();
  service.StopScheduler();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // Whatever the service creates (database, outbox, mails with codes,
  // folders, log) is for its own user only.
  umask(077);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  auto parsed = gatewayd::ParseOptions(std::vector<std::string>(argv + 1, argv + argc),
                                       xdg ? xdg : "", home ? home : ".");
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "sendora-gatewayd: " << *error << "\n" << gatewayd::UsageText();
    return 2;
  }
  const gatewayd::Options& options = std::get<gatewayd::Options>(parsed);
  if (options.help) {
    std::cout << gatewayd::UsageText();
    return 0;
  }
  try {
    return options.printOutbox ? PrintOutbox(options) : Run(options);
  } catch (const std::exception& e) {
    std::cerr << "sendora-gatewayd: " << e.what() << "\n";
    return 1;
  }
}
