/*
 * Cancels a pending reminder's unsettled deliveries through AMX_CancelMessages and turns the
 * service's per-key answers into text for the user. CancelReminder collects the deliveries that
 * still have a key and are not final, and passes their keys as UTF-8 in one call. It then sorts
 * each delivery by the answer at the same position. CancelOutcomeText names the recipients that
 * were too late or unknown.
 */
#include "sending/Cancelling.h"

#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "gateway/ServerList.h"
#include "mlog/Log.h"
#include "text/Format.h"

#include <cstdint>

namespace AMX_Sendora {

namespace {

// A delivery without a key cannot be named to the service, and a final one has nothing left to
// withdraw.
bool Cancellable(const CDelivery& delivery) {
  return !delivery.key_.empty() && !delivery.IsFinal();
}

} // namespace

bool CanCancel(const CSMSMessage& message) {
  if (message.type_ != CSMSMessage::Reminder)
    return false;
  for (const CDelivery& delivery : message.deliveries_)
    if (Cancellable(delivery))
      return true;
  return false;
}

CancelOutcome CancelReminder(const CSMSMessage& message, const Text::Lookup& text) {
  MLOG_SCOPE(L"CancelReminder");
  // asked and keys stay parallel, so answer i belongs to asked[i]; keys owns the strings whose
  // c_str pointers go to the library.
  std::vector<const CDelivery*> asked;
  std::vector<std::string> keys;
  for (const CDelivery& delivery : message.deliveries_) {
    if (!Cancellable(delivery))
      continue;
    asked.push_back(&delivery);
    keys.push_back(AMX::Convert::Wide2UTF8(delivery.key_));
  }
  CancelOutcome outcome;
  // No key to ask: an Answered outcome with empty lists, so AllCancelled is true and
  // CancelOutcomeText returns empty.
  if (keys.empty())
    return outcome;
  std::vector<const char*> keyTexts;
  for (const std::string& key : keys)
    keyTexts.push_back(key.c_str());
  // Pre-filled with AMX_CO_Unknown, so a slot the library leaves unwritten sorts under unknown.
  std::vector<int32_t> answers(keys.size(), AMX_CO_Unknown);
  if (!AMX_CancelMessages(keyTexts.data(), static_cast<int>(keyTexts.size()), answers.data())) {
    const int code = AMX_GetLastErrorCode();
    outcome.result =
        code == AMX_ERR_NotSupported ? CancelOutcome::NotOffered : CancelOutcome::NotReached;
    outcome.error = GetLastErrorText(text);
    LOG_WARN(L"Not cancelled: " << LV(code) << LVN(L"error", outcome.error));
    return outcome;
  }
  for (std::size_t i = 0; i < asked.size(); ++i) {
    switch (answers[i]) {
    case AMX_CO_Cancelled: outcome.cancelled.push_back(*asked[i]); break;
    case AMX_CO_TooLate: outcome.tooLate.push_back(*asked[i]); break;
    default: outcome.unknown.push_back(*asked[i]); break;
    }
  }
  LOG_INFO(LVN(L"cancelled", outcome.cancelled.size())
           << LVN(L"tooLate", outcome.tooLate.size()) << LVN(L"unknown", outcome.unknown.size()));
  return outcome;
}

std::wstring RecipientNames(const std::vector<CDelivery>& deliveries) {
  std::wstring names;
  for (const CDelivery& delivery : deliveries)
    names += (names.empty() ? L"" : L", ") +
             (delivery.name_.empty() ? delivery.number_ : delivery.name_);
  return names;
}

std::wstring CancelOutcomeText(const CancelOutcome& outcome, const Text::Lookup& text) {
  switch (outcome.result) {
  case CancelOutcome::NotOffered: return text(L"IDS_CN_NotOffered");
  case CancelOutcome::NotReached: return Text::Formatted(text(L"IDS_CN_Failed"), outcome.error);
  case CancelOutcome::Answered: break;
  }
  std::wstring said;
  // Both parts may appear, separated by a blank line; cancelled deliveries add nothing to the
  // text.
  if (!outcome.tooLate.empty())
    said = Text::Formatted(text(L"IDS_CN_TooLate"), RecipientNames(outcome.tooLate));
  if (!outcome.unknown.empty())
    said += (said.empty() ? L"" : L"\n\n") +
            Text::Formatted(text(L"IDS_CN_Unknown"), RecipientNames(outcome.unknown));
  return said;
}

} // namespace AMX_Sendora
