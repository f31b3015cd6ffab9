#pragma once
// Placement of the receiver panel in the main window and of its controls inside the panel,
// in pixels.
#include "ui/place.h"

namespace twincw::ui::receiver_layout {

inline constexpr Place kPanel{1, 1, 586, 186};

inline constexpr Place kInputLevelBar{10, 5, 15, 170};
inline constexpr Place kScaleSlider{30, 22, 23, 138};
inline constexpr Place kStrip{60, 25, 256, 64};
inline constexpr Place kWaterfall{60, 90, 256, 64};
inline constexpr Place kRedFrequencyEdit{130, 5, 30, 15};
inline constexpr Place kBlueFrequencyEdit{230, 5, 30, 15};
inline constexpr Place kAlphabetBox{60, 160, 45, 17};
inline constexpr Place kSideButton{109, 158, 50, 17};
inline constexpr Place kSpeedSelector{175, 157, 55, 21};
inline constexpr Place kSpeedUnitLabel{231, 160, 41, 17};
inline constexpr Place kSpeedDisplay{270, 160, 40, 15};
// The automatic mode's switch, in the free room right of the blue frequency box.
inline constexpr Place kAutomaticBox{265, 4, 50, 17};

inline constexpr int kInputLevelMaximum = 32768;
inline constexpr int kScaleMinimum = 1;
inline constexpr int kScaleMaximum = 100;
inline constexpr int kScaleStart = 100;
inline constexpr int kScaleTickStep = 5;

}  // namespace twincw::ui::receiver_layout
