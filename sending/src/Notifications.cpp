/*
 * Turns send results into short user notices, each an optional text built from a looked-up
 * template. SentNotice names the one accepted contact or counts several. FailureNotice reports
 * only deliveries that newly entered a failed state. Both return nullopt when there is nothing to
 * say.
 */
#include "sending/Notifications.h"

#include "text/Format.h"

#include <algorithm>

namespace AMX_Sendora {

namespace {

bool IsFailure(CDelivery::State state) {
  return state == CDelivery::Failed || state == CDelivery::Refused || state == CDelivery::Expired;
}

std::wstring Recipient(const CDelivery& delivery) {
  // A delivery without a name is shown by its number.
  return delivery.name_.empty() ? delivery.number_ : delivery.name_;
}

} // namespace

std::optional<std::wstring> SentNotice(const SendOutcome& outcome, const Text::Lookup& text) {
  const std::vector<CContact>& went = outcome.accepted.data_;
  if (went.empty())
    return std::nullopt;
  if (went.size() == 1)
    return Text::Formatted(text(L"IDS_NTF_SentToOne"), went.front().GetShortName());
  return Text::Formatted(text(L"IDS_NTF_SentToMany"), went.size());
}

std::optional<std::wstring> FailureNotice(const std::vector<DeliveryChange>& changes,
                                          const Text::Lookup& text) {
  // A change counts only when it enters a failure, so a move from Failed to Expired is not
  // reported again.
  std::vector<const DeliveryChange*> failed;
  for (const DeliveryChange& change : changes)
    if (IsFailure(change.after.state_) && !IsFailure(change.before.state_))
      failed.push_back(&change);
  if (failed.empty())
    return std::nullopt;
  if (failed.size() > 1)
    return Text::Formatted(text(L"IDS_NTF_DeliveriesFailed"), failed.size());
  const CDelivery& delivery = failed.front()->after;
  if (delivery.reason_.empty())
    return Text::Formatted(text(L"IDS_NTF_DeliveryFailedPlain"), Recipient(delivery));
  return Text::Formatted(text(L"IDS_NTF_DeliveryFailed"), Recipient(delivery), delivery.reason_);
}

} // namespace AMX_Sendora
