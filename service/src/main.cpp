// sendora-gatewayd: options, start-up, and the routes of the HTTP(S) front
// end (HttpFront.cpp).
#include "HttpFront.h"
#include "gatewayd/GatewayService.h"
#include "gatewayd/MailIntake.h"
#include "gatewayd/Options.h"
#include "gatewayd/PrivateFiles.h"
#include "gatewayd/SafeText.h"
#include "gatewayd/TimeText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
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

void PrintMessageLine(int64_t at, int64_t id, const std::string& account, const std::string& to,
                      int64_t parts, const std::string& status, const std::string& text) {
  std::cout << FormatDateTime(at) << "  #" << id << "  " << EscapedText(account) << " -> "
            << EscapedText(to) << "  (" << parts << (parts == 1 ? " part" : " parts") << ")  "
            << status << EscapedText(text) << "\n";
}

int PrintOutbox(const Options& o) {
  if (!std::filesystem::exists(o.db)) {
    std::cerr << "sendora-gatewayd: no database at " << o.db << "\n";
    return 1;
  }
  CGatewayStore store(o.db);
  for (const OutboxRow& r : store.Outbox())
    PrintMessageLine(r.deliveredAt, r.messageId, r.accountId, r.to, r.parts,
                     ForwardText(store, r.messageId), r.text);
  // Withdrawn messages never enter the outbox; they follow it, at the time
  // they were cancelled.
  for (const CancelledMessage& c : store.CancelledMessages())
    PrintMessageLine(
        c.cancelledAt, c.message.id, c.message.accountId, c.message.to, c.message.parts,
        "[cancelled, was due " + FormatDateTime(c.message.dueAt) + "]  ", c.message.text);
  return 0;
}

FrontReply Answer(const ServiceReply& reply) {
  return {reply.httpStatus, reply.body, "application/json"};
}

// What the front end answers itself: an unknown path, a document over the
// limit, a compressed one, a source with too many connections.
ServiceReply FrontRefusal(int status) {
  const int code =
      status == 503 || status == 429 || status == 500 ? kServiceClosed : kRequestRefused;
  std::string detail;
  switch (status) {
  case 404: detail = "no such path"; break;
  case 413: detail = "document larger than 4 MiB"; break;
  case 415: detail = "compressed documents are not taken"; break;
  case 429: detail = "too many connections, try again later"; break;
  case 500: detail = "internal error"; break;
  default: detail = "HTTP " + std::to_string(status);
  }
  return {status, RefusalDocument(MakeRefusal(code, detail, status)), "-", "",
          std::to_string(code)};
}

FrontReply Refused(int status, const std::string& peer, CGatewayService& service,
                   CRequestLog& log) {
  const ServiceReply reply = FrontRefusal(status);
  log.Write(RequestLogLine(service.Now(), peer, reply) + " http=" + std::to_string(status));
  return Answer(reply);
}

// Kannel calls the report URL with GET; POST is taken as well.
FrontReply Report(const FrontRequest& req, CGatewayService& service, CRequestLog& log) {
  const std::string id = FormValue(req, "id"), type = FormValue(req, "type");
  const ReportReply reply =
      service.TakeReport(id, FormValue(req, "token"), type, FormValue(req, "text"));
  // Never the token: the log is no place for a secret.
  log.Write(FormatDateTime(service.Now()) + " " + req.peer + " report id=" +
            EscapedText(id.substr(0, 20)) + " type=" + EscapedText(type.substr(0, 4)) +
            " http=" + std::to_string(reply.httpStatus));
  return {reply.httpStatus, reply.body, "text/plain"};
}

// The operation of POST /api/v1/<op>, or nothing.
std::optional<std::string_view> ApiOp(const FrontRequest& req) {
  static constexpr std::string_view kApi = "/api/v1/";
  if (!req.post || req.path.rfind(kApi, 0) != 0)
    return std::nullopt;
  const std::string_view op = std::string_view(req.path).substr(kApi.size());
  const bool word = std::all_of(op.begin(), op.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  if (op.empty() || op.size() > 64 || !word)
    return std::nullopt;
  return op;
}

FrontReply Route(const FrontRequest& req, CGatewayService& service, CRequestLog& log) {
  try {
    if (req.path == kReportPath)
      return Report(req, service, log);
    const std::optional<std::string_view> op = ApiOp(req);
    if (!op)
      return Refused(404, req.peer, service, log);
    const ServiceReply reply = service.Process(*op, req.body, {req.client, {}});
    log.Write(RequestLogLine(service.Now(), req.peer, reply));
    return Answer(reply);
  } catch (const std::exception&) {
    return Refused(500, req.peer, service, log);
  }
}

FrontConfig FrontConfigOf(const Options& o) {
  FrontConfig c;
  c.listen = o.listen;
  c.port = o.port;
  c.tlsCert = o.tlsCert;
  c.tlsKey = o.tlsKey;
  c.limits.maxConnections = static_cast<int>(o.maxConnections);
  c.limits.maxConnectionsPerAddress = static_cast<int>(o.maxConnectionsPerAddress);
  c.limits.requestSeconds = static_cast<int>(o.requestTimeout);
  c.limits.idleSeconds = static_cast<int>(o.idleTimeout);
  c.limits.trustedProxies = o.trustedProxies;
  return c;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// SIGINT and SIGTERM are taken by a thread of their own, which may call
// into the front end (a signal handler could not).
std::thread WatchSignals(CHttpFront& front) {
  return std::thread([set = StopSignals(), &front] {
    int sig = 0;
    sigwait(&set, &sig);
    front.Stop();
  });
}

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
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
  auto front = std::make_unique<CHttpFront>(
      FrontConfigOf(o),
      FrontHandlers{[&](const FrontRequest& req) { return Route(req, service, log); },
                    [&](int status, const std::string& peer) {
                      return Refused(status, peer, service, log);
                    }});
  const int port = front->Port();
  if (config.kannel && o.kannelReportBase.empty())
    service.SetReportBase(OwnAddress(o, port));
  service.StartScheduler();
  if (intake)
    intake->Start();
  std::thread signals = WatchSignals(*front);
  Announce(o, port);
  front->Run();
  // The server may also stop without a signal; wake the watcher then.
  if (signals.joinable()) {
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
  }
  if (intake)
    intake->Stop();
  if (!service.StopScheduler(std::chrono::seconds(2))) {
    std::cerr << "sendora-gatewayd: the mail server does not answer; the code mail stays queued "
                 "and goes out after the next start"
              << std::endl;
    // The mail thread waits on the network, not on the database: nothing
    // is lost by not waiting for it.
    std::_Exit(0);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // Whatever the service creates (database, outbox, mails with codes,
  // folders, log) is for its own user only.
  umask(077);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  auto parsed =
      gatewayd::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), xdg ? xdg : "",
                             home ? home : ".", credentials ? credentials : "");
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
