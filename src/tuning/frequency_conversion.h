#pragma once
// Turns a typed frequency or a pick on the spectrum strip into a channel's frequency index
// (frequency 300 + 10·n Hz, n = 0..255) and the frequency of that index. One instance per
// channel.
//
// Every conversion fires onDisplay(f), onFrequency(f), onIndex(n), in this order, each after the
// previous one has returned; frequency() already reads f during all three.
// Thread: the window thread (operator actions). Allocation: none after wiring.
// Units: Hz; index n.
#include <cstdint>

#include "core/event.h"

namespace twincw::tuning {

inline constexpr std::int32_t kLowestFrequencyHz = 300;
inline constexpr std::int32_t kHighestFrequencyHz = 2850;  // 300 + 10·255, the last column
inline constexpr double kBaseFrequencyHz = 300.0;  // frequency of index 0
inline constexpr double kFrequencyStepHz = 10.0;
// The last frequency before any conversion; with 10 periods it gives the speed limit 1024.
inline constexpr double kStartFrequencyHz = 1707.0;

class FrequencyConversion {
public:
    // A typed frequency: limited to 300..2850 Hz, then tuned to the nearest index (an exact
    // half-way frequency goes to the even index: 315 and 325 Hz both give index 2).
    void doTyped(std::int32_t hz);
    // A pick on the spectrum strip: pulls pickX, the column 0..255 under the pointer, which is
    // the index itself. The column is taken as it comes: call this only for a pick over the strip.
    void doPick();

    // The last resulting frequency, rounded (ties to even); 1707 before any conversion.
    std::int32_t frequency() const;

    Event<std::int32_t> onDisplay;  // Hz, for the channel's frequency box
    Event<std::int32_t> onFrequency;  // Hz, for the channel settings group's speed limit
    Event<std::int32_t> onIndex;  // n, for the tone detector
    Pull<std::int32_t> pickX;

    // (x − 300) / 10 and x · 10 + 300, in double.
    static double indexFormula(double x) { return (x - kBaseFrequencyHz) / kFrequencyStepHz; }
    static double frequencyFormula(double x) { return x * kFrequencyStepHz + kBaseFrequencyHz; }

private:
    void convert(std::int32_t index);

    double m_lastFrequency = kStartFrequencyHz;
};

// The red and the blue conversion's other names.
using TClassMultiElement_F71AD0 = FrequencyConversion;
using TClassMultiElement_F7BCA8 = FrequencyConversion;

}  // namespace twincw::tuning
