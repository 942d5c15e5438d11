/*
 * Keeps a gateway's state in one SQLite database: accounts, accepted messages with their send
 * keys, forward attempts and their reports, an ordered outbox of delivered messages, and the
 * limits and queues that guard account requests. The constructor opens the file, creates the base
 * schema and then upgrades older layouts in a fixed order. Each method prepares its SQL once
 * through the Prepare cache and runs it through a Query, which binds parameters by position and
 * resets the statement when it leaves scope. A forward moves through DueForwards, BeginForward,
 * then PostponeForward or EndForward (directly or via RecordReport), and EndForward hands the
 * message to MarkDelivered, which appends the next outbox row.
 */
#include "gatewayd/GatewayStore.h"

#include <sqlite3.h>

#include <stdexcept>

namespace gatewayd {
namespace {

// Every statement uses IF NOT EXISTS, so this runs on each open and leaves existing tables as they
// are; columns that came later (messages.cancelled_at, outbox.seq, code_failures.source) are not
// here and are added by the Add* steps, since CREATE TABLE IF NOT EXISTS never alters a table that
// exists.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  account_id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  mobile TEXT NOT NULL,
  code_salt BLOB NOT NULL,
  code_hash BLOB NOT NULL,
  confirmed INTEGER NOT NULL,
  blocked INTEGER NOT NULL,
  period_start INTEGER NOT NULL,
  period_end INTEGER NOT NULL,
  daily_limit INTEGER NOT NULL,
  credit INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS messages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  msg_key TEXT NOT NULL,
  recipient TEXT NOT NULL,
  name TEXT NOT NULL,
  text TEXT NOT NULL,
  parts INTEGER NOT NULL,
  reply_to_email INTEGER NOT NULL,
  delivery_receipt INTEGER NOT NULL,
  accepted_at INTEGER NOT NULL,
  due_at INTEGER NOT NULL,
  delivered_at INTEGER);
CREATE INDEX IF NOT EXISTS messages_accepted ON messages(account_id, accepted_at);
CREATE TABLE IF NOT EXISTS message_keys(
  account_id TEXT NOT NULL,
  msg_key TEXT NOT NULL,
  accepted_at INTEGER NOT NULL,
  message_id INTEGER NOT NULL DEFAULT 0,
  parts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(account_id, msg_key));
CREATE TABLE IF NOT EXISTS code_failures(
  account_id TEXT NOT NULL,
  failed_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS code_failures_account ON code_failures(account_id, failed_at);
CREATE TABLE IF NOT EXISTS outbox(
  message_id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL,
  recipient TEXT NOT NULL,
  name TEXT NOT NULL,
  text TEXT NOT NULL,
  parts INTEGER NOT NULL,
  delivered_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS forwards(
  message_id INTEGER PRIMARY KEY,
  token TEXT NOT NULL,
  state INTEGER NOT NULL,
  tried_at INTEGER NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  report TEXT NOT NULL DEFAULT '',
  report_final INTEGER NOT NULL DEFAULT 0,
  report_at INTEGER NOT NULL DEFAULT 0);
)sql";

// The account guards: code mails wait in a queue until the mail thread
// has handed them on; a code that replaces that of an existing account
// waits until it is confirmed; account requests and wrong codes are
// counted per source for the limits.
const char* const kAccountGuardSchema = R"sql(
CREATE TABLE IF NOT EXISTS mail_queue(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  recipient TEXT NOT NULL,
  sealed_code BLOB NOT NULL,
  queued_at INTEGER NOT NULL,
  next_try INTEGER NOT NULL,
  tries INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS pending_codes(
  account_id TEXT PRIMARY KEY,
  mobile TEXT NOT NULL,
  code_salt BLOB NOT NULL,
  code_hash BLOB NOT NULL,
  made_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS account_requests(
  kind TEXT NOT NULL,
  subject TEXT NOT NULL,
  made_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS account_requests_subject ON account_requests(kind, subject, made_at);
)sql";

// Binds and steps one prepared statement; resets it when it goes out of use.
class Query {
public:
  // The statement is borrowed from the store's cache and is not finalized here; index_ starts at 0
  // and each Bind pre-increments it, so the first Bind fills parameter 1 and binds must follow the
  // order of the ? marks.
  explicit Query(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // Resetting lets the next call of the same method reuse the cached statement, and clearing the
  // bindings keeps values from one run out of the next.
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query& Bind(int64_t v) {
    sqlite3_bind_int64(stmt_, ++index_, v);
    return *this;
  }
  Query& Bind(const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as std::string(table) in
    // HasColumn may be destroyed before Step runs.
    sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& Bind(const std::vector<unsigned char>& v) {
    sqlite3_bind_blob(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row; throws on an error.
  bool Step() {
    // SQLITE_BUSY after the busy timeout, like any other error, ends in the exception below.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
      return true;
    if (rc == SQLITE_DONE)
      return false;
    throw std::runtime_error(std::string("database error: ") +
                             sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
  // Column readers are valid only after Step returned true, and only until the next Step or reset.
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // A NULL column gives a null pointer and becomes an empty string; the byte count is taken after
  // the text call so it matches the converted text.
  std::string Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  // Both a NULL column and a zero-length blob give a null pointer here and become an empty vector.
  std::vector<unsigned char> Blob(int col) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::vector<unsigned char>(p, p + sqlite3_column_bytes(stmt_, col))
             : std::vector<unsigned char>();
  }

private:
  sqlite3_stmt* stmt_;
  int index_ = 0;
};

// Column indexes follow kMessageColumns; queries that append columns after it read them from index
// 11 on (DueForwards reads 11 and 12, CancelledMessages reads 11).
StoredMessage ReadMessage(const Query& q) {
  StoredMessage m;
  m.id = q.Int(0);
  m.accountId = q.Text(1);
  m.key = q.Text(2);
  m.to = q.Text(3);
  m.name = q.Text(4);
  m.text = q.Text(5);
  m.parts = q.Int(6);
  m.replyToEmail = q.Int(7) != 0;
  m.deliveryReceipt = q.Int(8) != 0;
  m.acceptedAt = q.Int(9);
  m.dueAt = q.Int(10);
  return m;
}

// Every column carries the alias m so the list can be used in queries that join accounts or
// forwards.
const char* const kMessageColumns =
    "m.id, m.account_id, m.msg_key, m.recipient, m.name, m.text, m.parts, m.reply_to_email, "
    "m.delivery_receipt, m.accepted_at, m.due_at";

// forwards.state stores the enum's integer, so renumbering ForwardState would change the meaning
// of rows already written.
int64_t StateValue(ForwardState s) {
  return static_cast<int64_t>(s);
}

} // namespace

// The order matters: kSchema must exist before the upgrade steps inspect and alter its tables, and
// each step assumes the ones before it have run.
CGatewayStore::CGatewayStore(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    Fail("cannot open database");
  // Waits up to 5000 ms for a lock held by another connection before a statement fails with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  Exec("PRAGMA journal_mode=WAL");
  // An accepted send is acknowledged only when it would survive a power
  // loss; NORMAL could lose the last commits in WAL mode.
  Exec("PRAGMA synchronous=FULL");
  Exec(kSchema);
  AddKeyColumnsOfOlderDatabases();
  AddRecordTables();
  AddAccountGuards();
  AddCancelling();
}

// Databases of an earlier service remembered only that a key was seen; a
// repeated send is now answered with the message it repeats.
void CGatewayStore::AddKeyColumnsOfOlderDatabases() {
  // The two columns are only ever added together, so finding message_id is taken to mean parts
  // exists too; keys remembered before the upgrade read back as message_id 0 and parts 0.
  bool hasMessageId = false;
  {
    Query q(Prepare("SELECT name FROM pragma_table_info('message_keys')"));
    while (q.Step())
      hasMessageId = hasMessageId || q.Text(0) == "message_id";
  }
  if (hasMessageId)
    return;
  Exec("ALTER TABLE message_keys ADD COLUMN message_id INTEGER NOT NULL DEFAULT 0");
  Exec("ALTER TABLE message_keys ADD COLUMN parts INTEGER NOT NULL DEFAULT 0");
}

bool CGatewayStore::HasColumn(const char* table, const std::string& column) {
  Query q(Prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"));
  return q.Bind(std::string(table)).Bind(column).Step();
}

// Wrong codes of earlier databases came from no known source.
void CGatewayStore::AddAccountGuards() {
  // Old failure rows get source '' by the column default, and the index on source is created only
  // after the column is known to exist, since an index on a missing column would fail.
  Exec(kAccountGuardSchema);
  if (!HasColumn("code_failures", "source"))
    Exec("ALTER TABLE code_failures ADD COLUMN source TEXT NOT NULL DEFAULT ''");
  Exec("CREATE INDEX IF NOT EXISTS code_failures_source ON code_failures(source, failed_at)");
}

// A cancelled message stays, marked, to answer for its state until the
// retention removes it; it leaves the index of pending messages.
void CGatewayStore::AddCancelling() {
  // messages_due is a partial index over exactly the rows that DueMessages and DueForwards filter
  // for (undelivered and uncancelled), and messages_key serves FindMessageByKey.
  if (!HasColumn("messages", "cancelled_at"))
    Exec("ALTER TABLE messages ADD COLUMN cancelled_at INTEGER");
  Exec("DROP INDEX IF EXISTS messages_pending;"
       "CREATE INDEX IF NOT EXISTS messages_due ON messages(due_at) "
       "WHERE delivered_at IS NULL AND cancelled_at IS NULL;"
       "CREATE INDEX IF NOT EXISTS messages_cancelled ON messages(cancelled_at) "
       "WHERE cancelled_at IS NOT NULL;"
       "CREATE INDEX IF NOT EXISTS messages_key ON messages(account_id, msg_key);");
}

// Every cached statement is finalized first, because sqlite3_close refuses to close a connection
// that still has unfinalized statements.
CGatewayStore::~CGatewayStore() {
  for (auto& entry : statements_)
    sqlite3_finalize(entry.second);
  sqlite3_close(db_);
}

// Always throws; db_ is null only when SQLite could not allocate a handle at all, hence the fixed
// text.
void CGatewayStore::Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory"));
}

// sqlite3_exec runs several ;-separated statements in turn and stops at the first failure; outside
// a transaction the ones before it keep their effect.
void CGatewayStore::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("database error");
}

// Statements are keyed by the address of their literal: each call site
// prepares once.
sqlite3_stmt* CGatewayStore::Prepare(const char* sql) {
  // The cache key is the pointer, not the text, so SQL built at run time must live in a
  // function-local static string whose c_str stays the same on every call, as DueMessages and
  // others do. Since each call site has one statement, a method must not be re-entered while its
  // Query is still stepping.
  auto it = statements_.find(sql);
  if (it != statements_.end())
    return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    Fail("cannot prepare statement");
  statements_.emplace(sql, stmt);
  return stmt;
}

CGatewayStore::Transaction::Transaction(CGatewayStore& store) : store_(store) {
  // IMMEDIATE takes the write lock at once, so a transaction that reads and then writes (such as
  // MarkDelivered's max-plus-one seq) cannot be overtaken by another writer between the two.
  store_.Exec("BEGIN IMMEDIATE");
}

CGatewayStore::Transaction::~Transaction() {
  // Runs on normal scope exit and during exception unwinding; the result is ignored because a
  // destructor must not throw.
  if (!done_)
    sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void CGatewayStore::Transaction::Commit() {
  // If COMMIT throws, done_ stays false and the destructor rolls back.
  store_.Exec("COMMIT");
  done_ = true;
}

std::optional<AccountRow> CGatewayStore::FindAccount(const std::string& accountId) {
  Query q(Prepare("SELECT account_id, email, mobile, code_salt, code_hash, confirmed, blocked, "
                  "period_start, period_end, daily_limit, credit FROM accounts "
                  "WHERE account_id = ?"));
  q.Bind(accountId);
  if (!q.Step())
    return std::nullopt;
  AccountRow a;
  a.accountId = q.Text(0);
  a.email = q.Text(1);
  a.mobile = q.Text(2);
  a.codeSalt = q.Blob(3);
  a.codeHash = q.Blob(4);
  a.confirmed = q.Int(5) != 0;
  a.blocked = q.Int(6) != 0;
  a.periodStart = q.Int(7);
  a.periodEnd = q.Int(8);
  a.dailyLimit = q.Int(9);
  a.credit = q.Int(10);
  return a;
}

void CGatewayStore::SaveAccount(const AccountRow& a) {
  // REPLACE deletes and reinserts the whole row keyed by account_id, so every field of the
  // AccountRow must be filled, not only the changed ones.
  Query q(Prepare("INSERT OR REPLACE INTO accounts(account_id, email, mobile, code_salt, "
                  "code_hash, confirmed, blocked, period_start, period_end, daily_limit, credit) "
                  "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  q.Bind(a.accountId).Bind(a.email).Bind(a.mobile).Bind(a.codeSalt).Bind(a.codeHash);
  q.Bind(int64_t{a.confirmed}).Bind(int64_t{a.blocked}).Bind(a.periodStart).Bind(a.periodEnd);
  q.Bind(a.dailyLimit).Bind(a.credit).Step();
}

void CGatewayStore::SetCredit(const std::string& accountId, int64_t credit) {
  // Matches no row for an unknown account and then changes nothing without any error.
  Query q(Prepare("UPDATE accounts SET credit = ? WHERE account_id = ?"));
  q.Bind(credit).Bind(accountId).Step();
}

int64_t CGatewayStore::CountAcceptedSince(const std::string& accountId, int64_t since) {
  // Counts every accepted message in the window, including ones later delivered or cancelled, for
  // as long as ForgetDeliveredBefore has not deleted them; the messages_accepted index covers both
  // conditions.
  Query q(Prepare("SELECT COUNT(*) FROM messages WHERE account_id = ? AND accepted_at >= ?"));
  q.Bind(accountId).Bind(since).Step();
  return q.Int(0);
}

std::optional<SeenKey> CGatewayStore::FindKeySince(const std::string& accountId,
                                                   const std::string& key, int64_t since) {
  // The primary key allows one row per account and key, so at most one row can match; a key last
  // used before since is treated as unseen.
  Query q(Prepare("SELECT message_id, parts FROM message_keys "
                  "WHERE account_id = ? AND msg_key = ? AND accepted_at >= ?"));
  if (!q.Bind(accountId).Bind(key).Bind(since).Step())
    return std::nullopt;
  return SeenKey{q.Int(0), q.Int(1)};
}

void CGatewayStore::ForgetKeysBefore(int64_t before) {
  // Prunes remembered keys by acceptance time; the messages themselves stay until
  // ForgetDeliveredBefore removes them.
  Query q(Prepare("DELETE FROM message_keys WHERE accepted_at < ?"));
  q.Bind(before).Step();
}

int64_t CGatewayStore::AddMessage(const StoredMessage& m) {
  {
    // The two inserts of this method are atomic only when run inside a Transaction.
    Query q(Prepare("INSERT INTO messages(account_id, msg_key, recipient, name, text, parts, "
                    "reply_to_email, delivery_receipt, accepted_at, due_at) "
                    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.Bind(m.accountId).Bind(m.key).Bind(m.to).Bind(m.name).Bind(m.text).Bind(m.parts);
    q.Bind(int64_t{m.replyToEmail}).Bind(int64_t{m.deliveryReceipt}).Bind(m.acceptedAt);
    q.Bind(m.dueAt).Step();
  }
  // Read before the second insert, which would otherwise replace the connection's last rowid with
  // that of the message_keys row.
  const int64_t id = sqlite3_last_insert_rowid(db_);
  // A key older than the remembered window may come back: replace it.
  Query q(Prepare("INSERT OR REPLACE INTO message_keys(account_id, msg_key, accepted_at, "
                  "message_id, parts) VALUES(?, ?, ?, ?, ?)"));
  q.Bind(m.accountId).Bind(m.key).Bind(m.acceptedAt).Bind(id).Bind(m.parts).Step();
  return id;
}

std::vector<StoredMessage> CGatewayStore::DueMessages(int64_t now, int limit) {
  // Built once in a static so the pointer given to Prepare stays the same; ties on due_at are
  // broken by id, so equal-time messages come out in acceptance order.
  static const std::string sql = std::string("SELECT ") + kMessageColumns +
                                 " FROM messages m WHERE m.delivered_at IS NULL "
                                 "AND m.cancelled_at IS NULL AND m.due_at <= ? "
                                 "ORDER BY m.due_at, m.id LIMIT ?";
  Query q(Prepare(sql.c_str()));
  q.Bind(now).Bind(int64_t{limit});
  std::vector<StoredMessage> due;
  while (q.Step())
    due.push_back(ReadMessage(q));
  return due;
}

// The UPDATE does not check that it matched a row; the outbox insert fails if the message already
// has an outbox row, because message_id is its primary key.
OutboxRow CGatewayStore::MarkDelivered(const StoredMessage& m, int64_t at) {
  {
    Query q(Prepare("UPDATE messages SET delivered_at = ? WHERE id = ?"));
    q.Bind(at).Bind(m.id).Step();
  }
  // The next seq is the current maximum plus one; inside a write transaction no other writer can
  // take it in between, and the unique index outbox_seq rejects a duplicate otherwise.
  OutboxRow row{m.id, m.accountId, m.to, m.name, m.text, m.parts, at, LastOutboxSeq() + 1};
  Query q(Prepare("INSERT INTO outbox(message_id, account_id, recipient, name, text, parts, "
                  "delivered_at, seq) VALUES(?, ?, ?, ?, ?, ?, ?, ?)"));
  q.Bind(row.messageId).Bind(row.accountId).Bind(row.to).Bind(row.name).Bind(row.text);
  q.Bind(row.parts).Bind(row.deliveredAt).Bind(row.seq).Step();
  return row;
}

std::vector<OutboxRow> CGatewayStore::Outbox() {
  // SQLite treats a negative LIMIT as no limit, and seq starts at 1, so this returns every outbox
  // row in order.
  return OutboxAfter(0, -1);
}

// The outbox keeps the order its rows came in, which outbox.jsonl shares;
// rows of older databases get it from their delivery times.
void CGatewayStore::AddRecordTables() {
  // Older rows are numbered by delivery time, then message id: rows with (delivered_at,
  // message_id) of (90, 9), (100, 3) and (100, 7) get seq 1, 2 and 3. The unique index on seq is
  // created only after that numbering.
  bool hasSeq = false;
  {
    Query q(Prepare("SELECT name FROM pragma_table_info('outbox')"));
    while (q.Step())
      hasSeq = hasSeq || q.Text(0) == "seq";
  }
  if (!hasSeq) {
    Exec("ALTER TABLE outbox ADD COLUMN seq INTEGER");
    Exec("UPDATE outbox SET seq = r.n FROM (SELECT message_id, row_number() OVER "
         "(ORDER BY delivered_at, message_id) AS n FROM outbox) AS r "
         "WHERE outbox.message_id = r.message_id");
  }
  Exec("CREATE UNIQUE INDEX IF NOT EXISTS outbox_seq ON outbox(seq);"
       "CREATE INDEX IF NOT EXISTS outbox_delivered ON outbox(delivered_at);"
       "CREATE INDEX IF NOT EXISTS messages_delivered ON messages(delivered_at) "
       "WHERE delivered_at IS NOT NULL;"
       "CREATE TABLE IF NOT EXISTS mails_seen(message_id TEXT PRIMARY KEY, seen_at INTEGER NOT "
       "NULL);"
       "CREATE INDEX IF NOT EXISTS mails_seen_at ON mails_seen(seen_at);");
}

std::vector<OutboxRow> CGatewayStore::OutboxAfter(int64_t seq, int limit) {
  // Passing the last seq already read returns the following rows, up to limit, so a reader can
  // page through the outbox in order.
  Query q(Prepare("SELECT message_id, account_id, recipient, name, text, parts, delivered_at, seq "
                  "FROM outbox WHERE seq > ? ORDER BY seq LIMIT ?"));
  q.Bind(seq).Bind(int64_t{limit});
  std::vector<OutboxRow> rows;
  while (q.Step())
    rows.push_back(
        {q.Int(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Int(5), q.Int(6), q.Int(7)});
  return rows;
}

int64_t CGatewayStore::LastOutboxSeq() {
  // coalesce turns an empty outbox into 0, so the first row MarkDelivered writes gets seq 1.
  Query q(Prepare("SELECT coalesce(max(seq), 0) FROM outbox"));
  q.Step();
  return q.Int(0);
}

bool CGatewayStore::IsRegisteredEmail(const std::string& email) {
  // NOCASE in SQLite folds only ASCII letters, so addresses that differ in other letters' case do
  // not match.
  Query q(Prepare("SELECT 1 FROM accounts WHERE email = ? COLLATE NOCASE LIMIT 1"));
  return q.Bind(email).Step();
}

bool CGatewayStore::RememberMail(const std::string& messageId, int64_t at) {
  // OR IGNORE makes a repeated id a no-op, so the result is true only the first time an id is
  // seen; sqlite3_changes reports the connection's latest statement and must be read before any
  // other statement runs.
  Query q(Prepare("INSERT OR IGNORE INTO mails_seen(message_id, seen_at) VALUES(?, ?)"));
  q.Bind(messageId).Bind(at).Step();
  return sqlite3_changes(db_) > 0;
}

void CGatewayStore::ForgetDeliveredBefore(int64_t before) {
  {
    // Forwards are deleted first because their subquery finds old messages through the messages
    // table, which the next statement empties; the same cutoff is bound once for each ? mark.
    Query q(
        Prepare("DELETE FROM forwards WHERE message_id IN (SELECT id FROM messages "
                "WHERE delivered_at IS NOT NULL AND delivered_at < ? UNION "
                "SELECT id FROM messages WHERE cancelled_at IS NOT NULL AND cancelled_at < ?)"));
    q.Bind(before).Bind(before).Step();
  }
  {
    Query q(Prepare("DELETE FROM messages WHERE (delivered_at IS NOT NULL AND delivered_at < ?) "
                    "OR (cancelled_at IS NOT NULL AND cancelled_at < ?)"));
    q.Bind(before).Bind(before).Step();
  }
  // The outbox is pruned by its own delivered_at, independently of whether the message row still
  // exists.
  Query q(Prepare("DELETE FROM outbox WHERE delivered_at < ?"));
  q.Bind(before).Step();
}

void CGatewayStore::ForgetMailsBefore(int64_t before) {
  Query q(Prepare("DELETE FROM mails_seen WHERE seen_at < ?"));
  q.Bind(before).Step();
}

StoredMessage CGatewayStore::FindMessage(int64_t id) {
  static const std::string sql =
      std::string("SELECT ") + kMessageColumns + " FROM messages m WHERE m.id = ?";
  Query q(Prepare(sql.c_str()));
  // Unlike the other finders this throws instead of returning an empty optional, so callers pass
  // ids known to exist.
  if (!q.Bind(id).Step())
    throw std::runtime_error("message " + std::to_string(id) + " is not in the database");
  return ReadMessage(q);
}

std::vector<Forward> CGatewayStore::DueForwards(int64_t now, int64_t uncertainBefore, int limit) {
  // Picks due messages that have no forward row, are Waiting, or are Sending but were last tried
  // before uncertainBefore; with uncertainBefore at now minus 60, a Sending row tried 90 seconds
  // ago is returned again while one tried 30 seconds ago is not. A missing account or forward row
  // yields '' for mobile or token.
  static const std::string sql =
      std::string("SELECT ") + kMessageColumns +
      ", coalesce(a.mobile, ''), coalesce(f.token, '') FROM messages m "
      "LEFT JOIN accounts a ON a.account_id = m.account_id "
      "LEFT JOIN forwards f ON f.message_id = m.id "
      "WHERE m.delivered_at IS NULL AND m.cancelled_at IS NULL AND m.due_at <= ? "
      "AND (f.state IS NULL OR f.state = ? OR (f.state = ? AND f.tried_at < ?)) "
      "ORDER BY m.due_at, m.id LIMIT ?";
  Query q(Prepare(sql.c_str()));
  q.Bind(now).Bind(StateValue(ForwardState::Waiting)).Bind(StateValue(ForwardState::Sending));
  q.Bind(uncertainBefore).Bind(int64_t{limit});
  std::vector<Forward> due;
  while (q.Step())
    due.push_back({ReadMessage(q), q.Text(11), q.Text(12)});
  return due;
}

bool CGatewayStore::BeginForward(int64_t messageId, const std::string& token, int64_t at) {
  // A message cancelled since it was found due is not begun.
  Query q(Prepare("INSERT INTO forwards(message_id, token, state, tried_at) "
                  "SELECT id, ?, ?, ? FROM messages WHERE id = ? AND cancelled_at IS NULL "
                  "ON CONFLICT(message_id) DO UPDATE SET state = excluded.state, "
                  "tried_at = excluded.tried_at WHERE forwards.state IN (?, ?)"));
  q.Bind(token).Bind(StateValue(ForwardState::Sending)).Bind(at).Bind(messageId);
  q.Bind(StateValue(ForwardState::Waiting)).Bind(StateValue(ForwardState::Sending)).Step();
  return sqlite3_changes(db_) > 0;
}

void CGatewayStore::PostponeForward(int64_t messageId) {
  // Only a Sending forward returns to Waiting; any other state is left unchanged.
  Query q(Prepare("UPDATE forwards SET state = ? WHERE message_id = ? AND state = ?"));
  q.Bind(StateValue(ForwardState::Waiting)).Bind(messageId);
  q.Bind(StateValue(ForwardState::Sending)).Step();
}

// A report may have settled the message already while its request was
// still out: then nothing changes.
std::optional<OutboxRow> CGatewayStore::EndForward(const StoredMessage& message, ForwardState state,
                                                   const std::string& detail, int64_t at) {
  // Whatever end state is passed, a successful change marks the message delivered and gives it an
  // outbox row, so it no longer appears in DueMessages or DueForwards.
  Query q(Prepare("UPDATE forwards SET state = ?, detail = ? WHERE message_id = ? "
                  "AND state IN (?, ?)"));
  q.Bind(StateValue(state)).Bind(detail).Bind(message.id);
  q.Bind(StateValue(ForwardState::Waiting)).Bind(StateValue(ForwardState::Sending)).Step();
  if (sqlite3_changes(db_) == 0)
    return std::nullopt;
  return MarkDelivered(message, at);
}

bool CGatewayStore::RecordReport(int64_t messageId, const std::string& token,
                                 const std::string& report, bool final, const std::string& detail,
                                 int64_t at, std::optional<OutboxRow>& sentNow) {
  // Cleared first so a caller never sees a row from an earlier call when this returns false or
  // settles nothing.
  sentNow.reset();
  int64_t state = 0;
  bool wasFinal = false;
  {
    Query q(Prepare("SELECT state, report_final FROM forwards WHERE message_id = ? AND token = ?"));
    // An empty token never matches, and a token of an unknown message or another forward returns
    // false without any change.
    if (token.empty() || !q.Bind(messageId).Bind(token).Step())
      return false;
    state = q.Int(0);
    wasFinal = q.Int(1) != 0;
  }
  // A final report is never replaced by a later non-final one, while a final one replaces any
  // report; an empty detail keeps the stored one, which is why detail is bound twice.
  if (!wasFinal || final) {
    Query q(Prepare("UPDATE forwards SET report = ?, report_final = ?, report_at = ?, "
                    "detail = CASE WHEN ? = '' THEN detail ELSE ? END WHERE message_id = ?"));
    q.Bind(report).Bind(int64_t{final}).Bind(at).Bind(detail).Bind(detail).Bind(messageId).Step();
  }
  // A report for a forward still Waiting or Sending settles it as Sent; sentNow holds the new
  // outbox row only when EndForward made that change.
  if (state == StateValue(ForwardState::Sending) || state == StateValue(ForwardState::Waiting))
    sentNow = EndForward(FindMessage(messageId), ForwardState::Sent, "", at);
  return true;
}

std::optional<ForwardStatus> CGatewayStore::FindForward(int64_t messageId) {
  Query q(Prepare("SELECT state, report, report_at, detail, tried_at FROM forwards "
                  "WHERE message_id = ?"));
  if (!q.Bind(messageId).Step())
    return std::nullopt;
  return ForwardStatus{static_cast<ForwardState>(q.Int(0)), q.Text(1), q.Int(2), q.Text(3),
                       q.Int(4)};
}

std::optional<MessageRecord> CGatewayStore::FindMessageByKey(const std::string& accountId,
                                                             const std::string& key) {
  // A key may repeat after its window, so the newest message for it is taken; unlike FindKeySince
  // there is no time limit here.
  Query q(Prepare("SELECT m.id, m.parts, m.accepted_at, m.due_at, coalesce(m.delivered_at, 0), "
                  "coalesce(m.cancelled_at, 0), f.state, f.report, f.report_at, f.detail, "
                  "f.tried_at FROM messages m LEFT JOIN forwards f ON f.message_id = m.id "
                  "WHERE m.account_id = ? AND m.msg_key = ? ORDER BY m.id DESC LIMIT 1"));
  if (!q.Bind(accountId).Bind(key).Step())
    return std::nullopt;
  // Delivered and cancelled times of 0 mean not delivered and not cancelled, by the coalesce
  // above.
  MessageRecord r{q.Int(0), q.Int(1), q.Int(2), q.Int(3), q.Int(4), q.Int(5), std::nullopt};
  // forwards.state is NOT NULL, so a NULL here means the message has no forward row at all.
  if (!q.IsNull(6))
    r.forward = ForwardStatus{static_cast<ForwardState>(q.Int(6)), q.Text(7), q.Int(8), q.Text(9),
                              q.Int(10)};
  return r;
}

bool CGatewayStore::CancelMessage(int64_t messageId, int64_t at) {
  // Cancels only a message that is neither cancelled nor delivered and whose forward, if any, is
  // still Waiting; once a forward has begun sending or has settled, or for an unknown id, the
  // result is false.
  Query q(Prepare("UPDATE messages SET cancelled_at = ? WHERE id = ? AND cancelled_at IS NULL "
                  "AND delivered_at IS NULL AND NOT EXISTS (SELECT 1 FROM forwards f "
                  "WHERE f.message_id = messages.id AND f.state <> ?)"));
  q.Bind(at).Bind(messageId).Bind(StateValue(ForwardState::Waiting)).Step();
  return sqlite3_changes(db_) > 0;
}

std::vector<CancelledMessage> CGatewayStore::CancelledMessages() {
  static const std::string sql =
      std::string("SELECT ") + kMessageColumns +
      ", m.cancelled_at FROM messages m WHERE m.cancelled_at IS NOT NULL "
      "ORDER BY m.cancelled_at, m.id";
  Query q(Prepare(sql.c_str()));
  std::vector<CancelledMessage> rows;
  while (q.Step())
    rows.push_back({ReadMessage(q), q.Int(11)});
  return rows;
}

// The account guards.

void CGatewayStore::AddCodeFailure(const std::string& accountId, const std::string& source,
                                   int64_t at) {
  Query q(Prepare("INSERT INTO code_failures(account_id, source, failed_at) VALUES(?, ?, ?)"));
  q.Bind(accountId).Bind(source).Bind(at).Step();
}

int64_t CGatewayStore::CountCodeFailuresSince(const std::string& accountId, int64_t since) {
  // Counts by account through code_failures_account; the two overloads below count by source
  // through code_failures_source.
  Query q(Prepare("SELECT count(*) FROM code_failures WHERE account_id = ? AND failed_at >= ?"));
  q.Bind(accountId).Bind(since).Step();
  return q.Int(0);
}

int64_t CGatewayStore::CountSourceFailuresSince(const std::string& source, int64_t since) {
  Query q(Prepare("SELECT count(*) FROM code_failures WHERE source = ? AND failed_at >= ?"));
  q.Bind(source).Bind(since).Step();
  return q.Int(0);
}

int64_t CGatewayStore::CountSourceFailuresSince(const std::string& source,
                                                const std::string& accountId, int64_t since) {
  Query q(Prepare("SELECT count(*) FROM code_failures WHERE source = ? AND account_id = ? "
                  "AND failed_at >= ?"));
  q.Bind(source).Bind(accountId).Bind(since).Step();
  return q.Int(0);
}

void CGatewayStore::ForgetCodeFailuresBefore(int64_t before) {
  Query q(Prepare("DELETE FROM code_failures WHERE failed_at < ?"));
  q.Bind(before).Step();
}

void CGatewayStore::AddAccountRequest(const std::string& kind, const std::string& subject,
                                      int64_t at) {
  // Each request is its own row, so counts grow by one per call until ForgetAccountRequestsBefore
  // prunes them.
  Query q(Prepare("INSERT INTO account_requests(kind, subject, made_at) VALUES(?, ?, ?)"));
  q.Bind(kind).Bind(subject).Bind(at).Step();
}

int64_t CGatewayStore::CountAccountRequestsSince(const std::string& kind,
                                                 const std::string& subject, int64_t since) {
  Query q(Prepare("SELECT count(*) FROM account_requests WHERE kind = ? AND subject = ? "
                  "AND made_at >= ?"));
  q.Bind(kind).Bind(subject).Bind(since).Step();
  return q.Int(0);
}

void CGatewayStore::ForgetAccountRequestsBefore(int64_t before) {
  Query q(Prepare("DELETE FROM account_requests WHERE made_at < ?"));
  q.Bind(before).Step();
}

std::optional<PendingCode> CGatewayStore::FindPendingCode(const std::string& accountId) {
  Query q(Prepare("SELECT mobile, code_salt, code_hash, made_at FROM pending_codes "
                  "WHERE account_id = ?"));
  if (!q.Bind(accountId).Step())
    return std::nullopt;
  // The account id is taken from the argument, not read back from the row.
  return PendingCode{accountId, q.Text(0), q.Blob(1), q.Blob(2), q.Int(3)};
}

void CGatewayStore::SavePendingCode(const PendingCode& p) {
  // An account has at most one pending code, and a newer code replaces the older one completely.
  Query q(Prepare("INSERT OR REPLACE INTO pending_codes(account_id, mobile, code_salt, "
                  "code_hash, made_at) VALUES(?, ?, ?, ?, ?)"));
  q.Bind(p.accountId).Bind(p.mobile).Bind(p.codeSalt).Bind(p.codeHash).Bind(p.madeAt).Step();
}

void CGatewayStore::DropPendingCode(const std::string& accountId) {
  Query q(Prepare("DELETE FROM pending_codes WHERE account_id = ?"));
  q.Bind(accountId).Step();
}

void CGatewayStore::QueueMail(const QueuedMail& m) {
  Query q(Prepare("INSERT INTO mail_queue(account_id, recipient, sealed_code, queued_at, "
                  "next_try) VALUES(?, ?, ?, ?, ?)"));
  // next_try starts at queuedAt so a new mail is due at once, tries starts at its default 0, and
  // the mail's own id field is not used because the id is assigned by AUTOINCREMENT.
  q.Bind(m.accountId).Bind(m.email).Bind(m.sealedCode).Bind(m.queuedAt).Bind(m.queuedAt).Step();
}

std::vector<QueuedMail> CGatewayStore::DueMails(int64_t now, int limit) {
  Query q(Prepare("SELECT id, account_id, recipient, sealed_code, queued_at, tries "
                  "FROM mail_queue WHERE next_try <= ? ORDER BY next_try, id LIMIT ?"));
  q.Bind(now).Bind(int64_t{limit});
  std::vector<QueuedMail> due;
  while (q.Step())
    due.push_back({q.Int(0), q.Text(1), q.Text(2), q.Blob(3), q.Int(4), q.Int(5)});
  return due;
}

void CGatewayStore::PostponeMail(int64_t id, int64_t nextTry) {
  // Each postponement counts as one more try, so tries equals the number of times the mail was put
  // off.
  Query q(Prepare("UPDATE mail_queue SET next_try = ?, tries = tries + 1 WHERE id = ?"));
  q.Bind(nextTry).Bind(id).Step();
}

void CGatewayStore::DropMail(int64_t id) {
  Query q(Prepare("DELETE FROM mail_queue WHERE id = ?"));
  q.Bind(id).Step();
}

} // namespace gatewayd
