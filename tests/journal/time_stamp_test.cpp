#include "journal/time_stamp.h"

#include <gtest/gtest.h>

#include <ostream>

namespace twincw::journal {
namespace {

struct StampCase {
    LocalTime time;
    const char* stamp;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.stamp; }

class TimeStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimeStamp, PadsEachFieldToTwoDigits) { EXPECT_EQ(formatTimeStamp(GetParam().time), GetParam().stamp); }

INSTANTIATE_TEST_SUITE_P(Dates, TimeStamp,
                         ::testing::Values(StampCase{{2024, 3, 5, 14, 7, 9}, "05 :03:2024  14:07:09"},
                                           StampCase{{2000, 1, 1, 0, 0, 0}, "01 :01:2000  00:00:00"},
                                           StampCase{{1999, 12, 31, 23, 59, 59}, "31 :12:1999  23:59:59"},
                                           StampCase{{2010, 10, 10, 10, 10, 10}, "10 :10:2010  10:10:10"}));

TEST(TimeStampPattern, LettersAreCaseSensitiveAndEveryOccurrenceIsReplaced) {
    // "M" is the month and "m" the minute; a letter that is no field stays.
    EXPECT_EQ(formatTimeStamp({2024, 3, 5, 14, 7, 9}, "M m MM x H"), "03 07 0303 x H");
}

}  // namespace
}  // namespace twincw::journal
