// The --start time: exactly "YYYY-MM-DD hh:mm:ss", a date and time that exist on the local
// clock (the tests run with TZ=Europe/Berlin, whose clocks skip 02:00..03:00 on 31 March 2024).
#include "headless/start_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace twincw::headless {
namespace {

struct StartCase {
    const char* text;
    const char* refusal;  // part of the reason; nullptr when the time is taken
};

class StartTime : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTime, TakesRealTimesAndRefusesTheRest) {
    const auto& c = GetParam();
    const auto parsed = parseStartTime(c.text);
    if (c.refusal == nullptr) {
        ASSERT_TRUE(std::holds_alternative<std::time_t>(parsed)) << std::get<StartTimeError>(parsed).reason;
        // Back to the same local time.
        const std::time_t t = std::get<std::time_t>(parsed);
        std::tm tm{};
        localtime_r(&t, &tm);
        char back[32];
        std::strftime(back, sizeof back, "%Y-%m-%d %H:%M:%S", &tm);
        EXPECT_STREQ(back, c.text);
    } else {
        ASSERT_TRUE(std::holds_alternative<StartTimeError>(parsed)) << c.text << " was taken";
        const std::string reason = std::get<StartTimeError>(parsed).reason;
        EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartTime,
    ::testing::Values(
        StartCase{"2024-03-05 14:07:00", nullptr}, StartCase{"2024-02-29 23:59:59", nullptr},  // leap day
        StartCase{"2000-02-29 00:00:00", nullptr},  // leap century
        StartCase{"2024-10-27 02:30:00", nullptr},  // the repeated hour exists
        StartCase{"2024-02-30 12:00:00", "February 2024 has 29 days"},
        StartCase{"2023-02-29 12:00:00", "February 2023 has 28 days"}, StartCase{"1900-02-29 12:00:00", "before 1970"},
        StartCase{"2024-04-31 12:00:00", "April 2024 has 30 days"}, StartCase{"2024-00-10 12:00:00", "no month 0"},
        StartCase{"2024-13-01 12:00:00", "no month 13"}, StartCase{"2024-01-00 12:00:00", "is not a date"},
        StartCase{"2024-01-01", "has no time of day"}, StartCase{"2024-01-01 25:00:00", "not a time of day"},
        StartCase{"2024-01-01 12:60:00", "not a time of day"}, StartCase{"2024-01-01 12:00:60", "not a time of day"},
        StartCase{"2024-01-01 12:00:00x", "is not a local time"},
        StartCase{"2024-01-01 12:00:00 ", "is not a local time"},
        StartCase{" 2024-01-01 12:00:00", "is not a local time"},
        StartCase{"2024-1-01 12:00:000", "is not a local time"},
        StartCase{"2024-01-01T12:00:00", "is not a local time"},
        StartCase{"2024-01-01 +2:00:00", "is not a local time"}, StartCase{"", "is not a local time"},
        StartCase{"2024-03-31 02:30:00", "does not exist in the local time zone"}));

}  // namespace
}  // namespace twincw::headless
