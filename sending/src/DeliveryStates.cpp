/*
 * Finds the store's deliveries still worth following, asks the gateway library for their states,
 * and applies the changed ones to the message store. CStateRefresher::Refresh collects the
 * references on the GUI thread, runs AskStates on a worker thread, and posts Apply back through
 * post_. Apply joins the worker, computes ChangesOf against the current store, and saves an
 * updated copy. It swaps that copy in before calling done_. References and answered states are
 * matched by position, and each reference carries its key, so a delivery that moved since the
 * asking is left alone.
 */
#include "sending/DeliveryStates.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "gateway/ServerList.h"
#include "mlog/Log.h"

#include <utility>

using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2UTF8;

namespace AMX_Sendora {

namespace {

// Dates are compared as text, so the cut-off relies on DateText producing text that sorts in time
// order.
bool IsFollowed(const CSMSMessage& message, const std::wstring& since) {
  return (message.type_ == CSMSMessage::Sent || message.type_ == CSMSMessage::Reminder) &&
         message.date_ >= since;
}

// The stored states are numbered as the library numbers them.
constexpr bool Same(AMX_MessageStateCode library, CDelivery::State stored) {
  return static_cast<int>(library) == static_cast<int>(stored);
}
// FromLibrary's cast depends on these numberings matching; the build fails if one drifts.
static_assert(Same(AMX_MS_Unknown, CDelivery::Unknown) &&
              Same(AMX_MS_Scheduled, CDelivery::Scheduled) &&
              Same(AMX_MS_Accepted, CDelivery::Accepted) &&
              Same(AMX_MS_Sending, CDelivery::Sending) &&
              Same(AMX_MS_Delivered, CDelivery::Delivered) &&
              Same(AMX_MS_Failed, CDelivery::Failed) && Same(AMX_MS_Refused, CDelivery::Refused) &&
              Same(AMX_MS_Expired, CDelivery::Expired) &&
              Same(AMX_MS_Cancelled, CDelivery::Cancelled));

DeliveryState FromLibrary(const AMX_MessageState& state) {
  DeliveryState result;
  // A value outside Unknown..Cancelled becomes Unknown, which ChangesOf then ignores.
  result.state = state.state >= AMX_MS_Unknown && state.state <= AMX_MS_Cancelled
                     ? static_cast<CDelivery::State>(state.state)
                     : CDelivery::Unknown;
  // Zero means the service gave no time; changed stays empty and the stored date is kept.
  if (state.changedAt != 0)
    result.changed = DateText(static_cast<std::time_t>(state.changedAt));
  result.reason = UTF82Wide(state.reason);
  return result;
}

} // namespace

std::vector<DeliveryRef> DeliveriesWorthAsking(const CSMSMessageList& store, std::time_t now) {
  // kStatesFollowedSeconds is 172800, so at noon the cut-off is the date text of noon two days
  // earlier.
  const std::wstring since = DateText(now - kStatesFollowedSeconds);
  std::vector<DeliveryRef> refs;
  const std::size_t count = store.GetCount(CSMSMessageList::All);
  for (std::size_t i = 0; i < count; ++i) {
    const CSMSMessage& message = store.Get(CSMSMessageList::All, i);
    if (message.deliveries_.empty() || !IsFollowed(message, since))
      continue;
    // The real index, not the list position, names the record later in ChangesOf and
    // UpdateDelivery.
    const uint32_t id = store.GetRealIndex(CSMSMessageList::All, i);
    for (std::size_t d = 0; d < message.deliveries_.size(); ++d) {
      const CDelivery& delivery = message.deliveries_[d];
      if (!delivery.IsFinal() && !delivery.key_.empty())
        refs.push_back({id, d, Wide2UTF8(delivery.key_)});
    }
  }
  return refs;
}

StatesAnswer AskStates(const std::vector<DeliveryRef>& refs) {
  StatesAnswer answer;
  std::vector<const char*> keys;
  // keys holds pointers into the strings of refs, so refs must stay unchanged until the call
  // returns.
  keys.reserve(refs.size());
  for (const DeliveryRef& ref : refs)
    keys.push_back(ref.key.c_str());
  // One state slot per key, in the same order as refs.
  std::vector<AMX_MessageState> states(refs.size());
  answer.ok = AMX_GetMessageStates(keys.data(), static_cast<int>(keys.size()), states.data());
  if (!answer.ok) {
    answer.errorCode = AMX_GetLastErrorCode();
    answer.errorText = LibraryErrorText();
    return answer;
  }
  answer.states.reserve(states.size());
  for (const AMX_MessageState& state : states)
    answer.states.push_back(FromLibrary(state));
  return answer;
}

std::vector<DeliveryChange> ChangesOf(const CSMSMessageList& store,
                                      const std::vector<DeliveryRef>& refs,
                                      const std::vector<DeliveryState>& states) {
  std::vector<DeliveryChange> changes;
  // Bounded by both sizes, so a short answer leaves the remaining deliveries unchanged.
  for (std::size_t i = 0; i < refs.size() && i < states.size(); ++i) {
    const DeliveryRef& ref = refs[i];
    const DeliveryState& state = states[i];
    const CSMSMessage& message = store.Get(ref.messageID);
    // The store may have changed while the service was asked.
    if (ref.index >= message.deliveries_.size())
      continue;
    const CDelivery& before = message.deliveries_[ref.index];
    // A different key means another delivery now sits at that index.
    if (Wide2UTF8(before.key_) != ref.key || state.state == CDelivery::Unknown)
      continue;
    // Only state and reason count as a change; a new date alone is not reported.
    if (before.state_ == state.state && before.reason_ == state.reason)
      continue;
    CDelivery after = before;
    after.state_ = state.state;
    after.reason_ = state.reason;
    if (!state.changed.empty())
      after.changed_ = state.changed;
    changes.push_back({ref.messageID, ref.index, before, std::move(after)});
  }
  return changes;
}

CStateRefresher::CStateRefresher(CSMSMessageList& store, Post post, Done done)
    : store_(store), post_(std::move(post)), done_(std::move(done)),
      clock_([] { return std::time(nullptr); }), self_(std::make_shared<CStateRefresher*>(this)) {}

CStateRefresher::~CStateRefresher() {
  // Resetting self_ first expires every weak pointer, so a task posted later finds no refresher;
  // Join then waits for the worker.
  self_.reset();
  Join();
}

void CStateRefresher::Join() {
  if (worker_.joinable())
    worker_.join();
}

bool CStateRefresher::WorthAsking() const {
  return available_ && !DeliveriesWorthAsking(store_, clock_()).empty();
}

bool CStateRefresher::Refresh() {
  MLOG_SCOPE(L"CStateRefresher::Refresh");
  if (running_ || !available_)
    return false;
  std::vector<DeliveryRef> refs = DeliveriesWorthAsking(store_, clock_());
  if (refs.empty())
    return false;
  LOG_DEBUG(L"Asking " << LVN(L"count", refs.size()));
  // Assigning to a joinable std::thread calls std::terminate, so any earlier worker is joined
  // first.
  Join();
  running_ = true;
  std::weak_ptr<CStateRefresher*> self = self_;
  // The worker copies refs and post_ and touches no member; only the posted task, on the GUI
  // thread, reaches the refresher.
  worker_ = std::thread([self, refs = std::move(refs), post = post_]() mutable {
    StatesAnswer answer = AskStates(refs);
    post([self, refs = std::move(refs), answer = std::move(answer)] {
      // If the refresher is gone, the answer is dropped.
      if (const std::shared_ptr<CStateRefresher*> alive = self.lock())
        (*alive)->Apply(refs, answer);
    });
  });
  return true;
}

void CStateRefresher::Apply(const std::vector<DeliveryRef>& refs, const StatesAnswer& answer) {
  MLOG_SCOPE(L"CStateRefresher::Apply");
  // The worker's last step is posting this task, so the join waits at most for that thread to
  // finish.
  Join();
  running_ = false;
  StateRefresh result;
  if (!answer.ok) {
    result.error = answer.errorText;
    // Only this code stops further refreshes; with any other failure available_ stays true and the
    // next Refresh asks again.
    if (answer.errorCode == AMX_ERR_NotSupported) {
      LOG_INFO(L"The service gives no message states: " << LVN(L"error", answer.errorText));
      available_ = false;
      result.notOffered = true;
    } else {
      LOG_WARN(L"Message states not refreshed: " << LVN(L"error", answer.errorText));
    }
    done_(result);
    return;
  }
  result.asked = true;
  result.changes = ChangesOf(store_, refs, answer.states);
  LOG_DEBUG(LVN(L"asked", refs.size()) << LVN(L"changed", result.changes.size()));
  if (!result.changes.empty()) {
    // The changes go to a copy, so the store is replaced only after the save was tried.
    CSMSMessageList updated = store_;
    for (const DeliveryChange& change : result.changes)
      updated.UpdateDelivery(change.messageID, change.index, change.after);
    try {
      updated.Save();
    } catch (const CAMXException& e) {
      // The states stay in memory and go to the file with its next save;
      // the service can be asked again.
      LOG_ERROR(L"Message states not saved: " << LVN(L"error", e.text()));
      result.saveError = e.text();
    }
    store_ = std::move(updated);
  }
  done_(result);
}

} // namespace AMX_Sendora
