// Which notification a send and a refresh of the states give: one at most,
// naming the recipient when there is one, counting them otherwise.
#include "NamedCases.h"

#include "sending/Notifications.h"
#include "text/Format.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using sendora_test::operator<<;

using AMX_Sendora::DeliveryChange;

// Resource texts for the notices with %1% and %2% placeholders; any other key comes back
// unchanged, so an unexpected key shows up in a failure as itself.
std::wstring Text(const std::wstring& key) {
  static const std::map<std::wstring, std::wstring> texts = {
      {L"IDS_NTF_SentToOne", L"SMS sent to %1%"},
      {L"IDS_NTF_SentToMany", L"SMS sent to %1% recipients"},
      {L"IDS_NTF_DeliveryFailed", L"Delivery to %1% failed: %2%"},
      {L"IDS_NTF_DeliveryFailedPlain", L"Delivery to %1% failed"},
      {L"IDS_NTF_DeliveriesFailed", L"%1% SMS could not be delivered"}};
  const auto found = texts.find(key);
  return found == texts.end() ? key : found->second;
}

// A contact with only a name and a mobile number set; an empty name makes the notice fall back to
// the number.
CContact Person(const std::wstring& name, const std::wstring& number) {
  CContact contact;
  contact.name_ = name;
  contact.mobileNumber_ = number;
  return contact;
}

struct SentCase {
  const char* name;
  std::vector<CContact> went;
  // nullopt when the send gives no notification at all.
  std::optional<std::wstring> notice;
};

class SentNotice : public testing::TestWithParam<SentCase> {};

TEST_P(SentNotice, OneSummaryPerSend) {
  SendOutcome outcome;
  // Only the accepted list is filled: the notice depends on who received the message.
  outcome.accepted.data_ = GetParam().went;
  EXPECT_EQ(AMX_Sendora::SentNotice(outcome, Text), GetParam().notice);
}

// None for nobody, the name for one, the number for one without a name, and the count for many; 25
// copies of one contact give 25, so entries are counted, not distinct people.
INSTANTIATE_TEST_SUITE_P(
    Table, SentNotice,
    testing::Values(
        SentCase{"Nobody", {}, std::nullopt},
        SentCase{"Anna", {Person(L"Anna", L"0412 000 111")}, L"SMS sent to Anna"},
        SentCase{"ANumberWithoutName", {Person(L"", L"0412 000 111")}, L"SMS sent to 0412 000 111"},
        SentCase{"TwentyFive", std::vector<CContact>(25, Person(L"P", L"1")),
                 L"SMS sent to 25 recipients"}),
    sendora_test::CaseName());

// Before and after differ only in state and reason, under one fixed number that a nameless case
// shows instead of a name.
DeliveryChange Change(const std::wstring& name, CDelivery::State before, CDelivery::State after,
                      const std::wstring& reason = L"") {
  DeliveryChange change;
  change.before.name_ = name;
  change.before.number_ = L"0412 000 111";
  change.before.state_ = before;
  change.after = change.before;
  change.after.state_ = after;
  change.after.reason_ = reason;
  return change;
}

struct FailureCase {
  const char* name;
  std::vector<DeliveryChange> changes;
  std::optional<std::wstring> notice;
};

class FailureNotice : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureNotice, OnlyNewFailuresOneNotificationAtMost) {
  EXPECT_EQ(AMX_Sendora::FailureNotice(GetParam().changes, Text), GetParam().notice);
}

using S = CDelivery;
// Only a change from a state that is not a failure into Failed, Refused or Expired is news; Failed
// to Refused is not. One such change names the recipient with the reason, or without it when the
// reason is empty; several give one notice with their count, here three of four.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureNotice,
    testing::Values(
        FailureCase{"NoChanges", {}, std::nullopt},
        FailureCase{"DeliveredIsNoNews", {Change(L"Anna", S::Sending, S::Delivered)}, std::nullopt},
        FailureCase{"AnnaFailed",
                    {Change(L"Anna", S::Sending, S::Failed, L"absent subscriber"),
                     Change(L"Bob", S::Sending, S::Delivered)},
                    L"Delivery to Anna failed: absent subscriber"},
        FailureCase{"RefusedWithoutAName",
                    {Change(L"", S::Accepted, S::Refused, L"rejected by SMSC")},
                    L"Delivery to 0412 000 111 failed: rejected by SMSC"},
        FailureCase{"ExpiredWithoutReason",
                    {Change(L"Anna", S::Sending, S::Expired)},
                    L"Delivery to Anna failed"},
        FailureCase{"AFailureOnlyNewReasonIsNoNews",
                    {Change(L"Anna", S::Failed, S::Refused, L"other words")},
                    std::nullopt},
        FailureCase{"ThreeFailedOneSummary",
                    {Change(L"A", S::Sending, S::Failed, L"x"),
                     Change(L"B", S::Accepted, S::Refused, L"y"),
                     Change(L"C", S::Sending, S::Delivered), Change(L"D", S::Sending, S::Expired)},
                    L"3 SMS could not be delivered"}),
    sendora_test::CaseName());

} // namespace
