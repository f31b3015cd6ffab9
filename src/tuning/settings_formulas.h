#pragma once
// The arithmetic behind the channel settings groups and the main window's layout: slider
// values, the speed limit, the level bar position and the window-size rule.
// All arithmetic is in double; a result passed on as an integer is rounded to the nearest
// integer, ties to even. Nothing is truncated.
// Thread: any (pure); SliderValueElement belongs to its owner's thread. Allocation: none.
#include <cstdint>

namespace twincw::tuning {

// A slider sends (constant − position).
inline constexpr std::int32_t kThresholdSliderConstant = 1600;  // positions 100..1500
inline constexpr std::int32_t kPeriodsSliderConstant = 105;  // positions 5..100
inline constexpr std::int32_t kToneSliderConstant = 1600;  // positions 400..1200
inline constexpr std::int32_t kVolumeSliderConstant = 16000;  // positions 0..16000

// What a slider's value element reads before its slider is first moved.
inline constexpr double kThresholdStartValue = 10.0;
inline constexpr double kPeriodsStartValue = 10.0;
inline constexpr double kToneStartValue = 0.0;
inline constexpr double kVolumeStartValue = 0.0;

inline constexpr double kSpeedFactor = 6.0;  // 60 s / 10 dot lengths per character
inline constexpr std::int32_t kMemoWidthMargin = 13;
inline constexpr std::int32_t kMemoHeightMargin = 275;
inline constexpr double kPixelsPerCharacter = 7.0;

// C − p.
std::int32_t sliderValue(std::int32_t sliderConstant, std::int32_t position);

// Holds one slider's last value as a double, read rounded.
class SliderValueElement {
public:
    SliderValueElement(std::int32_t sliderConstant, double startValue)
        : m_constant(sliderConstant), m_result(startValue) {}
    // Stores C − p; returns it as sent on.
    std::int32_t update(std::int32_t position);
    std::int32_t value() const;

private:
    std::int32_t m_constant;
    double m_result;
};

// (6.0 · f) / K rounded: the speed, in characters per minute, whose dot lasts K periods of f Hz.
// K comes from the periods slider (5..100); K = 0 saturates at the int32 range, never a fault.
std::int32_t speedLimit(std::int32_t frequencyHz, std::int32_t periods);

// A channel level as the position of its level bar: the level rounded.
std::int32_t levelPosition(double level);

struct WindowSizes {
    std::int32_t memoWidth;  // W − 13, at least 0
    std::int32_t memoHeight;  // H − 275, at least 0
    std::int32_t lineCap;  // memo width / 7 rounded, at least 1
};

// From the main window's outer width and height in pixels. A window too small for the memo
// gives a memo of size 0, never a negative size, and a line cap of 1, never 0 or less.
WindowSizes windowSizeRule(std::int32_t outerWidth, std::int32_t outerHeight);

}  // namespace twincw::tuning
