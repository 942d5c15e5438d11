// The service's SQLite database: accounts, accepted messages, the keys of
// accepted messages (duplicate suppression) and the outbox of delivered
// messages. One connection in WAL mode; every statement is prepared with
// bound parameters.
//
// Not thread-safe by itself: the service holds its own mutex around every
// use, so that a whole request (checks, charges, inserts) runs in one
// transaction without interleaving.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace gatewayd {

struct AccountRow {
  std::string accountId;
  std::string email;
  std::string mobile;
  std::vector<unsigned char> codeSalt;
  std::vector<unsigned char> codeHash;
  bool confirmed = false;
  bool blocked = false;
  int64_t periodStart = 0;
  int64_t periodEnd = 0; // last second of the period
  int64_t dailyLimit = 0;
  int64_t credit = 0;
};

struct StoredMessage {
  int64_t id = 0;
  std::string accountId;
  std::string key;
  std::string to;
  std::string name;
  std::string text;
  int64_t parts = 0;
  bool replyToEmail = false;
  bool deliveryReceipt = false;
  int64_t acceptedAt = 0;
  int64_t dueAt = 0;
};

struct OutboxRow {
  int64_t messageId = 0;
  std::string accountId;
  std::string to;
  std::string name;
  std::string text;
  int64_t parts = 0;
  int64_t deliveredAt = 0;
};

// An accepted message's key: the message it belongs to.
struct SeenKey {
  int64_t messageId = 0;
  int64_t parts = 0;
};

class CGatewayStore {
public:
  // Opens or creates the database; throws std::runtime_error on failure.
  explicit CGatewayStore(const std::string& path);
  ~CGatewayStore();
  CGatewayStore(const CGatewayStore&) = delete;
  CGatewayStore& operator=(const CGatewayStore&) = delete;

  // BEGIN IMMEDIATE ... COMMIT; rolled back when destroyed uncommitted.
  class Transaction {
  public:
    explicit Transaction(CGatewayStore& store);
    ~Transaction();
    void Commit();

  private:
    CGatewayStore& store_;
    bool done_ = false;
  };

  std::optional<AccountRow> FindAccount(const std::string& accountId);
  void SaveAccount(const AccountRow& account); // insert or replace
  void SetCredit(const std::string& accountId, int64_t credit);

  int64_t CountAcceptedSince(const std::string& accountId, int64_t since);
  std::optional<SeenKey> FindKeySince(const std::string& accountId, const std::string& key,
                                      int64_t since);
  void ForgetKeysBefore(int64_t before);

  // Stores an accepted message and remembers its key; returns its id.
  int64_t AddMessage(const StoredMessage& message);
  std::vector<StoredMessage> DueMessages(int64_t now, int limit);
  // Marks the message delivered and copies it into the outbox.
  OutboxRow MarkDelivered(const StoredMessage& message, int64_t at);
  std::vector<OutboxRow> Outbox();

  // Wrong installation codes tried for an account, for the lockout.
  void AddCodeFailure(const std::string& accountId, int64_t at);
  int64_t CountCodeFailuresSince(const std::string& accountId, int64_t since);
  // The time of the n-th most recent failure (1 = the latest).
  std::optional<int64_t> NthLatestCodeFailure(const std::string& accountId, int64_t n);
  void ForgetCodeFailuresBefore(int64_t before);

private:
  sqlite3_stmt* Prepare(const char* sql);
  void Exec(const char* sql);
  [[noreturn]] void Fail(const char* what);
  void AddKeyColumnsOfOlderDatabases();

  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;
};

} // namespace gatewayd
