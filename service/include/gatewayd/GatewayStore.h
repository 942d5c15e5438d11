// The service's SQLite database: accounts, accepted messages, the keys of
// accepted messages (duplicate suppression), the outbox of delivered
// messages and, when the service hands messages on to Kannel, where each
// message stands on that road. One connection in WAL mode; every statement is prepared with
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
  int64_t seq = 0; // the order rows entered the outbox: that of outbox.jsonl
};

// A message on its way to Kannel. Waiting: not handed on yet (or Kannel
// could not take it and it is tried again). Sending: a request to Kannel
// was begun and its answer is not recorded; only a crash leaves a message
// so. Sent: Kannel answered 202. Refused: Kannel refused it for good.
enum class ForwardState { Waiting, Sending, Sent, Refused };

struct Forward {
  StoredMessage message;
  std::string sender; // the account's own number, may be empty
  std::string token;  // the secret of its delivery report URL, empty before the first try
};

// What the outbox shows of a message handed on to Kannel.
struct ForwardStatus {
  ForwardState state = ForwardState::Waiting;
  std::string report; // "delivered", "failed", "accepted by SMSC", ... or empty
  int64_t reportAt = 0;
  std::string detail;  // Kannel's refusal, the report's text
  int64_t triedAt = 0; // the last try to hand it on
};

// A message withdrawn before it was delivered or handed on.
struct CancelledMessage {
  StoredMessage message;
  int64_t cancelledAt = 0;
};

// What the service knows of an accepted message, for its state. A time is
// 0 while it did not happen; forward is absent while the message never
// went to Kannel.
struct MessageRecord {
  int64_t id = 0;
  int64_t parts = 0;
  int64_t acceptedAt = 0;
  int64_t dueAt = 0;
  int64_t deliveredAt = 0; // entered the outbox (with Kannel: Kannel took it)
  int64_t cancelledAt = 0;
  std::optional<ForwardStatus> forward;
};

// An accepted message's key: the message it belongs to.
struct SeenKey {
  int64_t messageId = 0;
  int64_t parts = 0;
};

// A new installation code for an existing account: it replaces the
// account's code (and its number, when one came with it) only once it is
// confirmed.
struct PendingCode {
  std::string accountId;
  std::string mobile; // empty: the number stays
  std::vector<unsigned char> codeSalt;
  std::vector<unsigned char> codeHash;
  int64_t madeAt = 0;
};

// A code mail that waits for the mail thread; the code is sealed with the
// service's key (ServiceKey.h).
struct QueuedMail {
  int64_t id = 0;
  std::string accountId;
  std::string email;
  std::vector<unsigned char> sealedCode;
  int64_t queuedAt = 0;
  int64_t tries = 0;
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

  // Due messages that are not handed on to Kannel yet, oldest due first,
  // with those left Sending by a crash when their try began before
  // uncertainBefore.
  std::vector<Forward> DueForwards(int64_t now, int64_t uncertainBefore, int limit);
  // Records a try before its request goes out (state Sending), keeping
  // the token of an earlier try; false when a report settled the message
  // since it was found due (it must not go out again).
  bool BeginForward(int64_t messageId, const std::string& token, int64_t at);
  // Kannel could not take it now: waits for the next try.
  void PostponeForward(int64_t messageId);
  // Sent or Refused: the message leaves the queue and enters the outbox;
  // nothing when a report settled it first.
  std::optional<OutboxRow> EndForward(const StoredMessage& message, ForwardState state,
                                      const std::string& detail, int64_t at);
  // A delivery report for messageId; false when no message has that token
  // (nothing changes then). A final report (delivered, failed) is not
  // replaced by a later intermediate one. A report for a message left
  // Sending proves Kannel took it: it becomes Sent, and its outbox row is
  // returned in sentNow.
  bool RecordReport(int64_t messageId, const std::string& token, const std::string& report,
                    bool final, const std::string& detail, int64_t at,
                    std::optional<OutboxRow>& sentNow);
  std::optional<ForwardStatus> FindForward(int64_t messageId);

  // Message states and cancelling. The message the account sent last
  // under the key, as long as it is kept.
  std::optional<MessageRecord> FindMessageByKey(const std::string& accountId,
                                                const std::string& key);
  // Withdraws a message that is neither delivered nor handed on (a try
  // Kannel did not take does not count): neither the delivery nor the
  // hand-over picks it any more. False when it is too late, or it was
  // withdrawn before.
  bool CancelMessage(int64_t messageId, int64_t at);
  // Those kept, in the order they were cancelled.
  std::vector<CancelledMessage> CancelledMessages();

  // The account guards. Wrong installation codes, by account and by the
  // source that tried them.
  void AddCodeFailure(const std::string& accountId, const std::string& source, int64_t at);
  int64_t CountCodeFailuresSince(const std::string& accountId, int64_t since);
  int64_t CountSourceFailuresSince(const std::string& source, int64_t since);
  int64_t CountSourceFailuresSince(const std::string& source, const std::string& accountId,
                                   int64_t since);
  void ForgetCodeFailuresBefore(int64_t before);
  // createAccount requests, counted by kind ("source", "email", "all").
  void AddAccountRequest(const std::string& kind, const std::string& subject, int64_t at);
  int64_t CountAccountRequestsSince(const std::string& kind, const std::string& subject,
                                    int64_t since);
  void ForgetAccountRequestsBefore(int64_t before);
  std::optional<PendingCode> FindPendingCode(const std::string& accountId);
  void SavePendingCode(const PendingCode& pending); // replaces an earlier one
  void DropPendingCode(const std::string& accountId);
  // The mail queue: due mails oldest first; a failed try waits for nextTry.
  void QueueMail(const QueuedMail& mail);
  std::vector<QueuedMail> DueMails(int64_t now, int limit);
  void PostponeMail(int64_t id, int64_t nextTry);
  void DropMail(int64_t id);

  // Records and retention: the outbox in the order of its rows (that of
  // outbox.jsonl), the Message-IDs of mails acted on, the pruning of what
  // is older than the retention.
  std::vector<OutboxRow> OutboxAfter(int64_t seq, int limit);
  int64_t LastOutboxSeq();
  bool IsRegisteredEmail(const std::string& email);
  // False when the Message-ID was seen before (nothing changes then).
  bool RememberMail(const std::string& messageId, int64_t at);
  // Delivered and cancelled messages, their outbox rows and their Kannel
  // records.
  void ForgetDeliveredBefore(int64_t before);
  void ForgetMailsBefore(int64_t before);

private:
  void AddRecordTables();
  sqlite3_stmt* Prepare(const char* sql);
  void Exec(const char* sql);
  [[noreturn]] void Fail(const char* what);
  void AddKeyColumnsOfOlderDatabases();
  void AddAccountGuards();
  void AddCancelling();
  bool HasColumn(const char* table, const std::string& column);
  StoredMessage FindMessage(int64_t id);

  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;
};

} // namespace gatewayd
