#include "headless/start_time.h"

#include <array>

namespace twincw::headless {

namespace {

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// The `width` digits at `at`, or -1 if any of them is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

constexpr std::array<const char*, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};

}  // namespace

std::variant<std::time_t, StartTimeError> parseStartTime(std::string_view text) {
    constexpr std::string_view kForm = "YYYY-MM-DD hh:mm:ss";
    const auto refuse = [&](const std::string& why) { return StartTimeError{"'" + std::string(text) + "' " + why}; };
    if (text.size() != kForm.size())
        return refuse(text.size() == 10 ? "has no time of day: give \"YYYY-MM-DD hh:mm:ss\""
                                        : "is not a local time \"YYYY-MM-DD hh:mm:ss\"");
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const bool separator = kForm[i] == '-' || kForm[i] == ' ' || kForm[i] == ':';
        if (separator ? text[i] != kForm[i] : (text[i] < '0' || text[i] > '9'))
            return refuse("is not a local time \"YYYY-MM-DD hh:mm:ss\"");
    }
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 1970) return refuse("is before 1970");
    if (month < 1 || month > 12) return refuse("has no month " + std::to_string(month));
    if (day < 1 || day > daysInMonth(year, month))
        return refuse("is not a date: " + std::string(kMonthNames[static_cast<std::size_t>(month - 1)]) + " " +
                      std::to_string(year) + " has " + std::to_string(daysInMonth(year, month)) + " days");
    if (hour > 23 || minute > 59 || second > 59) return refuse("is not a time of day (00:00:00 to 23:59:59)");

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::tm asked = tm;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return refuse("is out of range");
    // mktime moves a time that a clock change skipped; such a time was never on the clock.
    if (tm.tm_mday != asked.tm_mday || tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min)
        return refuse("does not exist in the local time zone (the clocks skipped it)");
    return t;
}

}  // namespace twincw::headless
