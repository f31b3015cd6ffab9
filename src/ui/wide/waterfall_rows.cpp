#include "ui/wide/waterfall_rows.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>

namespace twincw::ui {

namespace {

// FFTW's planner is not thread-safe.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

int WaterfallRows::binsFor(double rate) {
    const auto wanted = static_cast<unsigned>(std::max(1.0, rate / 12.0));
    return static_cast<int>(std::clamp(std::bit_ceil(wanted), 1024u, 16384u));
}

WaterfallRows::WaterfallRows(double rate, double rowSeconds)
    : m_rate(rate),
      m_bins(binsFor(rate)),
      m_rowSamples(std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rate * rowSeconds)))),
      m_window(static_cast<std::size_t>(m_bins)),
      m_history(static_cast<std::size_t>(m_bins)),
      m_power(static_cast<std::size_t>(m_bins)),
      m_row(static_cast<std::size_t>(m_bins)),
      m_sorted(static_cast<std::size_t>(m_bins)) {
    for (int i = 0; i < m_bins; ++i)
        m_window[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / m_bins));
    const std::lock_guard lock(plannerMutex());
    m_in = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<std::size_t>(m_bins)));
    m_out = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<std::size_t>(m_bins)));
    m_plan = fftwf_plan_dft_1d(m_bins, reinterpret_cast<fftwf_complex*>(m_in), reinterpret_cast<fftwf_complex*>(m_out),
                               FFTW_FORWARD, FFTW_ESTIMATE);
}

WaterfallRows::~WaterfallRows() {
    const std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
    fftwf_free(m_in);
    fftwf_free(m_out);
}

void WaterfallRows::feed(std::span<const iq::Sample> samples) {
    const auto bins = static_cast<std::size_t>(m_bins);
    for (const iq::Sample& s : samples) {
        // m_history is a ring: the next write position is m_filled % bins.
        m_history[m_filled % bins] = s;
        ++m_filled;
        if (++m_sinceHop >= bins / 2 && m_filled >= bins) {
            m_sinceHop = 0;
            transform();
        }
        if (++m_inRow >= m_rowSamples) {
            m_inRow = 0;
            finishRow();
        }
    }
}

void WaterfallRows::transform() {
    const auto bins = static_cast<std::size_t>(m_bins);
    const std::size_t oldest = m_filled % bins;
    for (std::size_t i = 0; i < bins; ++i) m_in[i] = m_history[(oldest + i) % bins] * m_window[i];
    fftwf_execute(static_cast<fftwf_plan>(m_plan));
    for (std::size_t k = 0; k < bins; ++k) m_power[k] += static_cast<double>(std::norm(m_out[k]));
    ++m_transforms;
}

void WaterfallRows::finishRow() {
    if (m_transforms == 0) return;  // the row keeps its time; the first transform is still to come
    const auto bins = static_cast<std::size_t>(m_bins);
    const std::size_t half = bins / 2;
    for (std::size_t i = 0; i < bins; ++i) {
        // Negative frequencies (the upper half of the transform) come first.
        const double p = m_power[(i + half) % bins] / m_transforms;
        m_row[i] = static_cast<float>(10 * std::log10(p + 1e-20));
    }
    std::copy(m_row.begin(), m_row.end(), m_sorted.begin());
    const auto at = m_sorted.begin() + static_cast<std::ptrdiff_t>(bins / 5);
    std::nth_element(m_sorted.begin(), at, m_sorted.end());
    const float floor = *at;
    for (float& v : m_row) v -= floor;
    std::fill(m_power.begin(), m_power.end(), 0.0);
    m_transforms = 0;
    if (onRow) onRow(m_row);
}

}  // namespace twincw::ui
