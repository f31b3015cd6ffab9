#pragma once
// Low-pass FIR filters for the I/Q path: Kaiser-windowed sinc, linear phase.
// Thread: any. Allocation: the returned taps.
#include <vector>

namespace twincw::iq {

// Taps of a low-pass filter at `rate` passing up to `passHz` and attenuating from `stopHz` on by
// at least `attenuationDb`; an odd count, summing to 1 (unity gain at 0 Hz).
std::vector<double> lowPassTaps(double rate, double passHz, double stopHz, double attenuationDb);

}  // namespace twincw::iq
