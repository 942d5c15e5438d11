/*
 * Answers the protocol's requests and delivers the messages they accept. Process checks the
 * operation named in the path and parses the body; Dispatch then runs the operation with mutex_
 * held, and mutex_ guards store_ for every request, delivery and report. Send charges a whole
 * batch inside one store transaction. Without Kannel, messages due now are marked delivered at
 * once and appended to the outbox file, and the rest wait for DeliverDue. With Kannel, the
 * scheduler thread forwards due messages one at a time, backs off while Kannel takes none, and
 * TakeReport records the delivery reports that come back; StartScheduler and StopScheduler run and
 * end that thread together with the mail queue.
 */
#include "gatewayd/GatewayService.h"

#include "ServiceParts.h"

#include "gatewayd/InstallCode.h"
#include "gatewayd/TimeText.h"
#include "rules/SmsText.h"
#include "text/Letters.h"
#include "text/Utf8.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <optional>

namespace gatewayd {
namespace {

using nlohmann::json;

constexpr int64_t kMaxScheduleAhead = 366 * kSecondsPerDay;
constexpr int kDeliveryChunk = 500;

std::string Dump(const json& doc) {
  // Gives compact output with every non-ASCII character escaped; bytes that are no UTF-8 are
  // replaced instead of making dump throw.
  return doc.dump(-1, ' ', true, json::error_handler_t::replace);
}

// The result of one refused message inside a send answer; the request as a whole is still answered
// with ok.
json Refused(const std::string& key, int code, std::string_view detail = {}) {
  return {{"key", key}, {"accepted", false}, {"code", code}, {"text", RefusalText(code, detail)}};
}

} // namespace

// The mail queue gets the service's own config_, store_, mutex_ and mailer_, and a clock that
// calls Now, so its times shift with nowOffset as well.
CGatewayService::CGatewayService(ServiceConfig config, CGatewayStore& store, CCodeMailer& mailer,
                                 CNumberRules numbers)
    : config_(std::move(config)), store_(store), mailer_(mailer), numbers_(std::move(numbers)),
      mailQueue_(
          store_, mutex_, mailer_, config_.key, [this] { return Now(); }, config_.codeLifetime) {
  if (config_.kannel)
    kannel_ = std::make_unique<CKannelClient>(*config_.kannel);
  if (!config_.outboxPath.empty()) {
    outboxFile_ = std::make_unique<COutboxFile>(config_.outboxPath);
    // The outbox file gets a first pass against the store before the service takes any request or
    // starts the scheduler.
    outboxFile_->CatchUp(store_);
  }
}

CGatewayService::~CGatewayService() {
  // Ends the scheduler thread and the mail queue before the members they use are destroyed.
  StopScheduler();
}

int64_t CGatewayService::Now() const {
  using namespace std::chrono;
  // nowOffset shifts every time the service stores or compares; the steady-clock timers for
  // backoff and cleanup ignore it.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + config_.nowOffset;
}

// The log result is the refusal code, followed by its note when there is one, such as "locked" or
// "limit".
ServiceReply CGatewayService::Refuse(const Refusal& refusal, std::string op, std::string account) {
  return {refusal.httpStatus, RefusalDocument(refusal), std::move(op), std::move(account),
          std::to_string(refusal.code) + (refusal.logNote.empty() ? "" : " " + refusal.logNote)};
}

ServiceReply CGatewayService::Process(std::string_view pathOp, std::string_view body,
                                      const RequestOrigin& origin) {
  // A closed service refuses everything, unknown operations included, before the body is read.
  if (config_.closed)
    return Refuse(MakeRefusal(kServiceClosed, "closed for maintenance"), std::string(pathOp));
  const auto op = OpFromName(pathOp);
  // The op written to the log is "-" here, since the path named no known operation.
  if (!op)
    return Refuse(MakeRefusal(kRequestRefused, "unknown operation", 404), "-");
  ParseResult parsed = ParseRequest(body);
  if (const auto* refusal = std::get_if<Refusal>(&parsed))
    return AnswerMail(Refuse(*refusal, OpName(*op)), origin);
  const Request& req = std::get<Request>(parsed);
  // The body must name the same operation as the path; this refusal carries the body's account ID
  // for the log.
  if (req.op != *op)
    return AnswerMail(
        Refuse(MakeRefusal(kRequestRefused, "the document's op differs from the path"), OpName(*op),
               req.client.accountID),
        origin);
  return Dispatch(req, origin);
}

ServiceReply CGatewayService::Dispatch(const Request& req, const RequestOrigin& origin) {
  const bool byMail = !origin.mailFrom.empty();
  Outcome outcome;
  const std::string source = SourceOf(origin);
  try {
    // The lock is held through the whole operation, so the checks, counts and writes of one
    // request never interleave with another request, a delivery or a report.
    std::lock_guard<std::mutex> lock(mutex_);
    if (byMail)
      if (std::optional<std::string> reason = RefuseMail(req, origin))
        return {403, {}, OpName(req.op), req.client.accountID, *reason, {}};
    switch (req.op) {
    case Op::CreateAccount: outcome = CreateAccount(req, source); break;
    case Op::ConfirmAccount: outcome = ConfirmAccount(req, source); break;
    case Op::VerifyAccount: outcome = VerifyAccount(req, source); break;
    case Op::Send: outcome = Send(req, source, byMail); break;
    case Op::MessageStates: outcome = MessageStates(req, source); break;
    case Op::CancelMessages: outcome = CancelMessages(req, source); break;
    }
  } catch (const std::exception& e) {
    // Any exception, the store's included, ends as the same service-closed refusal; its text goes
    // only to stderr, escaped by LogPhrase.
    std::cerr << "sendora-gatewayd: " << OpName(req.op) << " failed: " << LogPhrase(e.what())
              << std::endl;
    outcome = Outcome::Refuse(kServiceClosed, "internal error, try again later");
  }
  // Past RefuseMail, the sender of a mail is the account's address.
  const std::string answerTo = byMail ? origin.mailFrom : std::string();
  if (outcome.refusal) {
    ServiceReply reply = Refuse(*outcome.refusal, OpName(req.op), req.client.accountID);
    reply.answerTo = answerTo;
    return reply;
  }
  json doc = {{"protocol", 1}, {"ok", true}};
  // The operation's fields join "protocol" and "ok" at the top level of the answer document.
  doc.update(outcome.fields);
  return {200, Dump(doc), OpName(req.op), req.client.accountID, outcome.result, answerTo};
}

// What a send request has used up so far; refusals of 2016 stick once
// credit or the daily limit ran out.
struct CGatewayService::Batch {
  AccountRow account;
  int64_t now = 0;
  int64_t utcOffset = 0;
  // Credit left after the messages accepted so far; Send writes it back once for the whole batch.
  int64_t credit = 0;
  // Messages, not parts, accepted today, including those of this batch.
  int64_t usedToday = 0;
  // Once set, every later message of the batch is refused with this detail; it is "" when credit
  // ran out rather than the daily limit.
  std::optional<std::string> exhausted; // detail text of the 2016 refusals
  std::vector<OutboxRow> delivered;
  std::size_t accepted = 0;
  std::size_t repeated = 0;
  int64_t keyWindow = 0; // how far back a key makes a send a repetition
};

CGatewayService::Outcome CGatewayService::Send(const Request& req, const std::string& source,
                                               bool byMail) {
  Batch batch;
  batch.now = Now();
  // A mail may come again long after the duplicate window (posted again,
  // or a stranger replaying it): its keys are remembered as long as its
  // Message-ID.
  batch.keyWindow = byMail ? config_.keepMailDays * kSecondsPerDay : config_.duplicateWindow;
  std::optional<AccountRow> account = store_.FindAccount(req.client.accountID);
  // A refusal here answers the whole request, and no message gets a result of its own.
  if (auto refusal = CheckAccount(account, req.client, source, batch.now))
    return *refusal;
  batch.account = *account;
  batch.utcOffset = req.utcOffset;
  batch.credit = account->credit;

  CGatewayStore::Transaction tx(store_);
  // The day's count is read inside the transaction that then adds this batch's messages to it.
  batch.usedToday = store_.CountAcceptedSince(account->accountId, StartOfDay(batch.now));
  json results = json::array();
  for (const OutgoingSms& sms : req.messages)
    results.push_back(SendOne(sms, batch));
  // Credit is written once per batch, and the outbox file is appended only after the commit, so it
  // never gets rows from a batch that did not commit.
  store_.SetCredit(account->accountId, batch.credit);
  tx.Commit();
  AppendToOutboxFile(batch.delivered);
  // Wakes the scheduler at once instead of leaving the messages for the end of its 250 ms wait.
  if (kannel_ && batch.accepted > 0)
    wake_.notify_all();

  Outcome out;
  out.fields["results"] = std::move(results);
  out.fields["credit"] = batch.credit;
  // refused is what is left over: 5 messages with 3 accepted and 1 repeated are logged as
  // "refused=1".
  out.result = "ok accepted=" + std::to_string(batch.accepted) +
               " repeated=" + std::to_string(batch.repeated) +
               " refused=" + std::to_string(req.messages.size() - batch.accepted - batch.repeated);
  return out;
}

json CGatewayService::SendOne(const OutgoingSms& sms, Batch& batch) {
  if (batch.exhausted)
    return Refused(sms.key, kNoCredit, *batch.exhausted);
  // The checks run in this order: exhaustion, number, empty text, length, send time, repetition,
  // then limit and credit. So a repeated key with a bad number is refused rather than answered as
  // repeated.
  switch (numbers_.Check(sms.to)) {
  case NumberVerdict::Bad: return Refused(sms.key, kBadNumber);
  case NumberVerdict::NotServed: return Refused(sms.key, kNotServed);
  case NumberVerdict::Ok: break;
  }
  if (sms.text.empty())
    return Refused(sms.key, kTextEmpty);
  // Decoded once: the count, the cut and the count of the cut all work on
  // these code points.
  const std::u32string codePoints = Text::Utf8ToUtf32(sms.text, Text::Utf8Mode::Legacy);
  const AMX_Gateway::SmsCount count = AMX_Gateway::CountSmsText(codePoints);
  // A text is refused only above maxTextUnits UTF-16 units; a text with more than maxParts parts
  // but within that limit is cut instead.
  if (count.tooLongToTake())
    return Refused(sms.key, kTextTooLong,
                   std::to_string(count.utf16) + " characters, at most " +
                       std::to_string(AMX_Gateway::maxTextUnits));
  // A text beyond the part limit is delivered cut to it, as the client's
  // counter announced.
  Delivery delivery{sms.text, count.parts, false};
  if (delivery.parts > config_.maxParts) {
    const std::u32string cut =
        AMX_Gateway::CutSmsText(codePoints, static_cast<int>(config_.maxParts));
    delivery.text = Text::ToUtf8(cut, Text::Utf8Form::FourByte);
    // The cut text is counted again, so the charge and the parts reported match what is delivered.
    delivery.parts = AMX_Gateway::CountSmsText(cut).parts;
    delivery.cut = true;
  }
  int64_t due = batch.now;
  if (!sms.sendTime.empty()) {
    const auto local = ParseDateTime(sms.sendTime);
    // sendTime is the client's local time, and local minus utcOffset gives UTC: with utcOffset
    // 3600, a local 12:00 becomes 11:00 UTC. A time that cannot be parsed or lies more than 366
    // days ahead is refused, and a past time is sent at once through the max with now.
    if (!local || *local - batch.utcOffset > batch.now + kMaxScheduleAhead)
      return Refused(sms.key, kBadSendTime);
    due = std::max(batch.now, *local - batch.utcOffset);
  }
  // The same send again (a retry, or a hand-over after a lost reply): it
  // was delivered already, so it is answered as accepted and not charged.
  if (const auto earlier =
          store_.FindKeySince(batch.account.accountId, sms.key, batch.now - batch.keyWindow)) {
    ++batch.repeated;
    return {{"key", sms.key},
            {"accepted", true},
            {"parts", earlier->parts},
            {"id", earlier->messageId},
            {"repeated", true}};
  }
  // The daily limit counts messages and credit counts parts. With credit 2, a 3-part message sets
  // exhausted to "", and every later message of the batch is refused too, even one of a single
  // part.
  if (batch.usedToday >= batch.account.dailyLimit)
    batch.exhausted =
        "daily limit of " + std::to_string(batch.account.dailyLimit) + " messages reached";
  else if (delivery.parts > batch.credit)
    batch.exhausted = "";
  if (batch.exhausted)
    return Refused(sms.key, kNoCredit, *batch.exhausted);
  return Accept(sms, delivery, due, batch);
}

json CGatewayService::Accept(const OutgoingSms& sms, const Delivery& delivery, int64_t due,
                             Batch& batch) {
  StoredMessage m;
  m.accountId = batch.account.accountId;
  m.key = sms.key;
  m.to = sms.to;
  m.name = sms.name;
  m.text = delivery.text;
  m.parts = delivery.parts;
  m.replyToEmail = sms.replyToEmail;
  m.deliveryReceipt = sms.deliveryReceipt;
  m.acceptedAt = batch.now;
  m.dueAt = due;
  // AddMessage returns the new row's id, which the client gets back as "id".
  m.id = store_.AddMessage(m);
  // Without Kannel, a message due now is delivered in the same transaction that accepts it; with
  // Kannel, or with a later sendTime, it waits for the scheduler.
  if (due <= batch.now && !kannel_)
    batch.delivered.push_back(store_.MarkDelivered(m, batch.now));
  batch.credit -= delivery.parts;
  ++batch.usedToday;
  ++batch.accepted;
  json result = {{"key", sms.key}, {"accepted", true}, {"parts", delivery.parts}, {"id", m.id}};
  if (delivery.cut)
    result["cut"] = true;
  return result;
}

void CGatewayService::AppendToOutboxFile(const std::vector<OutboxRow>& rows) {
  if (outboxFile_)
    outboxFile_->Append(rows, store_);
}

int CGatewayService::DeliverDue() {
  // With Kannel, everything goes through ForwardDue, which takes the lock only around its store
  // calls.
  if (kannel_)
    return ForwardDue();
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  // Due messages go in chunks of 500, each in its own transaction, with its outbox rows appended
  // after the commit. 1200 due messages give chunks of 500, 500 and 200; exactly 500 give a second
  // look that finds none.
  for (;;) {
    const int64_t now = Now();
    const std::vector<StoredMessage> due = store_.DueMessages(now, kDeliveryChunk);
    if (due.empty())
      break;
    std::vector<OutboxRow> rows;
    CGatewayStore::Transaction tx(store_);
    for (const StoredMessage& m : due)
      rows.push_back(store_.MarkDelivered(m, now));
    tx.Commit();
    AppendToOutboxFile(rows);
    total += static_cast<int>(rows.size());
    if (due.size() < kDeliveryChunk)
      break;
  }
  return total;
}

void CGatewayService::SetReportBase(std::string base) {
  if (kannel_)
    kannel_->SetReportBase(std::move(base));
}

// One message at a time, in the order they fell due. Each try is recorded
// before its request goes out, so that after a crash the service knows
// which message may have reached Kannel without its answer being kept.
int CGatewayService::ForwardDue() {
  int total = 0;
  // While a backoff runs, nothing is looked up until nextTry_.
  if (std::chrono::steady_clock::now() < nextTry_)
    return total;
  const KannelConfig& k = kannel_->Config();
  while (!stopping_) {
    std::vector<Forward> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t now = Now();
      // The second time bound lies uncertainWait seconds back, the wait that RecordForward's log
      // gives an uncertain message before it is sent again.
      due = store_.DueForwards(now, now - k.uncertainWait, kDeliveryChunk);
    }
    if (due.empty())
      break;
    for (Forward& f : due) {
      if (stopping_)
        return total;
      // A token kept from an earlier try is reused, so a report for that try still matches the
      // message.
      if (f.token.empty())
        f.token = NewReportToken();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // BeginForward records the try before the request goes out; a message it declines is
        // skipped.
        if (!store_.BeginForward(f.message.id, f.token, Now()))
          continue;
      }
      const KannelSms sms{SenderOf(f), f.message.to, f.message.text,
                          AMX_Gateway::CountSmsTextUtf8(f.message.text).gsm,
                          ReportUrl(k.reportBase, f.message.id, f.token)};
      // Kannel is called without mutex_, so requests and reports go on while it answers.
      const KannelResult result = kannel_->Send(sms);
      // On NotTaken or Uncertain the rest of the chunk waits for the backoff; the messages already
      // forwarded stay counted.
      if (!RecordForward(f, result)) {
        WaitBeforeNextTry(result);
        return total;
      }
      ++total;
    }
  }
  // This point is reached only once no message is due any more; the log line marks the end of a
  // backoff.
  if (backoff_ > 0)
    std::cerr << "sendora-gatewayd: Kannel takes messages again" << std::endl;
  backoff_ = 0;
  return total;
}

bool CGatewayService::RecordForward(const Forward& f, const KannelResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (result.answer) {
  case KannelAnswer::Accepted:
  case KannelAnswer::Refused: {
    const bool refused = result.answer == KannelAnswer::Refused;
    if (refused)
      std::cerr << "sendora-gatewayd: Kannel refused message #" << f.message.id << ": "
                << LogPhrase(result.detail) << std::endl;
    CGatewayStore::Transaction tx(store_);
    const auto row =
        store_.EndForward(f.message, refused ? ForwardState::Refused : ForwardState::Sent,
                          refused ? result.detail : "", Now());
    tx.Commit();
    if (row)
      AppendToOutboxFile({*row});
    return true;
  }
  // NotTaken puts the message back with a single store call, without a transaction of its own.
  case KannelAnswer::NotTaken: store_.PostponeForward(f.message.id); return false;
  case KannelAnswer::Uncertain:
    // Stays Sending: a report within uncertainWait shows that Kannel has it.
    std::cerr << "sendora-gatewayd: message #" << f.message.id
              << " may have reached Kannel; it is sent again unless a delivery report comes "
                 "within "
              << kannel_->Config().uncertainWait << " s" << std::endl;
    return false;
  }
  return false;
}

void CGatewayService::WaitBeforeNextTry(const KannelResult& result) {
  if (backoff_ == 0)
    std::cerr << "sendora-gatewayd: Kannel does not take messages (" << LogPhrase(result.detail)
              << "); they wait and are tried again" << std::endl;
  // The wait doubles from 1 s and stops at 30: 1, 2, 4, 8, 16, 30, 30. Only the first failure of a
  // run is logged.
  backoff_ = std::min<int64_t>(backoff_ == 0 ? 1 : backoff_ * 2, 30);
  nextTry_ = std::chrono::steady_clock::now() + std::chrono::seconds(backoff_);
}

ReportReply CGatewayService::TakeReport(const std::string& id, const std::string& token,
                                        const std::string& type, const std::string& text) {
  if (!kannel_)
    return {404, "no reports are taken\n"};
  int64_t messageId = 0;
  // At most 18 digits keeps stoll inside int64_t, whose largest value has 19 digits; an empty id,
  // a sign or any other character is refused.
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != id.npos)
    return {400, "bad id\n"};
  messageId = std::stoll(id);
  const ReportMeaning meaning = MeaningOfReport(type);
  // MeaningOfReport gives an empty text for a type it does not know.
  if (meaning.text.empty())
    return {400, "bad type\n"};
  std::lock_guard<std::mutex> lock(mutex_);
  CGatewayStore::Transaction tx(store_);
  std::optional<OutboxRow> sentNow;
  // Failure text is kept up to 160 bytes. RecordReport checks id and token, and when it returns
  // false the transaction is left uncommitted.
  if (!store_.RecordReport(messageId, token, meaning.text, meaning.final,
                           meaning.failure ? text.substr(0, 160) : "", Now(), sentNow))
    return {403, "unknown message or token\n"};
  tx.Commit();
  // RecordReport fills sentNow when this report moves the message into the outbox; the row is
  // appended after the commit.
  if (sentNow)
    AppendToOutboxFile({*sentNow});
  return {200, "ok\n"};
}

void CGatewayService::StartScheduler() {
  std::lock_guard<std::mutex> lock(schedulerMutex_);
  // A second start while the thread runs does nothing, for the mail queue as well.
  if (scheduler_.joinable())
    return;
  stopping_ = false;
  scheduler_ = std::thread([this] { SchedulerLoop(); });
  mailQueue_.Start();
}

void CGatewayService::StopScheduler() {
  // Both forms of StopScheduler end delivery first; this one stops the mail queue without a time
  // limit, the other within mailGrace and returns its result.
  StopDelivery();
  mailQueue_.Stop();
}

bool CGatewayService::StopScheduler(std::chrono::milliseconds mailGrace) {
  StopDelivery();
  return mailQueue_.StopWithin(mailGrace);
}

void CGatewayService::StopDelivery() {
  {
    std::lock_guard<std::mutex> lock(schedulerMutex_);
    // stopping_ is set under schedulerMutex_, which the loop holds from its check until wait_for
    // releases it, so the notify cannot fall between the check and the wait.
    stopping_ = true;
  }
  wake_.notify_all();
  if (scheduler_.joinable())
    scheduler_.join();
}

// Checks four times a second, so a message is delivered well within a
// second of its time; cleans up at start and then every cleanupInterval
// (a steady clock: neither --now-offset nor a clock jump moves it).
void CGatewayService::SchedulerLoop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextCleanup = Clock::now();
  std::unique_lock<std::mutex> lock(schedulerMutex_);
  while (!stopping_) {
    // The lock is released during the work so StopDelivery can set stopping_ meanwhile; ForwardDue
    // also checks stopping_ between messages.
    lock.unlock();
    try {
      DeliverDue();
      if (outboxFile_) {
        std::lock_guard<std::mutex> guard(mutex_);
        outboxFile_->Retry(store_);
      }
      if (Clock::now() >= nextCleanup) {
        CleanUp();
        nextCleanup = Clock::now() + std::chrono::seconds(config_.cleanupInterval);
      }
    } catch (const std::exception& e) {
      std::cerr << "sendora-gatewayd: delivery failed: " << LogPhrase(e.what()) << std::endl;
    }
    lock.lock();
    // The loop wakes after 250 ms, on Send's notify, or on a stop.
    wake_.wait_for(lock, std::chrono::milliseconds(250));
  }
}

std::string RequestLogLine(int64_t time, const std::string& peer, const ServiceReply& reply) {
  // Peer, op and account are escaped by LogWord, while result goes in as Refuse or the operations
  // built it.
  return FormatDateTime(time) + " " + LogWord(peer) + " " + LogWord(reply.op) +
         " account=" + LogWord(reply.accountId) + " result=" + reply.result;
}

} // namespace gatewayd
