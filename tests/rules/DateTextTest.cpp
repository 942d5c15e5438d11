// The date texts of the gateway protocol, and the one rule for a send time.
#include "rules/DateText.h"

#include "NamedCases.h"
#include "SendTimeCases.h"

#include <gtest/gtest.h>

namespace {

using namespace AMX_Gateway;

TEST(TimeText, ParsesAndFormatsTheHeaderExamples) {
  // 1970-01-01 00:00:00 parses to 0, so these are UTC seconds since the epoch.
  EXPECT_EQ(ParseDateTime("2026-12-24 18:00:00"), 1798135200);
  EXPECT_EQ(FormatDateTime(1798135200), "2026-12-24 18:00:00");
  EXPECT_EQ(FormatDate(1798135200), "2026-12-24");
  EXPECT_EQ(ParseDateTime("1970-01-01 00:00:00"), 0);
  EXPECT_EQ(ParseDateTime("2024-02-29 23:59:59"), 1709251199);
  // A negative time formats too: one second before the epoch.
  EXPECT_EQ(FormatDateTime(-1), "1969-12-31 23:59:59");
}

TEST(TimeText, RefusesWhatIsNotADateText) {
  // Refused: wrong length, other separators, a zone suffix, February 30, February 29 of 2025,
  // month 0 or 13, hour 24, minute or second 60, and signs inside number fields.
  for (const char* text :
       {"", "2026-12-24", "2026-12-24T18:00:00", "2026-12-24 18:00:00Z", "2026-02-30 10:00:00",
        "2025-02-29 10:00:00", "2026-13-01 10:00:00", "2026-00-10 10:00:00", "2026-12-24 24:00:00",
        "2026-12-24 18:60:00", "2026-12-24 18:00:60", "2026-12-24 +8:00:00", "2026/12/24 18:00:00",
        "+026-12-24 18:00:00"})
    EXPECT_FALSE(ParseDateTime(text)) << text;
}

TEST(TimeText, RoundTripsEveryDayOfALeapYear) {
  const int64_t start = *ParseDateTime("2028-01-01 12:34:56");
  // 2028 is a leap year, so 366 steps pass through February 29.
  for (int day = 0; day < 366; ++day) {
    const int64_t t = start + day * kSecondsPerDay;
    EXPECT_EQ(ParseDateTime(FormatDateTime(t)), t);
  }
}

TEST(TimeText, AddsYearsAndFindsTheStartOfTheDay) {
  // Adding a year to February 29 clamps to February 28.
  EXPECT_EQ(FormatDateTime(AddYears(*ParseDateTime("2024-02-29 10:00:00"), 1)),
            "2025-02-28 10:00:00");
  EXPECT_EQ(FormatDateTime(AddYears(*ParseDateTime("2026-12-15 00:00:00"), 1) - 1),
            "2027-12-14 23:59:59");
  EXPECT_EQ(FormatDateTime(StartOfDay(*ParseDateTime("2026-12-15 17:45:01"))),
            "2026-12-15 00:00:00");
}

class SendTimeRule : public ::testing::TestWithParam<sendora_test::SendTimeCase> {};

// A text the rule takes is a moment the service can read, and the other way
// round.
TEST_P(SendTimeRule, TakesExactlyTheDateTextsThatNameAMoment) {
  const sendora_test::SendTimeCase& c = GetParam();
  EXPECT_EQ(IsSendTime(c.text), c.wellFormed);
  // The empty case is checked only against IsSendTime.
  if (*c.text) {
    EXPECT_EQ(ParseDateTime(c.text).has_value(), c.wellFormed);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SendTimeRule, ::testing::ValuesIn(sendora_test::kSendTimeCases),
                         sendora_test::CaseName());

} // namespace
