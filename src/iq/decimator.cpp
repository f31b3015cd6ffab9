#include "iq/decimator.h"

#include <algorithm>
#include <stdexcept>

#include "iq/fir_design.h"

namespace twincw::iq {

Decimator::Decimator(double rate, int factor, double passHz) : m_factor(factor) {
    if (factor < 1) throw std::invalid_argument("decimator: the factor must be 1 or more");
    const double kept = rate / factor;
    if (passHz <= 0 || passHz >= kept / 2)
        throw std::invalid_argument("decimator: the band does not fit the rate kept");
    // Whatever lies beyond kept - passHz folds onto the band kept. Designed for 85 dB, since the
    // window's formula promises a little more than it gives.
    const std::vector<double> taps = lowPassTaps(rate, passHz, std::min(kept - passHz, rate / 2), 85);
    m_tapCount = taps.size();
    const std::size_t values = (2 * m_tapCount + 7) / 8 * 8;
    m_taps.assign(values, 0.0F);
    // Reversed, so that the sum runs over the buffer forwards.
    for (std::size_t i = 0; i < m_tapCount; ++i)
        m_taps[2 * i] = m_taps[2 * i + 1] = static_cast<float>(taps[m_tapCount - 1 - i]);
    // One sample more than the taps, so that the padded tail of the sum reads inside the buffer.
    m_buffer.assign(m_tapCount - 1 + kPiece + values / 2, Sample{});
}

std::size_t Decimator::process(std::span<const Sample> in, Sample* out) {
    std::size_t written = 0;
    const std::size_t history = m_tapCount - 1;
    const std::size_t values = m_taps.size();
    while (!in.empty()) {
        const std::size_t n = std::min(in.size(), kPiece);
        std::copy_n(in.begin(), n, m_buffer.begin() + static_cast<std::ptrdiff_t>(history));
        // The sample at buffer index history + i is kept when it completes a group of `factor`.
        std::size_t i = static_cast<std::size_t>((m_factor - 1 - m_phase) % m_factor);
        for (; i < n; i += static_cast<std::size_t>(m_factor)) {
            const float* x = reinterpret_cast<const float*>(m_buffer.data() + i);
            float acc[8] = {};
            for (std::size_t k = 0; k < values; k += 8)
                for (std::size_t j = 0; j < 8; ++j) acc[j] += m_taps[k + j] * x[k + j];
            out[written++] = Sample((acc[0] + acc[2]) + (acc[4] + acc[6]), (acc[1] + acc[3]) + (acc[5] + acc[7]));
        }
        m_phase = static_cast<int>((static_cast<std::size_t>(m_phase) + n) % static_cast<std::size_t>(m_factor));
        std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(n),
                  m_buffer.begin() + static_cast<std::ptrdiff_t>(n + history), m_buffer.begin());
        in = in.subspan(n);
    }
    return written;
}

}  // namespace twincw::iq
