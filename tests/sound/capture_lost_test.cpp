// An input that goes away while capturing: the sound server is killed (as when a USB card is
// pulled out) or stops answering. Each case runs its own daemon, since it ends it.
#include <algorithm>
#include <csignal>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "audio/portaudio_layer.h"
#include "sound_support.h"

namespace twincw::audio {
namespace {

using namespace std::chrono_literals;
using test::Counter;
using test::PulseSandbox;

struct LostCase {
    const char* name;
    int signal;
    const char* reason;  // part of the sentence the operator gets
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class CaptureLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(CaptureLost, IsReportedOnceAndStopAllReturns) {
    const auto& c = GetParam();
    PulseSandbox sandbox;
    TWINCW_REQUIRE_PULSE(sandbox);

    PortAudioLayer::Options options;
    options.silenceTimeout = 1000ms;
    options.outputDevice = "twincw_out";
    PortAudioLayer layer(options);
    ASSERT_TRUE(layer.init(1, kRate)) << layer.lastErrorText();
    std::promise<std::string> outputLost;
    auto outputLostText = outputLost.get_future();
    Counter outputLostCalls;
    layer.setOutputLostHandler([&](const std::string& text) {
        outputLostCalls.add();
        if (outputLostCalls.value() == 1) outputLost.set_value(text);
    });
    const Handle stream = layer.createStream(kRate, kChannels, [](Handle, std::uint8_t* b, std::size_t n) {
        std::fill(b, b + n, std::uint8_t{0});
        return n;
    });
    ASSERT_NE(stream, 0u) << layer.lastErrorText();
    ASSERT_TRUE(layer.play(stream, true)) << layer.lastErrorText();
    ASSERT_TRUE(layer.recordInit(0)) << layer.lastErrorText();
    int index = -1;
    for (int i = 0; layer.inputName(i); ++i) {
        if (*layer.inputName(i) == "twincw_in_monitor") index = i;
    }
    ASSERT_GE(index, 0);
    ASSERT_TRUE(layer.setInput(index, true));

    std::promise<std::string> lost;
    auto lostText = lost.get_future();
    Counter lostCalls;
    layer.setCaptureLostHandler([&](const std::string& text) {
        lostCalls.add();
        if (lostCalls.value() == 1) lost.set_value(text);
    });
    Counter blocks;
    ASSERT_NE(layer.recordStart(kRate, kChannels,
                                [&](Handle, const std::uint8_t*, std::size_t) {
                                    blocks.add();
                                    return true;
                                }),
              0u)
        << layer.lastErrorText();
    ASSERT_TRUE(blocks.waitFor(2, 15s));

    ASSERT_TRUE(sandbox.signal(c.signal));
    ASSERT_EQ(lostText.wait_for(20s), std::future_status::ready) << "the loss was never reported";
    const std::string text = lostText.get();
    EXPECT_NE(text.find("\"twincw_in_monitor\""), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_TRUE(layer.captureLost());
    EXPECT_FALSE(layer.capturing());
    EXPECT_EQ(layer.lastError(), Error::Lost);
    EXPECT_NE(layer.lastErrorText().find("was lost"), std::string::npos) << layer.lastErrorText();

    if (c.signal == SIGKILL) {
        // The monitor's output went with the server; that is told too.
        ASSERT_EQ(outputLostText.wait_for(20s), std::future_status::ready) << "the output's loss was never reported";
        EXPECT_NE(outputLostText.get().find("\"twincw_out\""), std::string::npos);
        EXPECT_TRUE(layer.outputLost());
    }
    if (c.signal == SIGSTOP) sandbox.signal(SIGCONT);
    layer.stopAll();  // a hang here is caught by the test's time limit
    const std::size_t after = blocks.value();
    layer.stopAll();
    EXPECT_EQ(lostCalls.value(), 1u);
    EXPECT_LE(outputLostCalls.value(), 1u);
    EXPECT_EQ(blocks.value(), after);

    if (c.signal == SIGKILL) {
        // Nothing left to capture from: starting again fails with a reason, and does not crash.
        EXPECT_EQ(layer.recordStart(kRate, kChannels, [](Handle, const std::uint8_t*, std::size_t) { return true; }),
                  0u);
        EXPECT_NE(layer.lastError(), Error::None);
        EXPECT_FALSE(layer.lastErrorText().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CaptureLost,
                         ::testing::Values(LostCase{"ServerKilled", SIGKILL, "stopped"},
                                           LostCase{"ServerHangs", SIGSTOP, "no sound"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace twincw::audio
