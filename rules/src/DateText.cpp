/*
 * Converts between the fixed-width date text and seconds on the UTC line through day counts:
 * ParseDateTime checks layout, digits and calendar ranges before DaysFromCivil, while the
 * formatters and AddYears split seconds into a floored day count and a time of day, then rebuild
 * the date with CivilFromDays.
 */
#include "rules/DateText.h"

#include <cstdio>

namespace AMX_Gateway {
namespace {

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(CivilDate d) {
  // Years count from March, so January and February belong to the year before and a leap day ends
  // the year; 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 x 146097 +
  // 135080 - 719468 = 0.
  const int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t z) {
  // Shifts day 0 to 0000-03-01 so eras of 146097 days start on a March 1; the era division floors
  // for negative days.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool IsLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int64_t year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

int64_t FloorDiv(int64_t a, int64_t b) {
  // Rounds toward minus infinity: FloorDiv(-1, 86400) is -1, so one second before 1970 falls on
  // 1969-12-31.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Digits at fixed positions; no sign, no spaces.
bool ReadDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  // Callers check the text's length first, so every position read exists.
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

} // namespace

std::optional<int64_t> ParseDateTime(std::string_view t) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!ReadDigits(t, 0, 4, year) || !ReadDigits(t, 5, 2, month) || !ReadDigits(t, 8, 2, day) ||
      !ReadDigits(t, 11, 2, hour) || !ReadDigits(t, 14, 2, minute) || !ReadDigits(t, 17, 2, second))
    return std::nullopt;
  // The day is bounded by that year's month, which rejects 2026-02-30 and takes 29 February only
  // in leap years.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  return DaysFromCivil({year, month, day}) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

bool IsSendTime(std::string_view text) {
  return text.empty() || ParseDateTime(text).has_value();
}

std::string FormatDateTime(int64_t seconds) {
  // Floored, so rest lies in 0 to 86399 even for times before 1970.
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t rest = seconds - days * kSecondsPerDay;
  const CivilDate d = CivilFromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02lld:%02lld:%02lld",
                static_cast<long long>(d.year), d.month, d.day, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

std::string FormatDate(int64_t seconds) {
  return FormatDateTime(seconds).substr(0, 10);
}

int64_t AddYears(int64_t seconds, int years) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  CivilDate d = CivilFromDays(days);
  d.year += years;
  // Only 29 February can overflow after the year change; it clamps to the month's last day.
  if (d.day > DaysInMonth(d.year, d.month))
    d.day = DaysInMonth(d.year, d.month);
  return DaysFromCivil(d) * kSecondsPerDay + (seconds - days * kSecondsPerDay);
}

int64_t StartOfDay(int64_t seconds) {
  return FloorDiv(seconds, kSecondsPerDay) * kSecondsPerDay;
}

} // namespace AMX_Gateway
