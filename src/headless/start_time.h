#pragma once
// The start time of a recording as an operator types it: a local time "YYYY-MM-DD hh:mm:ss",
// exactly that form (four-digit year, two digits for every other field, one blank between date
// and time). A date that does not exist (30 February, month 13), a time beyond 23:59:59, a
// missing time, extra text, or a local time skipped by a clock change is refused.
// Thread: any (uses mktime and localtime_r). Allocation: the error text.
#include <ctime>
#include <string>
#include <string_view>
#include <variant>

namespace twincw::headless {

struct StartTimeError {
    std::string reason;  // one line, e.g. "2024-02-30: February 2024 has 29 days"
};

// The calendar time of `text` read as local time, or why it is refused.
std::variant<std::time_t, StartTimeError> parseStartTime(std::string_view text);

}  // namespace twincw::headless
