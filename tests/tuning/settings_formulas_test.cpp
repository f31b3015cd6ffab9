#include "tuning/settings_formulas.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tuning/frequency_conversion.h"

namespace twincw::tuning {
namespace {

struct SliderCase {
    std::int32_t constant;
    std::int32_t position;
    std::int32_t value;
};

void PrintTo(const SliderCase& c, std::ostream* os) { *os << "C " << c.constant << " position " << c.position; }

class SliderValues : public ::testing::TestWithParam<SliderCase> {};

TEST_P(SliderValues, SendConstantMinusPosition) {
    const auto& c = GetParam();
    EXPECT_EQ(sliderValue(c.constant, c.position), c.value);
    SliderValueElement element(c.constant, 0.0);
    EXPECT_EQ(element.update(c.position), c.value);
    EXPECT_EQ(element.value(), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Sliders, SliderValues,
    ::testing::Values(SliderCase{kThresholdSliderConstant, 900, 700}, SliderCase{kThresholdSliderConstant, 100, 1500},
                      SliderCase{kThresholdSliderConstant, 1500, 100}, SliderCase{kPeriodsSliderConstant, 95, 10},
                      SliderCase{kPeriodsSliderConstant, 55, 50}, SliderCase{kPeriodsSliderConstant, 5, 100},
                      SliderCase{kPeriodsSliderConstant, 100, 5}, SliderCase{kToneSliderConstant, 400, 1200},
                      SliderCase{kToneSliderConstant, 1200, 400}, SliderCase{kVolumeSliderConstant, 800, 15200},
                      SliderCase{kVolumeSliderConstant, 16000, 0}, SliderCase{kVolumeSliderConstant, 0, 16000}));

TEST(SliderValueElement, ReadsItsStartValueUntilTheSliderMoves) {
    SliderValueElement periods(kPeriodsSliderConstant, kPeriodsStartValue);
    EXPECT_EQ(periods.value(), 10);
    periods.update(55);
    EXPECT_EQ(periods.value(), 50);
}

struct SpeedLimitCase {
    std::int32_t hz;
    std::int32_t periods;
    std::int32_t limit;
};

void PrintTo(const SpeedLimitCase& c, std::ostream* os) { *os << c.hz << " Hz, K " << c.periods; }

class SpeedLimit : public ::testing::TestWithParam<SpeedLimitCase> {};

TEST_P(SpeedLimit, IsSixTimesFrequencyOverPeriodsRoundedHalfEven) {
    EXPECT_EQ(speedLimit(GetParam().hz, GetParam().periods), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeedLimit,
                         ::testing::Values(SpeedLimitCase{1710, 10, 1026}, SpeedLimitCase{1910, 10, 1146},
                                           SpeedLimitCase{1707, 10, 1024}, SpeedLimitCase{1710, 50, 205},
                                           SpeedLimitCase{300, 100, 18}, SpeedLimitCase{2850, 5, 3420},
                                           SpeedLimitCase{310, 8, 232},  // 232.5
                                           SpeedLimitCase{330, 8, 248},  // 247.5
                                           SpeedLimitCase{1710, 0, 2147483647}));

TEST(SpeedLimit, StartValuesGive1024) {
    const FrequencyConversion conversion;
    const SliderValueElement periods(kPeriodsSliderConstant, kPeriodsStartValue);
    EXPECT_EQ(speedLimit(conversion.frequency(), periods.value()), 1024);
}

TEST(LevelPosition, RoundsHalfToEven) {
    EXPECT_EQ(levelPosition(700.0), 700);
    EXPECT_EQ(levelPosition(700.5), 700);
    EXPECT_EQ(levelPosition(701.5), 702);
    EXPECT_EQ(levelPosition(-0.4), 0);
}

struct WindowCase {
    std::int32_t width;
    std::int32_t height;
    WindowSizes sizes;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class WindowSizeRule : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowSizeRule, GivesMemoSizeAndLineCap) {
    const auto& c = GetParam();
    const WindowSizes s = windowSizeRule(c.width, c.height);
    EXPECT_EQ(s.memoWidth, c.sizes.memoWidth);
    EXPECT_EQ(s.memoHeight, c.sizes.memoHeight);
    EXPECT_EQ(s.lineCap, c.sizes.lineCap);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowSizeRule,
                         ::testing::Values(WindowCase{655, 405, {642, 130, 92}},  // the design size
                                           WindowCase{800, 600, {787, 325, 112}},
                                           WindowCase{1024, 768, {1011, 493, 144}}, WindowCase{30, 276, {17, 1, 2}},
                                           // Too small for the memo: never a negative size, never a cap below 1.
                                           WindowCase{16, 275, {3, 0, 1}}, WindowCase{13, 274, {0, 0, 1}},
                                           WindowCase{0, 0, {0, 0, 1}},
                                           WindowCase{-2147483647 - 1, -2147483647 - 1, {0, 0, 1}}));

}  // namespace
}  // namespace twincw::tuning
