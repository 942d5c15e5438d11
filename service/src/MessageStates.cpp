// The protocol's messageStates and cancelMessages.
#include "gatewayd/MessageStates.h"

#include "ServiceParts.h"
#include "gatewayd/TimeText.h"
#include "text/Utf8.h"

#include <algorithm>
#include <cctype>

namespace gatewayd {
namespace {

using nlohmann::json;

MessageState Pending(const MessageRecord& r, int64_t now) {
  if (r.dueAt > now)
    return {"scheduled", r.acceptedAt, r.dueAt};
  return {"accepted", r.dueAt}; // accepted when it fell due
}

// A failure report whose SMSC status (SMPP's "stat:" field, which Kannel
// passes on in the report's text) says the validity ran out.
bool SaysExpired(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("stat:expired") != std::string::npos;
}

// Kannel's answer as the client recorded it, "HTTP 400 Number(s) has...",
// without the status line a reader does not need.
std::string KannelAnswerText(const std::string& detail) {
  if (detail.rfind("HTTP ", 0) != 0)
    return detail;
  const auto space = detail.find(' ', 5);
  return space == std::string::npos ? detail : detail.substr(space + 1);
}

MessageState FromReport(const MessageRecord& r, const ForwardStatus& f) {
  if (f.report == "delivered")
    return {"delivered", f.reportAt};
  if (f.report == "failed")
    return {SaysExpired(f.detail) ? "expired" : "failed", f.reportAt, 0, f.detail};
  if (f.report == "rejected by SMSC")
    return {"refused", f.reportAt, 0, f.report + (f.detail.empty() ? "" : ": " + f.detail)};
  // Under way: Kannel took it (or a request is out), with an intermediate
  // report at most.
  if (!f.report.empty())
    return {"sending", f.reportAt, 0, f.report};
  return {"sending", f.state == ForwardState::Sent && r.deliveredAt ? r.deliveredAt : f.triedAt};
}

MessageState Unclipped(const MessageRecord& r, int64_t now) {
  if (r.cancelledAt)
    return {"cancelled", r.cancelledAt};
  if (!r.forward)
    return r.deliveredAt ? MessageState{"delivered", r.deliveredAt, 0, "written to the outbox"}
                         : Pending(r, now);
  const ForwardStatus& f = *r.forward;
  switch (f.state) {
  case ForwardState::Waiting: return Pending(r, now);
  case ForwardState::Refused:
    return {"refused", r.deliveredAt, 0, "refused by Kannel: " + KannelAnswerText(f.detail)};
  case ForwardState::Sending:
  case ForwardState::Sent: break;
  }
  return FromReport(r, f);
}

json StateDocument(const std::string& key, const MessageState& s) {
  json doc = {{"key", key},
              {"state", s.state},
              {"at", s.at ? FormatDateTime(s.at) : std::string()},
              {"reason", s.reason}};
  if (s.state == "scheduled")
    doc["due"] = FormatDateTime(s.due);
  return doc;
}

} // namespace

MessageState StateOfMessage(const std::optional<MessageRecord>& record, int64_t now) {
  if (!record)
    return {};
  MessageState s = Unclipped(*record, now);
  s.reason = std::string(Text::CutUtf8(s.reason, kMaxReasonBytes));
  return s;
}

CGatewayService::Outcome CGatewayService::MessageStates(const Request& req,
                                                        const std::string& source) {
  const int64_t now = Now();
  std::optional<AccountRow> account = store_.FindAccount(req.client.accountID);
  if (auto refusal = CheckAccount(account, req.client, source, now))
    return *refusal;
  json states = json::array();
  std::size_t unknown = 0;
  for (const std::string& key : req.keys) {
    const MessageState s = StateOfMessage(store_.FindMessageByKey(account->accountId, key), now);
    unknown += s.state == "unknown";
    states.push_back(StateDocument(key, s));
  }
  Outcome out;
  out.fields["states"] = std::move(states);
  out.result = "ok keys=" + std::to_string(req.keys.size()) + " unknown=" + std::to_string(unknown);
  return out;
}

// Under the service's mutex and in one transaction, so that neither the
// delivery nor the hand-over to Kannel takes a message between its check
// and its cancelling; a message cancelled once is not refunded again.
CGatewayService::Outcome CGatewayService::CancelMessages(const Request& req,
                                                         const std::string& source) {
  const int64_t now = Now();
  std::optional<AccountRow> account = store_.FindAccount(req.client.accountID);
  if (auto refusal = CheckAccount(account, req.client, source, now))
    return *refusal;
  CGatewayStore::Transaction tx(store_);
  json results = json::array();
  int64_t refund = 0;
  std::size_t cancelled = 0, tooLate = 0, unknown = 0;
  for (const std::string& key : req.keys) {
    const std::optional<MessageRecord> record = store_.FindMessageByKey(account->accountId, key);
    json result = {{"key", key}};
    const MessageState s = StateOfMessage(record, now);
    if (!record) {
      result["outcome"] = "unknown";
      ++unknown;
    } else if (s.state == "cancelled" || store_.CancelMessage(record->id, now)) {
      if (s.state != "cancelled")
        refund += record->parts;
      result["outcome"] = "cancelled";
      ++cancelled;
    } else {
      result["outcome"] = "tooLate";
      result["state"] = s.state;
      ++tooLate;
    }
    results.push_back(std::move(result));
  }
  const int64_t credit = account->credit + refund;
  if (refund > 0)
    store_.SetCredit(account->accountId, credit);
  tx.Commit();
  Outcome out;
  out.fields["results"] = std::move(results);
  out.fields["credit"] = credit;
  out.result = "ok cancelled=" + std::to_string(cancelled) + " tooLate=" + std::to_string(tooLate) +
               " unknown=" + std::to_string(unknown) + " refunded=" + std::to_string(refund);
  return out;
}

} // namespace gatewayd
