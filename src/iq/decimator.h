#pragma once
// Reduces the rate of a stream of complex samples by a whole factor: a low-pass FIR filter
// computed only at the samples kept (polyphase form), so that what lies outside the band kept
// does not fold into it.
//
// Thread: one. Allocation: only in the constructor. The sums run in a fixed order, so the
// output is bit-reproducible and does not depend on how the input is split.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "iq/iq_source.h"

namespace twincw::iq {

class Decimator {
public:
    // Keeps every `factor`-th sample of the input at `rate`, flat to +-passHz and attenuated by
    // 80 dB or more where the kept rate folds onto +-passHz. Throws std::invalid_argument when
    // the band does not fit the rate kept.
    Decimator(double rate, int factor, double passHz);

    int factor() const { return m_factor; }
    std::size_t taps() const { return m_tapCount; }
    // The output's delay in input samples (the filter's centre).
    double delay() const { return static_cast<double>(m_tapCount - 1) / 2; }
    // At most in.size() / factor + 1 samples written to `out`; returns how many.
    std::size_t process(std::span<const Sample> in, Sample* out);

private:
    static constexpr std::size_t kPiece = 4096;
    int m_factor;
    std::size_t m_tapCount = 0;
    std::vector<float> m_taps;  // each tap twice (for I and Q), padded to a multiple of 8 values
    std::vector<Sample> m_buffer;  // the last taps - 1 samples, then the piece in hand
    int m_phase = 0;  // input samples since the last one kept, mod factor
};

}  // namespace twincw::iq
