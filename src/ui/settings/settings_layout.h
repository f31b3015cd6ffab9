#pragma once
// Placement of a channel settings group in the receiver panel and of its controls inside the
// group box, in pixels.
#include "ui/place.h"

namespace twincw::ui::settings_layout {

inline constexpr Place kRedGroup{320, 0, 127, 180};
inline constexpr Place kBlueGroup{450, 0, 127, 180};

inline constexpr Place kThresholdSlider{5, 12, 20, 150};
inline constexpr Place kLevelBar{30, 19, 13, 137};
inline constexpr Place kPeriodsSlider{50, 20, 20, 157};
inline constexpr Place kPeriodsLabel{50, 11, 16, 15};
inline constexpr Place kSpeedLimitLabel{10, 160, 32, 17};
inline constexpr Place kToneSlider{100, 20, 20, 157};
inline constexpr Place kVolumeSlider{75, 20, 20, 157};
inline constexpr Place kSoundCaption{80, 10, 40, 15};

// Slider ranges: smallest position at the top end.
struct SliderRange {
    int minimum;
    int maximum;
    int start;
    int tickStep;
};
inline constexpr SliderRange kThresholdRange{100, 1500, 900, 50};
inline constexpr SliderRange kPeriodsRange{5, 100, 95, 5};
inline constexpr SliderRange kToneRange{400, 1200, 900, 50};
inline constexpr SliderRange kVolumeRange{0, 16000, 800, 500};

inline constexpr int kLevelMaximum = 1500;

}  // namespace twincw::ui::settings_layout
