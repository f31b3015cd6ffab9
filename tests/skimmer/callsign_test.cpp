#include "skimmer/callsign.h"

#include <gtest/gtest.h>

#include <ostream>

namespace twincw::skimmer {
namespace {

struct CallCase {
    const char* word;
    bool call;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << '"' << c.word << '"'; }

class CallsignRule : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallsignRule, AcceptsCallsAndRejectsLookAlikes) {
    EXPECT_EQ(isCallsign(GetParam().word), GetParam().call);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallsignRule,
    ::testing::Values(
        // Prefix of one to three characters, area digit, suffix of one to four letters.
        CallCase{"K1ABC", true}, CallCase{"W1AW", true}, CallCase{"DL1ABC", true},
        CallCase{"9A1A", true}, CallCase{"3D2AB", true}, CallCase{"VP2EAB", true},
        CallCase{"UA9ABC", true}, CallCase{"E73A", true}, CallCase{"2E0ABC", true},
        CallCase{"4U1ITU", true}, CallCase{"3DA0RU", true}, CallCase{"OEM3ABC", true},
        CallCase{"K1A", true}, CallCase{"G3XYZW", true},
        // Portable marks and country prefixes.
        CallCase{"K1ABC/P", true}, CallCase{"K1ABC/M", true}, CallCase{"G3XYZ/MM", true},
        CallCase{"G3XYZ/AM", true}, CallCase{"DL1ABC/QRP", true}, CallCase{"W1AW/4", true},
        CallCase{"DL/ON4ABC", true}, CallCase{"F/G3XYZ", true}, CallCase{"VP2E/K1ABC", true},
        CallCase{"DL/ON4ABC/P", true}, CallCase{"3D2/K1ABC/QRP", true}));

INSTANTIATE_TEST_SUITE_P(
    LookAlikes, CallsignRule,
    ::testing::Values(
        // CW words and reports: no digit, digits only, nothing before the digit, no suffix.
        CallCase{"5NN", false}, CallCase{"2NN", false}, CallCase{"73", false},
        CallCase{"599", false}, CallCase{"TU", false}, CallCase{"R5", false},
        CallCase{"QRZ", false}, CallCase{"CQ", false}, CallCase{"TEST", false},
        CallCase{"DE", false}, CallCase{"1ST", false}, CallCase{"K1", false},
        CallCase{"599K", false},
        // Q-codes glued to a number, the report glued to a word, words run into a call.
        CallCase{"QRP5W", false}, CallCase{"QSL1A", false}, CallCase{"TU5NN", false},
        CallCase{"R5NN", false}, CallCase{"EE5NN", false}, CallCase{"DEK1ABC", false},
        CallCase{"CQW1AW", false}, CallCase{"TUG3XYZ", false},
        // Too short, too long, prefix or suffix too long.
        CallCase{"", false}, CallCase{"K1", false}, CallCase{"K1ABCDE", false},
        CallCase{"ABCD1XY", false}, CallCase{"DEDL1ABC", false}, CallCase{"VP2EX/DL/ON4ABC", false},
        // Wrong characters and broken slashes.
        CallCase{"dl1abc", false}, CallCase{"DL1?BC", false}, CallCase{"DL1 ABC", false},
        CallCase{"/DL1ABC", false}, CallCase{"DL1ABC/", false}, CallCase{"DL1ABC//P", false},
        CallCase{"DL1ABC/X", false}, CallCase{"DL1ABC/P/P", false}, CallCase{"1/DL1ABC", false},
        CallCase{"DL1ABC/K1ABC", false}));

struct LoginCase {
    const char* word;
    bool accepted;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << '"' << c.word << '"'; }

class LoginCall : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginCall, TakesACallWithAnOptionalStationNumber) {
    EXPECT_EQ(isLoginCall(GetParam().word), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Logins, LoginCall,
                         ::testing::Values(LoginCase{"DL1ABC", true}, LoginCase{"DL1ABC-2", true},
                                           LoginCase{"DL1ABC-12", true}, LoginCase{"K1ABC/P-1", true},
                                           LoginCase{"DL1ABC-", false}, LoginCase{"DL1ABC-123", false},
                                           LoginCase{"DL1ABC-X", false}, LoginCase{"TWINCW", false},
                                           LoginCase{"-2", false}, LoginCase{"GUEST", false}));

}  // namespace
}  // namespace twincw::skimmer
