/*
 * Turns the service's command-line words into a finished Options value or the text of the first
 * complaint. ParseOptions builds two tables over a local Options. The first holds setters for
 * options that take a value, each writing straight into a field it holds by reference. The second
 * holds pointers for bare flags, and ApplyArguments walks the words through both. After that the
 * port is copied in, the password file may default into the credentials folder, CheckCombinations
 * rejects options given without their partners, and FillDefaults derives the database path and the
 * paths that sit beside it.
 */
#include "gatewayd/Options.h"

#include <filesystem>
#include <functional>
#include <map>

namespace gatewayd {
namespace {

// Reads the whole text as an integer in [min, max]. stoll skips leading blanks and stops at the
// first non-digit, so used must reach the end: "80x" reads 80 with used 2 of 3 and is refused.
// Empty or non-numeric text, and values beyond long long, throw and become false; out is written
// only on success.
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

// Comma-separated items go into a set, so duplicates fold into one and order is lost. Empty items
// are dropped, e.g. "AU,,NZ,AU," gives {AU, NZ}, and an empty text gives an empty set.
std::set<std::string> SplitList(const std::string& text) {
  std::set<std::string> items;
  std::size_t start = 0;
  // The <= lets the empty remainder after a trailing comma be read and dropped before the npos
  // break ends the loop.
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

// ACCOUNT=NAME: NAME is what a phone shows as sender, 1 to 11 letters,
// digits and blanks with at least one letter.
std::string AllowSender(std::map<std::string, std::string>& senders, const std::string& v) {
  // The account is everything before the first '='. Without one the name stays empty and is
  // refused, and a leading '=' (empty account) is caught by eq == 0. E.g. "acct=Shop 24" stores
  // Shop 24 (7 chars) under acct, "acct=1234" fails hasLetter, and "acct=A=B" fails the character
  // check.
  const auto eq = v.find('=');
  const std::string name = eq == v.npos ? std::string() : v.substr(eq + 1);
  const bool letters = name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789 ") == name.npos;
  // Given the check above, any character outside digits and blank must be a letter.
  const bool hasLetter = name.find_first_not_of("0123456789 ") != name.npos;
  if (eq == 0 || name.empty() || name.size() > 11 || !letters || !hasLetter)
    return std::string("--allow-sender needs ACCOUNT=NAME, NAME 1 to 11 letters, digits or "
                       "blanks with a letter among them");
  // A later --allow-sender for the same account replaces its earlier name.
  senders[v.substr(0, eq)] = name;
  return std::string();
}

// Hands each word of args to its flag, or the next word to its setter; the
// first complaint, or empty.
std::string ApplyArguments(const std::vector<std::string>& args,
                           const std::map<std::string, Setter>& valued,
                           const std::map<std::string, bool*>& flags) {
  // Words are taken left to right, and a valued option consumes the next word even if it starts
  // with --, so "--db --help" sets db to "--help".
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Flags are looked up first and take no value; giving one twice just sets it again.
    if (const auto f = flags.find(args[i]); f != flags.end()) {
      *f->second = true;
      continue;
    }
    // Password options are refused outright, with a message naming their -file variant. Without
    // this check they would fall through to the "unknown option" reply.
    for (const char* secret : {"--kannel-password", "--smtp-password"})
      if (args[i] == secret)
        return args[i] +
               " is not taken: others could read it in the process list; put it in a "
               "file for " +
               args[i] + "-file";
    const auto v = valued.find(args[i]);
    if (v == valued.end())
      return "unknown option " + args[i];
    // A valued option as the last word has nothing to read. Otherwise i steps past the value, and
    // the setter's complaint, if any, ends parsing.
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
  // Each pair must be both given or both absent; comparing the two emptiness tests catches either
  // one given alone.
  if (o.tlsCert.empty() != o.tlsKey.empty())
    return "--tls-cert and --tls-key go together";
  const bool kannelUrl = !o.kannelUrl.empty();
  // URL, user and password file must be all set or all absent. By now ParseOptions may have filled
  // the password file from the credentials folder, so a URL and user alone can pass.
  if (kannelUrl != !o.kannelUser.empty() || kannelUrl != !o.kannelPasswordFile.empty())
    return "--kannel-url, --kannel-user and --kannel-password-file go together";
  if (kannelUrl && o.kannelUrl.rfind("http://", 0) != 0 && o.kannelUrl.rfind("https://", 0) != 0)
    return "--kannel-url needs an http:// or https:// URL";
  // An SMTP login needs the user and the password file together, and both need a host from --smtp.
  // A host without a login is accepted.
  if (o.smtpUser.empty() != o.smtpPasswordFile.empty())
    return "--smtp-user and --smtp-password-file go together";
  if (!o.smtpUser.empty() && o.smtpHost.empty())
    return "--smtp-user and --smtp-password-file need --smtp";
  return std::string();
}

// Fills only empty paths. The database goes under xdgDataHome, else home/.local/share, in the
// service's own folder, and it is relative when both are empty. The outbox, mail folder and key
// file sit beside the database, whether it was given or derived.
void FillDefaults(Options& o, const std::string& xdgDataHome, const std::string& home) {
  namespace fs = std::filesystem;
  if (o.db.empty()) {
    const fs::path base =
        !xdgDataHome.empty() ? fs::path(xdgDataHome) : fs::path(home) / ".local" / "share";
    o.db = (base / "sendora-gatewayd" / "gateway.db").string();
  }
  // A bare file name given as --db has an empty parent, so the derived paths become relative to
  // the working directory, e.g. --db gw.db gives outbox.jsonl.
  const fs::path folder = fs::path(o.db).parent_path();
  if (o.outbox.empty())
    o.outbox = (folder / "outbox.jsonl").string();
  if (o.mailDir.empty())
    o.mailDir = (folder / "mail").string();
  if (o.keyFile.empty())
    o.keyFile = (folder / "gateway.key").string();
}

} // namespace

// Returns the finished Options or the first complaint. xdgDataHome, home and credentialsDir are
// used as given, and any of them may be empty.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args,
                                                const std::string& xdgDataHome,
                                                const std::string& home,
                                                const std::string& credentialsDir) {
  Options o;
  // Makes a setter that range-checks a number into target. target is held by reference, which
  // works because o and port both live until this function returns; name is kept as a pointer to a
  // literal.
  auto number = [](int64_t& target, int64_t min, int64_t max, const char* name) -> Setter {
    return [&target, min, max, name](const std::string& v) {
      return ReadNumber(v, min, max, target)
                 ? std::string()
                 : std::string(name) + " needs a number from " + std::to_string(min) + " to " +
                       std::to_string(max);
    };
  };
  // Makes a setter that stores the value unchecked; a repeated option keeps its last value.
  auto text = [](std::string& target) -> Setter {
    return [&target](const std::string& v) {
      target = v;
      return std::string();
    };
  };
  // The number setter writes only int64_t, so --port is read into this variable. It starts at the
  // default in o.port, so an absent --port keeps that default, and it is narrowed back after
  // parsing.
  int64_t port = o.port;
  const std::map<std::string, Setter> valued = {
      {"--listen", text(o.listen)},
      {"--port", number(port, 0, 65535, "--port")},
      {"--db", text(o.db)},
      {"--outbox", text(o.outbox)},
      {"--mail-dir", text(o.mailDir)},
      {"--mail-in", text(o.mailIn)},
      {"--authserv-id", text(o.authservId)},
      {"--log", text(o.logFile)},
      {"--credit", number(o.credit, 0, INT32_MAX, "--credit")},
      {"--max-parts", number(o.maxParts, 1, 255, "--max-parts")},
      {"--daily-limit", number(o.dailyLimit, 0, INT32_MAX, "--daily-limit")},
      {"--duplicate-window", number(o.duplicateWindow, 0, INT32_MAX, "--duplicate-window")},
      {"--keep-days", number(o.keepDays, 1, 100 * 365, "--keep-days")},
      {"--keep-mail-days", number(o.keepMailDays, 1, 100 * 365, "--keep-mail-days")},
      {"--cleanup-interval", number(o.cleanupInterval, 1, INT32_MAX, "--cleanup-interval")},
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
      {"--allow-sender", [&o](const std::string& v) { return AllowSender(o.allowedSenders, v); }},
      {"--create-limit-source", number(o.createPerSource, 0, INT32_MAX, "--create-limit-source")},
      {"--create-limit-email", number(o.createPerEmail, 0, INT32_MAX, "--create-limit-email")},
      {"--create-limit-total", number(o.createTotal, 0, INT32_MAX, "--create-limit-total")},
      {"--code-lifetime", number(o.codeLifetime, 60, INT32_MAX, "--code-lifetime")},
      {"--key-file", text(o.keyFile)},
      {"--tls-key", text(o.tlsKey)},
      {"--max-connections", number(o.maxConnections, 1, 100000, "--max-connections")},
      {"--max-connections-per-address",
       number(o.maxConnectionsPerAddress, 1, 100000, "--max-connections-per-address")},
      {"--request-timeout", number(o.requestTimeout, 1, 3600, "--request-timeout")},
      {"--idle-timeout", number(o.idleTimeout, 1, 3600, "--idle-timeout")},
      {"--trusted-proxy",
       [&o](const std::string& v) {
         // Repeatable: each --trusted-proxy appends one entry as given.
         o.trustedProxies.push_back(v);
         return std::string();
       }},
      {"--not-served",
       [&o](const std::string& v) {
         // A second --not-served replaces the whole set rather than adding to it.
         o.notServed = SplitList(v);
         return std::string();
       }},
      {"--smtp",
       [&o](const std::string& v) {
         // Splits at the last colon, so a host containing colons keeps them: "[::1]:25" gives host
         // [::1] and port 25. A missing or leading colon, or a port outside 1 to 65535, is
         // refused.
         const auto colon = v.rfind(':');
         int64_t p = 0;
         if (colon == v.npos || colon == 0 || !ReadNumber(v.substr(colon + 1), 1, 65535, p))
           return std::string("--smtp needs HOST:PORT");
         o.smtpHost = v.substr(0, colon);
         o.smtpPort = static_cast<int>(p);
         return std::string();
       }},
      {"--smtp-user", text(o.smtpUser)},
      {"--smtp-password-file", text(o.smtpPasswordFile)},
  };
  // Bare flags point straight into o, so ApplyArguments sets them in place.
  const std::map<std::string, bool*> flags = {
      {"--closed", &o.closed}, {"--print-outbox", &o.printOutbox}, {"--help", &o.help}};

  // Stops at the first complaint, so the later checks and defaults see only a fully parsed command
  // line.
  if (std::string error = ApplyArguments(args, valued, flags); !error.empty())
    return error;
  // The range check on --port keeps this narrowing within int.
  o.port = static_cast<int>(port);
  // The credentials default applies only when a URL is given without a password file and a
  // credentials folder is known. It runs before CheckCombinations, so the filled path counts as
  // given.
  if (!o.kannelUrl.empty() && o.kannelPasswordFile.empty() && !credentialsDir.empty())
    o.kannelPasswordFile = credentialsDir + "/kannel-password";
  if (std::string error = CheckCombinations(o); !error.empty())
    return error;
  // Defaults come last, so an explicitly given path is kept and derived paths follow the final
  // --db.
  FillDefaults(o, xdgDataHome, home);
  return o;
}

// A raw string literal has static storage, so the returned pointer stays valid for the program's
// life.
const char* UsageText() {
  return R"(Usage: sendora-gatewayd [options]
The reference gateway service of Sendora (see docs/gateway-protocol.md).

  --listen ADDR       address to listen on (default 127.0.0.1)
  --port N            port (default 8088); 0 picks a free port
  --db PATH           database (default $XDG_DATA_HOME/sendora-gatewayd/gateway.db)
  --outbox PATH       delivered messages as JSON lines (default: outbox.jsonl next to the db)
  --smtp HOST:PORT    mail installation codes through this SMTP server
                      (STARTTLS when a server off this host offers it)
  --smtp-user NAME    log in to it with this user (only then; see
                      docs/smtp-relay.md) ...
  --smtp-password-file PATH  ... and a file whose first line is the password
  --mail-dir DIR      without --smtp: write each mail as a .eml file here
                      (default: mail/ next to the db)
  --mail-in DIR       take requests by mail ("FSM:", "CA1:", "CA2:") from this
                      Maildir, which a mail server writes; answers go out
                      like the installation codes (--smtp or --mail-dir)
  --authserv-id ID    act only on mails whose Authentication-Results field
                      of this receiving server says SPF or DKIM passed for
                      the sender (see docs/records-and-mail.md)
  --log PATH          request log (default: standard error)
  --credit N          trial credit of a new account, given when it is
                      confirmed (default 10)
  --create-limit-source N  createAccount requests per hour from one IP
                      address (IPv6: one /64) or mail sender (default 10)
  --create-limit-email N  createAccount requests per hour naming one e-mail
                      address, so at most N code mails to it (default 3)
  --create-limit-total N  createAccount requests per hour in all (default 300)
  --code-lifetime S   seconds a new installation code may be confirmed; an
                      unconfirmed account keeps its address that long
                      (default 86400)
  --key-file PATH     the secret key of the code hashes and queued code
                      mails, made 0600 if missing (default: gateway.key next
                      to the db; keep it with the db, never inside it)
  --max-parts N       most parts one message may take (default 6)
  --daily-limit N     messages per account and day (default 500)
  --duplicate-window S  seconds an accepted message's key refuses the same
                      message again (default 900)
  --keep-days N       days delivered messages stay in the database and its
                      outbox (default 90)
  --keep-mail-days N  days mail files, handled and set-aside mails of
                      --mail-in and the Message-IDs of requests by mail are
                      kept (default 30)
  --cleanup-interval S  seconds between cleanups; the first runs at start
                      (default 3600)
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
  --allow-sender ACCOUNT=NAME  let this account send as NAME (1 to 11
                      letters, digits, blanks); repeatable. Otherwise an
                      account sends as its confirmed number or --kannel-from
  --kannel-report-url URL  where Kannel reaches this service with delivery
                      reports (default http(s)://LISTEN:PORT of the service)
  --kannel-uncertain-wait S  seconds a message whose hand-over got no answer
                      waits for a report before it is tried again (default 120)
  --print-outbox      print the delivered messages of --db, then the
                      cancelled ones, and exit
  --help              this text

The first line on standard output is "listening on PORT" once the service
accepts connections.
)";
}

} // namespace gatewayd
