// The monitor generator: the detector's key rings replayed as tones on one stereo side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "detector_fixture.h"

namespace twincw::test {
namespace {

class MonitorTest : public DetectorFixture {
protected:
    // Pulls `frames` stereo frames through the fill callback.
    Frames pull(std::size_t frames) {
        std::vector<std::uint8_t> bytes(frames * 4);
        EXPECT_EQ(monitor->fill(bytes.data(), bytes.size()), bytes.size());
        Frames out(frames * 2);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        return out;
    }
    // Red keyed down for most of the block; blue kept up by an unreachable threshold.
    void keyRedDown() {
        detector->doBlueThreshold(1500);
        feed(tone(20480.0 / 12.0, 9000, 4096), 4096);
        ASSERT_EQ(detector->red().key, 1);
        ASSERT_EQ(detector->blue().key, 0);
    }
};

TEST_F(MonitorTest, InitialisationGivesTheStartSettings) {
    EXPECT_EQ(monitor->toneCounter(), -20000);
    EXPECT_DOUBLE_EQ(monitor->redToneStep(), 900.0 * std::numbers::pi / 20480.0);
    EXPECT_DOUBLE_EQ(monitor->blueToneStep(), 700.0 * std::numbers::pi / 20480.0);
    EXPECT_EQ(monitor->redVolume(), 16000);
    EXPECT_EQ(monitor->blueVolume(), 16000);
}

TEST_F(MonitorTest, BothKeysUpGiveSilence) {
    feed(silence(4096));
    for (std::int16_t v : pull(4096)) ASSERT_EQ(v, 0);
}

TEST_F(MonitorTest, RedKeyPlaysOnTheLeftOnly) {
    keyRedDown();
    std::vector<std::uint8_t> keys(4097);
    for (int p = 1; p <= 4096; ++p) keys[static_cast<std::size_t>(p)] = detector->redKeyAt(p);
    const Frames out = pull(4096);
    for (std::size_t f = 0; f < 4096; ++f) {
        const std::int32_t counter = -19999 + 2 * static_cast<std::int32_t>(f);  // odd: the left value
        const double expected = std::trunc(std::sin(counter * (900.0 * std::numbers::pi / 20480.0)) *
                                           static_cast<double>(keys[f + 1] * 16000));
        ASSERT_EQ(out[2 * f], static_cast<std::int16_t>(expected)) << "frame " << f;
        ASSERT_EQ(out[2 * f + 1], 0) << "frame " << f;
    }
    EXPECT_EQ(monitor->toneReadPosition(), 4096);
}

TEST_F(MonitorTest, EachRingEntrySoundsOnce) {
    keyRedDown();
    pull(4096);
    for (int p = 1; p <= 4096; ++p) ASSERT_EQ(detector->redKeyAt(p), 0);
    // One lap later, unwritten positions are silent.
    pull(30000 - 4096);
    for (std::int16_t v : pull(4096)) ASSERT_EQ(v, 0);
}

TEST_F(MonitorTest, SideButtonMovesTheToneAndTwoPressesBringItBack) {
    keyRedDown();
    monitor->doSwapSide(1);
    Frames out = pull(1000);
    bool rightHasTone = false;
    for (std::size_t f = 0; f < 1000; ++f) {
        EXPECT_EQ(out[2 * f], 0);
        rightHasTone |= out[2 * f + 1] != 0;
    }
    EXPECT_TRUE(rightHasTone);
    monitor->doSwapSide(0);
    out = pull(1000);
    bool leftHasTone = false;
    for (std::size_t f = 0; f < 1000; ++f) {
        EXPECT_EQ(out[2 * f + 1], 0);
        leftHasTone |= out[2 * f] != 0;
    }
    EXPECT_TRUE(leftHasTone);
}

TEST_F(MonitorTest, LoudSumIsClampedNotWrapped) {
    // Both channels keyed, both tones loud and at the same pitch: the sum passes the 16-bit range.
    Frames both(8192 * 2);
    const Frames a = tone(20480.0 / 12.0, 12000, 8192), b = tone(20480.0 * 10 / 107, 12000, 8192);
    for (std::size_t i = 0; i < both.size(); i += 2) both[i] = clip16(a[i] + b[i]);
    feed(both, 8192);
    ASSERT_EQ(detector->red().key, 1);
    ASSERT_EQ(detector->blue().key, 1);
    monitor->doRedVolume(30000);
    monitor->doBlueVolume(30000);
    monitor->doBlueTone(900);
    std::vector<std::int32_t> red(8193), blue(8193);
    for (int p = 1; p <= 8192; ++p) {
        red[static_cast<std::size_t>(p)] = detector->redKeyAt(p);
        blue[static_cast<std::size_t>(p)] = detector->blueKeyAt(p);
    }
    const Frames out = pull(8192);
    const double step = 900.0 * std::numbers::pi / 20480.0;
    int top = 0, bottom = 0;
    for (std::size_t f = 0; f < 8192; ++f) {
        const double c = -19999 + 2 * static_cast<double>(f);
        const double sum = std::sin(c * step) * (red[f + 1] * 30000) + std::sin(c * step) * (blue[f + 1] * 30000);
        const double expected = std::trunc(std::clamp(sum, -32768.0, 32767.0));
        ASSERT_EQ(out[2 * f], static_cast<std::int16_t>(expected)) << "frame " << f;
        top += out[2 * f] == 32767;
        bottom += out[2 * f] == -32768;
    }
    EXPECT_GT(top, 100);
    EXPECT_GT(bottom, 100);
}

TEST_F(MonitorTest, ToneAndVolumeSettingsApplyFromTheNextValue) {
    keyRedDown();
    monitor->doRedTone(1200);
    monitor->doRedVolume(8000);
    EXPECT_DOUBLE_EQ(monitor->redToneStep(), 1200.0 * std::numbers::pi / 20480.0);
    EXPECT_EQ(monitor->redVolume(), 8000);
    for (std::int16_t v : pull(4096)) ASSERT_LE(std::abs(v), 8000);
}

TEST_F(MonitorTest, ToneSettingBeforeInitialisationIsDropped) {
    initialise = false;
    SetUp();
    monitor->doRedTone(1000);  // no output rate yet: no division by zero, no infinite step
    EXPECT_EQ(monitor->redToneStep(), 0.0);
    monitor->init(20480);
    EXPECT_DOUBLE_EQ(monitor->redToneStep(), 900.0 * std::numbers::pi / 20480.0);
}

}  // namespace
}  // namespace twincw::test
