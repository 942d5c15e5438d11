/*
 * Turns a message's per-recipient delivery states into one status line, a sort key and
 * per-recipient texts for the interface. Count tallies the deliveries in one pass, and StatusOf
 * picks a single DeliveryStatus from those tallies. DeliveryStatusText and DeliverySortKey both go
 * through that same pair, so the status a row shows and the order it sorts in agree. Texts come
 * from the caller's Text::Lookup. A failure is told by its reason or, when that is empty, by its
 * state's text.
 */
#include "ui/DeliveryText.h"

#include "text/Format.h"

namespace AMX_Sendora {

namespace {

// Only these three states count as failures; Cancelled and every state that is not final are
// counted elsewhere.
bool IsFailure(CDelivery::State state) {
  return state == CDelivery::Failed || state == CDelivery::Refused || state == CDelivery::Expired;
}

struct Counts {
  std::size_t total = 0;
  std::size_t delivered = 0;
  std::size_t failed = 0;
  std::size_t cancelled = 0;
  std::size_t scheduled = 0;
  std::size_t pending = 0; // not final
  const CDelivery* firstFailure = nullptr;
};

// firstFailure points into the caller's vector, so the Counts must not be used after that vector
// changes or goes away.
Counts Count(const std::vector<CDelivery>& deliveries) {
  Counts counts;
  counts.total = deliveries.size();
  for (const CDelivery& delivery : deliveries) {
    counts.delivered += delivery.state_ == CDelivery::Delivered;
    counts.cancelled += delivery.state_ == CDelivery::Cancelled;
    counts.scheduled += delivery.state_ == CDelivery::Scheduled;
    counts.pending += !delivery.IsFinal();
    if (IsFailure(delivery.state_)) {
      ++counts.failed;
      if (!counts.firstFailure)
        counts.firstFailure = &delivery;
    }
  }
  return counts;
}

// The order of the tests decides the status. Take 3 deliveries, 1 Delivered and 2 not final, with
// states available: not all are delivered or cancelled, and pending is 2, so the delivered one
// gives Partial. With 2 Scheduled deliveries that are the only non-final ones and nothing
// delivered or failed, scheduled equals pending and the status is Scheduled.
DeliveryStatus StatusOf(const Counts& c, bool statesAvailable) {
  if (c.total == 0)
    return DeliveryStatus::None;
  // Without fresh states a message still in flight cannot be judged, but one whose deliveries are
  // all final still can be.
  if (c.pending > 0 && !statesAvailable)
    return DeliveryStatus::NotAvailable;
  if (c.delivered == c.total)
    return DeliveryStatus::Delivered;
  if (c.cancelled == c.total)
    return DeliveryStatus::Cancelled;
  if (c.pending == 0) {
    if (c.delivered > 0)
      return DeliveryStatus::Partial;
    // Nothing arrived: a failure says why; otherwise the service forgot.
    return c.failed > 0 ? DeliveryStatus::Failed : DeliveryStatus::NotAvailable;
  }
  if (c.delivered > 0 || c.failed > 0)
    return DeliveryStatus::Partial;
  return c.scheduled == c.pending ? DeliveryStatus::Scheduled : DeliveryStatus::Sending;
}

} // namespace

std::wstring DeliveryStatusText(const CSMSMessage& message, bool statesAvailable,
                                const Text::Lookup& text) {
  if (message.type_ == CSMSMessage::Draft)
    return std::wstring();
  const Counts c = Count(message.deliveries_);
  switch (StatusOf(c, statesAvailable)) {
  case DeliveryStatus::None: return std::wstring();
  case DeliveryStatus::NotAvailable: return text(L"IDS_DS_NotAvailable");
  case DeliveryStatus::Delivered: return text(L"IDS_DS_Delivered");
  case DeliveryStatus::Cancelled: return text(L"IDS_DS_Cancelled");
  case DeliveryStatus::Sending: return text(L"IDS_DS_Sending");
  case DeliveryStatus::Scheduled:
    // The send time without its seconds, which the window never sets.
    return Text::Formatted(text(L"IDS_DS_ScheduledFor"), message.date_.substr(0, 16));
  case DeliveryStatus::Failed:
    // Failed is only chosen when failed > 0, so firstFailure is set here.
    return Text::Formatted(text(L"IDS_DS_Failed"), FailureText(*c.firstFailure, text));
  case DeliveryStatus::Partial:
    if (c.firstFailure)
      return Text::Formatted(text(L"IDS_DS_SomeDeliveredFailed"), c.delivered, c.total,
                             FailureText(*c.firstFailure, text));
    return Text::Formatted(text(L"IDS_DS_SomeDelivered"), c.delivered, c.total);
  }
  return std::wstring();
}

// The first character is 'A' plus the status's enum value, so statuses sort in the enum's
// declaration order; the rest orders messages within one status.
std::wstring DeliverySortKey(const CSMSMessage& message, bool statesAvailable) {
  const Counts c = Count(message.deliveries_);
  const DeliveryStatus status =
      message.type_ == CSMSMessage::Draft ? DeliveryStatus::None : StatusOf(c, statesAvailable);
  std::wstring key(1, static_cast<wchar_t>(L'A' + static_cast<int>(status)));
  switch (status) {
  case DeliveryStatus::Partial: {
    // The delivered share in hundredths of a percent. Partial never has delivered == total (that
    // case is Delivered), so the share is at most 9999, and it is padded to five digits so that
    // text order matches number order. For example, 1 of 3 gives 3333, which becomes "03333".
    const std::wstring share = std::to_wstring(c.delivered * 10000 / c.total);
    key += std::wstring(5 - share.size(), L'0') + share;
    if (c.firstFailure)
      key += c.firstFailure->reason_;
    break;
  }
  case DeliveryStatus::Failed: key += c.firstFailure->reason_; break;
  // Scheduled messages sort by the text of their send time.
  case DeliveryStatus::Scheduled: key += message.date_; break;
  default: break;
  }
  return key;
}

std::wstring DeliveryStateText(const CDelivery& delivery, const Text::Lookup& text) {
  switch (delivery.state_) {
  case CDelivery::Scheduled: return text(L"IDS_DS_StateScheduled");
  case CDelivery::Accepted: return text(L"IDS_DS_StateAccepted");
  case CDelivery::Sending: return text(L"IDS_DS_Sending");
  case CDelivery::Delivered: return text(L"IDS_DS_Delivered");
  case CDelivery::Failed: return text(L"IDS_DS_StateFailed");
  case CDelivery::Refused: return text(L"IDS_DS_StateRefused");
  case CDelivery::Expired: return text(L"IDS_DS_StateExpired");
  case CDelivery::Cancelled: return text(L"IDS_DS_Cancelled");
  case CDelivery::Unknown: break;
  }
  return text(L"IDS_DS_StateUnknown");
}

std::wstring FailureText(const CDelivery& delivery, const Text::Lookup& text) {
  // Any non-empty reason from the service wins over the generic state text.
  return delivery.reason_.empty() ? DeliveryStateText(delivery, text) : delivery.reason_;
}

} // namespace AMX_Sendora
