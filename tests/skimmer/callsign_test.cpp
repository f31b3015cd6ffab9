#include "skimmer/callsign.h"

#include <gtest/gtest.h>

#include <ostream>

namespace twincw::skimmer {
namespace {

struct WordCase {
    const char* word;
    bool accepted;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << '"' << c.word << '"'; }

class CallsignRule : public ::testing::TestWithParam<WordCase> {};
class LoginCall : public ::testing::TestWithParam<WordCase> {};

TEST_P(CallsignRule, AcceptsCallsAndRejectsLookAlikes) { EXPECT_EQ(isCallsign(GetParam().word), GetParam().accepted); }

TEST_P(LoginCall, TakesACallWithAnOptionalStationNumber) {
    EXPECT_EQ(isLoginCall(GetParam().word), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallsignRule,
                         ::testing::Values(
                             // Prefix of one to three characters, area digit, suffix of one to four letters.
                             WordCase{"K1ABC", true}, WordCase{"W1AW", true}, WordCase{"DL1ABC", true},
                             WordCase{"9A1A", true}, WordCase{"3D2AB", true}, WordCase{"VP2EAB", true},
                             WordCase{"UA9ABC", true}, WordCase{"E73A", true}, WordCase{"2E0ABC", true},
                             WordCase{"4U1ITU", true}, WordCase{"3DA0RU", true}, WordCase{"OEM3ABC", true},
                             WordCase{"K1A", true}, WordCase{"G3XYZW", true},
                             // Portable marks and country prefixes.
                             WordCase{"K1ABC/P", true}, WordCase{"K1ABC/M", true}, WordCase{"G3XYZ/MM", true},
                             WordCase{"G3XYZ/AM", true}, WordCase{"DL1ABC/QRP", true}, WordCase{"W1AW/4", true},
                             WordCase{"DL/ON4ABC", true}, WordCase{"F/G3XYZ", true}, WordCase{"VP2E/K1ABC", true},
                             WordCase{"DL/ON4ABC/P", true}, WordCase{"3D2/K1ABC/QRP", true}));

INSTANTIATE_TEST_SUITE_P(
    LookAlikes, CallsignRule,
    ::testing::Values(
        // CW words and reports: no digit, digits only, nothing before the digit, no suffix.
        WordCase{"5NN", false}, WordCase{"2NN", false}, WordCase{"73", false}, WordCase{"599", false},
        WordCase{"TU", false}, WordCase{"R5", false}, WordCase{"QRZ", false}, WordCase{"CQ", false},
        WordCase{"TEST", false}, WordCase{"DE", false}, WordCase{"1ST", false}, WordCase{"K1", false},
        WordCase{"599K", false},
        // Q-codes glued to a number, the report glued to a word, words run into a call.
        WordCase{"QRP5W", false}, WordCase{"QSL1A", false}, WordCase{"TU5NN", false}, WordCase{"R5NN", false},
        WordCase{"EE5NN", false}, WordCase{"DEK1ABC", false}, WordCase{"CQW1AW", false}, WordCase{"TUG3XYZ", false},
        // Too short, too long, prefix or suffix too long.
        WordCase{"", false}, WordCase{"K1", false}, WordCase{"K1ABCDE", false}, WordCase{"ABCD1XY", false},
        WordCase{"DEDL1ABC", false}, WordCase{"VP2EX/DL/ON4ABC", false},
        // Wrong characters and broken slashes.
        WordCase{"dl1abc", false}, WordCase{"DL1?BC", false}, WordCase{"DL1 ABC", false}, WordCase{"/DL1ABC", false},
        WordCase{"DL1ABC/", false}, WordCase{"DL1ABC//P", false}, WordCase{"DL1ABC/X", false},
        WordCase{"DL1ABC/P/P", false}, WordCase{"1/DL1ABC", false}, WordCase{"DL1ABC/K1ABC", false}));

INSTANTIATE_TEST_SUITE_P(Logins, LoginCall,
                         ::testing::Values(WordCase{"DL1ABC", true}, WordCase{"DL1ABC-2", true},
                                           WordCase{"DL1ABC-12", true}, WordCase{"K1ABC/P-1", true},
                                           WordCase{"DL1ABC-", false}, WordCase{"DL1ABC-123", false},
                                           WordCase{"DL1ABC-X", false}, WordCase{"TWINCW", false},
                                           WordCase{"-2", false}, WordCase{"GUEST", false}));

}  // namespace
}  // namespace twincw::skimmer
