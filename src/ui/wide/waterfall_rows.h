#pragma once
// The spectrum of a whole I/Q span, row by row, for the wide band view's waterfall: Hann-windowed
// FFTs (FFTW) at half overlap, their powers averaged over each row's time, in dB over the row's
// noise floor (its 20th percentile). Bin 0 is the lowest frequency (centre - rate/2), the
// middle bin the centre.
//
// No Qt. Thread: one at a time. Allocation: at construction; none per sample or row.
#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "iq/iq_source.h"

namespace twincw::ui {

class WaterfallRows {
public:
    // `rowSeconds` of samples per row; the FFT's size follows from the rate (binsFor).
    WaterfallRows(double rate, double rowSeconds);
    ~WaterfallRows();
    WaterfallRows(const WaterfallRows&) = delete;
    WaterfallRows& operator=(const WaterfallRows&) = delete;

    // Bins for a rate: a power of two giving bins of about 12 Hz, 1024..16384.
    static int binsFor(double rate);

    // Called with each finished row (bins() values, dB over the row's floor).
    std::function<void(std::span<const float> row)> onRow;

    void feed(std::span<const iq::Sample> samples);

    int bins() const { return m_bins; }
    double rate() const { return m_rate; }
    double binHz() const { return m_rate / m_bins; }
    std::size_t rowSamples() const { return m_rowSamples; }

private:
    void transform();
    void finishRow();

    double m_rate;
    int m_bins;
    std::size_t m_rowSamples;
    std::vector<float> m_window;
    std::vector<iq::Sample> m_history;  // the last m_bins samples, oldest first
    std::size_t m_filled = 0;  // samples in m_history
    std::size_t m_sinceHop = 0;
    std::size_t m_inRow = 0;
    void* m_plan = nullptr;  // fftwf_plan
    std::complex<float>* m_in = nullptr;
    std::complex<float>* m_out = nullptr;
    std::vector<double> m_power;  // summed over the row's transforms
    int m_transforms = 0;
    std::vector<float> m_row, m_sorted;
};

}  // namespace twincw::ui
