#pragma once
// The built-in demonstration's transmission: two stations below the noise, one on the red
// channel's start frequency and one on the blue one's, each telling what the program does. The
// window's demo input repeats it with fresh noise; twincw-decode --demo decodes it once.
#include <cstdint>

#include "signal/cw_synth.h"

namespace twincw::signal {

struct DemoStation {
    double frequencyHz;
    double charactersPerMinute;
};
// Red at 1710 Hz, 50 characters a minute; blue at 1910 Hz, 60.
inline constexpr DemoStation kDemoRed{1710.0, 50.0};
inline constexpr DemoStation kDemoBlue{1910.0, 60.0};
// Each station's tone power over the noise of the whole audio band (0..10240 Hz), in dB: 1 dB
// below it (+5 dB in 2500 Hz). The window's start settings copy it with a few wrong letters, the
// periods sliders at their top end copy it clean, and the automatic mode copies it clean with no
// settings at all.
inline constexpr double kDemoSnrFullBandDb = -1.0;

// The transmission with noise seed `seed`, after `leadSeconds` of noise alone.
SynthConfig demoTransmission(std::uint64_t seed, double leadSeconds = 0.5);

}  // namespace twincw::signal
