#include "gatewayd/Options.h"

#include <filesystem>
#include <functional>
#include <map>

namespace gatewayd {
namespace {

bool ReadNumber(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(text, &used);
    if (used != text.size() || v < min || v > max)
      return false;
    out = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::set<std::string> SplitList(const std::string& text) {
  std::set<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const std::string item = text.substr(start, comma == text.npos ? text.npos : comma - start);
    if (!item.empty())
      items.insert(item);
    if (comma == text.npos)
      break;
    start = comma + 1;
  }
  return items;
}

using Setter = std::function<std::string(const std::string&)>;

// Hands each word of args to its flag, or the next word to its setter; the
// first complaint, or empty.
std::string ApplyArguments(const std::vector<std::string>& args,
                           const std::map<std::string, Setter>& valued,
                           const std::map<std::string, bool*>& flags) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const auto f = flags.find(args[i]); f != flags.end()) {
      *f->second = true;
      continue;
    }
    if (args[i] == "--kannel-password")
      return std::string("--kannel-password is not taken: others could read it in the process "
                         "list; put it in a file for --kannel-password-file");
    const auto v = valued.find(args[i]);
    if (v == valued.end())
      return "unknown option " + args[i];
    if (i + 1 >= args.size())
      return args[i] + " needs a value";
    if (std::string error = v->second(args[++i]); !error.empty())
      return error;
  }
  return std::string();
}

// Options that need each other, or a form: the complaint, or empty when
// they fit.
std::string CheckCombinations(const Options& o) {
  if (o.tlsCert.empty() != o.tlsKey.empty())
    return "--tls-cert and --tls-key go together";
  const bool kannelUrl = !o.kannelUrl.empty();
  if (kannelUrl != !o.kannelUser.empty() || kannelUrl != !o.kannelPasswordFile.empty())
    return "--kannel-url, --kannel-user and --kannel-password-file go together";
  if (kannelUrl && o.kannelUrl.rfind("http://", 0) != 0 && o.kannelUrl.rfind("https://", 0) != 0)
    return "--kannel-url needs an http:// or https:// URL";
  return std::string();
}

void FillDefaults(Options& o, const std::string& xdgDataHome, const std::string& home) {
  namespace fs = std::filesystem;
  if (o.db.empty()) {
    const fs::path base =
        !xdgDataHome.empty() ? fs::path(xdgDataHome) : fs::path(home) / ".local" / "share";
    o.db = (base / "sendora-gatewayd" / "gateway.db").string();
  }
  const fs::path folder = fs::path(o.db).parent_path();
  if (o.outbox.empty())
    o.outbox = (folder / "outbox.jsonl").string();
  if (o.mailDir.empty())
    o.mailDir = (folder / "mail").string();
}

} // namespace

std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args,
                                                const std::string& xdgDataHome,
                                                const std::string& home,
                                                const std::string& credentialsDir) {
  Options o;
  auto number = [](int64_t& target, int64_t min, int64_t max, const char* name) -> Setter {
    return [&target, min, max, name](const std::string& v) {
      return ReadNumber(v, min, max, target)
                 ? std::string()
                 : std::string(name) + " needs a number from " + std::to_string(min) + " to " +
                       std::to_string(max);
    };
  };
  auto text = [](std::string& target) -> Setter {
    return [&target](const std::string& v) {
      target = v;
      return std::string();
    };
  };
  int64_t port = o.port;
  const std::map<std::string, Setter> valued = {
      {"--listen", text(o.listen)},
      {"--port", number(port, 0, 65535, "--port")},
      {"--db", text(o.db)},
      {"--outbox", text(o.outbox)},
      {"--mail-dir", text(o.mailDir)},
      {"--mail-in", text(o.mailIn)},
      {"--log", text(o.logFile)},
      {"--credit", number(o.credit, 0, INT32_MAX, "--credit")},
      {"--max-parts", number(o.maxParts, 1, 255, "--max-parts")},
      {"--daily-limit", number(o.dailyLimit, 0, INT32_MAX, "--daily-limit")},
      {"--duplicate-window", number(o.duplicateWindow, 0, INT32_MAX, "--duplicate-window")},
      {"--now-offset",
       number(o.nowOffset, -100LL * 365 * 86400, 100LL * 365 * 86400, "--now-offset")},
      {"--tls-cert", text(o.tlsCert)},
      {"--kannel-url", text(o.kannelUrl)},
      {"--kannel-user", text(o.kannelUser)},
      {"--kannel-password-file", text(o.kannelPasswordFile)},
      {"--kannel-from", text(o.kannelFrom)},
      {"--kannel-report-url", text(o.kannelReportBase)},
      {"--kannel-uncertain-wait",
       number(o.kannelUncertainWait, 1, INT32_MAX, "--kannel-uncertain-wait")},
      {"--tls-key", text(o.tlsKey)},
      {"--max-connections", number(o.maxConnections, 1, 100000, "--max-connections")},
      {"--max-connections-per-address",
       number(o.maxConnectionsPerAddress, 1, 100000, "--max-connections-per-address")},
      {"--request-timeout", number(o.requestTimeout, 1, 3600, "--request-timeout")},
      {"--idle-timeout", number(o.idleTimeout, 1, 3600, "--idle-timeout")},
      {"--trusted-proxy",
       [&o](const std::string& v) {
         o.trustedProxies.push_back(v);
         return std::string();
       }},
      {"--not-served",
       [&o](const std::string& v) {
         o.notServed = SplitList(v);
         return std::string();
       }},
      {"--smtp",
       [&o](const std::string& v) {
         const auto colon = v.rfind(':');
         int64_t p = 0;
         if (colon == v.npos || colon == 0 || !ReadNumber(v.substr(colon + 1), 1, 65535, p))
           return std::string("--smtp needs HOST:PORT");
         o.smtpHost = v.substr(0, colon);
         o.smtpPort = static_cast<int>(p);
         return std::string();
       }},
  };
  const std::map<std::string, bool*> flags = {
      {"--closed", &o.closed}, {"--print-outbox", &o.printOutbox}, {"--help", &o.help}};

  if (std::string error = ApplyArguments(args, valued, flags); !error.empty())
    return error;
  o.port = static_cast<int>(port);
  if (!o.kannelUrl.empty() && o.kannelPasswordFile.empty() && !credentialsDir.empty())
    o.kannelPasswordFile = credentialsDir + "/kannel-password";
  if (std::string error = CheckCombinations(o); !error.empty())
    return error;
  FillDefaults(o, xdgDataHome, home);
  return o;
}

const char* UsageText() {
  return R"(Usage: sendora-gatewayd [options]
The reference gateway service of Sendora (see docs/gateway-protocol.md).

  --listen ADDR       address to listen on (default 127.0.0.1)
  --port N            port (default 8088); 0 picks a free port
  --db PATH           database (default $XDG_DATA_HOME/sendora-gatewayd/gateway.db)
  --outbox PATH       delivered messages as JSON lines (default: outbox.jsonl next to the db)
  --smtp HOST:PORT    mail installation codes through this plain SMTP server
  --mail-dir DIR      without --smtp: write each mail as a .eml file here
                      (default: mail/ next to the db)
  --mail-in DIR       take requests by mail ("FSM:", "CA1:", "CA2:") from this
                      Maildir, which a mail server writes; answers go out
                      like the installation codes (--smtp or --mail-dir)
  --log PATH          request log (default: standard error)
  --credit N          credit of a new account (default 1000)
  --max-parts N       most parts one message may take (default 6)
  --daily-limit N     messages per account and day (default 500)
  --duplicate-window S  seconds an accepted message's key refuses the same
                      message again (default 900)
  --not-served LIST   comma-separated regions (ISO 3166, e.g. AU,NZ) not served
  --tls-cert PATH     serve HTTPS with this certificate (PEM) ...
  --tls-key PATH      ... and this private key (PEM)
  --max-connections N  connections open at once (default 512); at the bound
                      the longest idle one makes room, else a new one is closed
  --max-connections-per-address N  the same per client address (default 64)
  --request-timeout S  seconds from a request's first byte to its end, and
                      for writing the reply (default 10)
  --idle-timeout S    seconds a kept-alive connection may wait for its next
                      request (default 5)
  --trusted-proxy ADDR  a reverse proxy (repeatable): from this peer the
                      client address is taken from X-Real-IP or the last
                      X-Forwarded-For entry (see docs/production.md)
  --closed            answer every request with 2062 (maintenance)
  --now-offset S      run the clock S seconds ahead (negative: behind)
  --kannel-url URL    hand messages on to Kannel: smsbox's sendsms URL, e.g.
                      http://127.0.0.1:13013/cgi-bin/sendsms (see docs/kannel.md)
  --kannel-user NAME  ... its sendsms user
  --kannel-password-file PATH  ... and a file whose first line is the password
                      (default under systemd: kannel-password among the
                      unit's credentials, $CREDENTIALS_DIRECTORY)
  --kannel-from TEXT  sender of messages whose account has no number of its
                      own (default Sendora)
  --kannel-report-url URL  where Kannel reaches this service with delivery
                      reports (default http(s)://LISTEN:PORT of the service)
  --kannel-uncertain-wait S  seconds a message whose hand-over got no answer
                      waits for a report before it is tried again (default 120)
  --print-outbox      print the delivered messages of --db and exit
  --help              this text

The first line on standard output is "listening on PORT" once the service
accepts connections.
)";
}

} // namespace gatewayd
