#pragma once
// A stream of complex (I/Q) samples as a software-defined receiver delivers them: a recording
// or pipe read as I/Q, or an SDR device. Samples are full scale at |I|, |Q| <= 1; the spectrum
// is the receiver's, centred on its tuned frequency.
//
// Thread: whoever reads it.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/frame_source.h"

namespace twincw::iq {

using Sample = std::complex<float>;

class IqSource {
public:
    virtual ~IqSource() = default;

    // Complex samples per second.
    virtual double rate() const = 0;
    // Fills `out` with the next samples and returns how many: fewer only at the end of the
    // input, then 0. Blocks until samples are there. Throws audio::InputError (one line naming
    // the input) when reading fails or the input goes away.
    virtual std::size_t read(std::span<Sample> out) = 0;
    // Samples lost before they reached the reader (overflows of a live device), counted since
    // the start.
    virtual std::uint64_t dropped() const { return 0; }
};

}  // namespace twincw::iq
