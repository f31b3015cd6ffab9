#include "journal/time_stamp.h"

#include <ctime>

namespace twincw::journal {

namespace {

std::string twoDigits(int value) {
    std::string text = std::to_string(value);
    if (value >= 0 && value < 10) text.insert(text.begin(), '0');
    return text;
}

void replaceAll(std::string& text, char letter, const std::string& by) {
    std::string out;
    out.reserve(text.size() + by.size() * 2);
    for (char c : text) {
        if (c == letter)
            out += by;
        else
            out.push_back(c);
    }
    text = std::move(out);
}

}  // namespace

std::string formatTimeStamp(const LocalTime& time, std::string_view pattern) {
    // One letter after the other over the whole text, so a number put in earlier is never read
    // as a letter later (numbers are digits only).
    std::string text(pattern);
    replaceAll(text, 'Y', twoDigits(time.year));
    replaceAll(text, 'M', twoDigits(time.month));
    replaceAll(text, 'D', twoDigits(time.day));
    replaceAll(text, 'h', twoDigits(time.hour));
    replaceAll(text, 'm', twoDigits(time.minute));
    replaceAll(text, 's', twoDigits(time.second));
    return text;
}

LocalTime currentLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return {};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace twincw::journal
