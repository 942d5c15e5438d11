// One table of send times for every side that checks them: the shared rule
// itself, the gateway library (which refuses a malformed one as an invalid
// argument) and the gateway service (which refuses it with its code). The
// well-formed times lie in the past, so the service delivers them at once
// and no limit of how far ahead it schedules comes into play.
#pragma once

#include <ostream>

namespace sendora_test {

struct SendTimeCase {
  const char* name;
  const char* text;
  bool wellFormed;
};

inline void PrintTo(const SendTimeCase& c, std::ostream* os) {
  *os << c.name;
}

inline const SendTimeCase kSendTimeCases[] = {
    {"EmptyIsNow", "", true},
    {"FirstSecondOfACentury", "2001-01-01 00:00:00", true},
    {"LeapDay", "2024-02-29 23:59:59", true},
    {"LastDayOfApril", "2025-04-30 12:00:00", true},
    {"NoThirtiethOfFebruary", "2026-02-30 10:00:00", false},
    {"NoLeapDayInACommonYear", "2025-02-29 10:00:00", false},
    {"NoThirtyFirstOfApril", "2025-04-31 10:00:00", false},
    {"NoDayZero", "2025-01-00 10:00:00", false},
    {"NoMonthZero", "2026-00-10 10:00:00", false},
    {"NoMonth13", "2026-13-01 10:00:00", false},
    {"NoHour24", "2026-12-24 24:00:00", false},
    {"NoMinute60", "2026-12-24 18:60:00", false},
    {"NoSecond60", "2026-12-24 18:00:60", false},
    {"NoSeconds", "2026-12-24 18:00", false},
    {"DottedDate", "24.12.2026 18:00:00", false},
    {"IsoSeparator", "2026-12-24T18:00:00", false},
    {"ZoneSuffix", "2026-12-24 18:00:00Z", false},
    {"SignedHour", "2026-12-24 +8:00:00", false},
    {"SignedYear", "+026-12-24 18:00:00", false},
};

} // namespace sendora_test
