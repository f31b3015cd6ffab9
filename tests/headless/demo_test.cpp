// The demo's verdict, on which twincw-decode --demo's exit status rests: the manual chain must
// hold each station on its own channel, the automatic mode may hold them swapped, and any
// letter wrong, missing or extra on either channel fails; spaces are the decoder's own.
#include <gtest/gtest.h>

#include <string>

#include "headless/demo.h"

namespace twincw::headless {
namespace {

struct Case {
    const char* name;
    std::string red, blue;
    DemoVerdict byHand, automatic;
};

TEST(DemoVerdictTest, JudgesBothReceiversCopies) {
    const Demo demo = makeDemo();
    const std::string r = demo.redText, b = demo.blueText;
    std::string oneWrong = b;
    oneWrong.replace(oneWrong.find("СИНИЙ"), std::string("С").size(), "Х");
    std::string squeezed;
    for (const char c : r)
        if (c != ' ') squeezed += c;
    const Case cases[] = {
        {"right", r, b, DemoVerdict::Right, DemoVerdict::Right},
        {"other word gaps", squeezed, "  " + b + " ", DemoVerdict::Right, DemoVerdict::Right},
        {"swapped", b, r, DemoVerdict::Wrong, DemoVerdict::RightSwapped},
        {"one letter wrong", r, oneWrong, DemoVerdict::Wrong, DemoVerdict::Wrong},
        {"one letter wrong, swapped", oneWrong, r, DemoVerdict::Wrong, DemoVerdict::Wrong},
        {"a letter more", r + "Е", b, DemoVerdict::Wrong, DemoVerdict::Wrong},
        {"nothing on blue", r, "", DemoVerdict::Wrong, DemoVerdict::Wrong},
        {"both on red", r + " " + b, "", DemoVerdict::Wrong, DemoVerdict::Wrong},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge(demo, {c.red, c.blue}, false), c.byHand) << c.name;
        EXPECT_EQ(judge(demo, {c.red, c.blue}, true), c.automatic) << c.name;
    }
}

}  // namespace
}  // namespace twincw::headless
