#pragma once
// Time stamps of journal entries: "D :M:Y  h:m:s" with the fields of a local date and time.
// Pure text formatting from a plain date-time value, so callers and tests choose the clock;
// currentLocalTime() reads the real one.
// Thread: any. Allocation: the returned string.
#include <string>
#include <string_view>

namespace twincw::journal {

// A local calendar date and time of day: month 1..12, day 1..31, hour 0..23, minute and
// second 0..59 (60 for a leap second).
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Note the space before the first colon and the two spaces between date and time.
inline constexpr std::string_view kTimeStampPattern = "D :M:Y  h:m:s";

// Replaces, in this order, every "Y" by the year, "M" by the month, "D" by the day, "h" by the
// hour, "m" by the minute and "s" by the second (case-sensitive). Numbers are decimal; 0..9 get
// a leading "0". 5 March 2024 14:07:09 gives "05 :03:2024  14:07:09".
std::string formatTimeStamp(const LocalTime& time, std::string_view pattern = kTimeStampPattern);

// The system's local date and time now (the process's time zone).
LocalTime currentLocalTime();

}  // namespace twincw::journal
