// Which input --input means: a number of the list, an exact name, or the one name holding the
// text regardless of case; anything else refused with a one-line reason.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "decode_cli.h"

namespace twincw::cli {
namespace {

const std::vector<std::string> kNames = {
    "default", "twincw_in", "twincw_in_monitor", "twincw_out_monitor", "2", "USB Audio CODEC: - (hw:1,0)"};

struct Choice {
    const char* name;
    const char* wanted;
    int index;  // -1: refused
    const char* reason;  // part of the refusal
};
void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }

class InputChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(InputChoice, FindsTheOneInputOrSaysWhyNot) {
    const auto& c = GetParam();
    if (c.index >= 0) {
        EXPECT_EQ(chooseInput(kNames, c.wanted), c.index);
        return;
    }
    try {
        chooseInput(kNames, c.wanted);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputChoice,
    ::testing::Values(Choice{"first_number", "1", 0, ""}, Choice{"last_number", "6", 5, ""},
                      Choice{"leading_zero", "03", 2, ""},
                      // An exact name wins over a number and over the names that hold it.
                      Choice{"name_that_is_a_number", "2", 4, ""}, Choice{"exact_inside_others", "twincw_in", 1, ""},
                      Choice{"unique_part", "in_mon", 2, ""}, Choice{"part_any_case", "usb audio", 5, ""},
                      Choice{"beyond_the_list", "7", -1, "there is no input 7; the sound system lists 6"},
                      Choice{"huge_number", "99999999999999999999999", -1, "no input 99999999999999999999999"},
                      Choice{"unknown", "hdmi", -1, "no input is called 'hdmi'"},
                      Choice{"ambiguous", "MONITOR", -1,
                             "could be any of 3 'twincw_in_monitor', 4 'twincw_out_monitor'"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace twincw::cli
