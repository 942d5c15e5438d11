// The command line of sendora-gatewayd.
//
//   --port 0 --db /tmp/g.db  => port 0 (pick a free one), outbox /tmp/outbox.jsonl,
//                               mail dir /tmp/mail
//   --credit abc             => error "--credit needs a number"
//   --kannel-url URL         => error unless --kannel-user and
//                               --kannel-password-file come with it
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace gatewayd {

struct Options {
  std::string listen = "127.0.0.1";
  int port = 8088;
  std::string db;
  std::string outbox;
  std::string smtpHost; // empty: write mails into mailDir
  int smtpPort = 25;
  std::string smtpUser;         // with smtpPasswordFile: the relay's login
  std::string smtpPasswordFile; // never the password itself: argv is public
  std::string mailDir;
  std::string mailIn;     // Maildir of requests by mail; empty: none
  std::string authservId; // the receiving server's Authentication-Results
  std::string logFile;    // empty: stderr
  int64_t credit = 10;    // trial credit, given when an account is confirmed
  int64_t maxParts = 6;
  int64_t dailyLimit = 500;
  int64_t duplicateWindow = 900;
  int64_t keepDays = 90;     // delivered messages and outbox rows
  int64_t keepMailDays = 30; // mail files, Message-IDs of requests by mail
  int64_t cleanupInterval = 3600;
  std::set<std::string> notServed;
  std::string tlsCert;
  std::string tlsKey;
  // The front end's bounds (see docs/production.md).
  int64_t maxConnections = 512;
  int64_t maxConnectionsPerAddress = 64;
  int64_t requestTimeout = 10; // seconds from a request's first byte to its end
  int64_t idleTimeout = 5;     // seconds a kept-alive connection may wait
  // Peers (a reverse proxy) whose X-Real-IP / X-Forwarded-For is believed.
  std::vector<std::string> trustedProxies;
  bool closed = false;
  int64_t nowOffset = 0;
  // Kannel's sendsms URL; empty: messages are delivered into the outbox.
  std::string kannelUrl;
  std::string kannelUser;
  std::string kannelPasswordFile; // never the password itself: argv is public
  std::string kannelFrom = "Sendora";
  std::string kannelReportBase; // empty: the service's own address and port
  int64_t kannelUncertainWait = 120;
  std::map<std::string, std::string> allowedSenders; // account => alphanumeric sender
  // createAccount requests per hour: per source, per e-mail address, in all.
  int64_t createPerSource = 10;
  int64_t createPerEmail = 3;
  int64_t createTotal = 300;
  int64_t codeLifetime = 24 * 3600;
  std::string keyFile; // default: gateway.key next to the db
  bool printOutbox = false;
  bool help = false;
};

// environment: XDG_DATA_HOME and HOME, for the default database folder;
// CREDENTIALS_DIRECTORY (systemd's LoadCredential=), where the Kannel
// password is read from when no --kannel-password-file is given.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args,
                                                const std::string& xdgDataHome,
                                                const std::string& home,
                                                const std::string& credentialsDir = {});
const char* UsageText();

} // namespace gatewayd
