// Date texts of the gateway protocol: "YYYY-MM-DD HH:MM:SS", the
// fixed-width form that sorts by time, for a message's send time and the
// service's own records. The library checks a send time with IsSendTime
// and the service reads it with ParseDateTime, so a text one takes the
// other takes too. Times are seconds since 1970-01-01 on the UTC time
// line; the client's local time is turned into that with its offset from
// UTC.
//
//   ParseDateTime("2026-12-24 18:00:00") => 1798135200
//   ParseDateTime("2026-02-30 10:00:00") => nothing (no such day)
//   ParseDateTime("2026-12-24T18:00:00") => nothing
//   FormatDateTime(1798135200)           => "2026-12-24 18:00:00"
//   FormatDate(1798135200)               => "2026-12-24"
//   AddYears(<2024-02-29 ...>, 1)        => <2025-02-28 ...>
//   IsSendTime("")                       => true (now)
//   IsSendTime("2026-02-30 10:00:00")    => false
//
// Plain functions without state; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace AMX_Gateway {

constexpr int64_t kSecondsPerDay = 86400;

std::optional<int64_t> ParseDateTime(std::string_view text);
// A message's send time: "" for now, or a date text ParseDateTime takes.
bool IsSendTime(std::string_view text);
std::string FormatDateTime(int64_t seconds);
std::string FormatDate(int64_t seconds);
// The same day and time the given number of years later; 29 February
// becomes 28 February in a common year.
int64_t AddYears(int64_t seconds, int years);
// Midnight that starts the day of the given time.
int64_t StartOfDay(int64_t seconds);

} // namespace AMX_Gateway
