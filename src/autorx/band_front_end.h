#pragma once
// The automatic receiver's band front end: everything that looks at the whole band, once per
// input stream, whatever number of receivers listens to it.
//
// - A filter bank: every hop (3.125 ms) a window of 12.5 ms (Hann), transformed with twice its
//   length, gives each 40 Hz bin's complex baseband; the rows of bins of the last 4 s are kept,
//   so a signal found late can be decoded from before it was found.
// - An averaged spectrum: every 50 ms a 100 ms Hann window, transformed to 10 Hz bins, feeds a
//   power spectrum averaged over about 2 s (and the average of its square, for keying).
// - A noise floor: every 0.5 s, the median of the averaged spectrum within +-250 Hz.
// - A noise blanker and gain follower: every hop, each bin's power over its usual power (a slow
//   mean of 10 s, of values capped at three times the usual, so static hardly pumps it) and the
//   median of that over the bins free of signals tell how far the noise of this hop stands from
//   the usual. Broadband static (clicks, crashes) lifts every bin at once, where a CW signal
//   lifts one or two; the radio's AGC moves every bin at once too. A hop much quieter than
//   usual (the gain fell) has its bins scaled back up; a hop noisier than usual (static) keeps
//   its bins but carries a weight below 1, the inverse of its excess noise, which the tracks'
//   integrators use; the averaged spectrum takes each frame over its noise, so neither pumps
//   the floor. Where most of the band carries no noise (behind a CW filter, whose bins outside
//   hold only the leakage of the signals inside) nothing is done.
// - A signal finder (SignalFinder below, one per receiver): peaks of the averaged spectrum that
//   stand over the floor and show keying, seen at two revisions in a row.
//
// Consumers (FrontEndSink) are called for every hop with its row of bins, for every revision
// of the spectrum and floor, and when the front end starts afresh. The rate, the band and the
// input's shape are set at construction.
//
// Thread: one (the caller of process()); sinks are called in it. Allocation: only in the
// constructor. FFT plans use FFTW_ESTIMATE, so the results are bit-reproducible.
// Units: frames are input frames counted from construction or reset(); hops count hops.
#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace twincw::autorx {

// The shape of the filter bank for a sample rate and band; every length in frames or bins.
struct BandLayout {
    int sampleRate = 0;  // frames per second; a multiple of 320 (the window is 1/80 s in 4 hops)
    int channels = 2;  // values per input frame, interleaved; the first is the one received
    int hop = 0;  // frames per hop: 3.125 ms, the decision step of every track
    int shortWindow = 0;  // frames of the per-hop window: 12.5 ms
    int shortFft = 0;  // 2 * shortWindow: 40 Hz bins
    double binHz = 0.0;  // 40 Hz
    int firstBin = 0;  // the first bin kept (below the band's lower edge)
    int binCount = 0;  // bins kept per hop (to above the band's upper edge)
    int longFft = 0;  // frames of the spectrum's window: 100 ms, 10 Hz bins
    int longHop = 0;  // frames between spectra: 50 ms
    double longBinHz = 0.0;  // 10 Hz
    int longFirst = 0;  // the spectrum's first bin (the band's lower edge)
    int longCount = 0;  // bins of the spectrum up to the band's upper edge
    // Values per row of the filter bank: binCount bins, then the hop's weight (real part, 0..1:
    // the inverse of the hop's noise over the usual; 1 for a clean hop).
    int rowLength = 0;
};

// Throws std::invalid_argument for a rate that is not a multiple of 320 or a band outside
// 0..rate/2.
BandLayout makeBandLayout(int sampleRate, int channels, double lowHz, double highHz);

// What a track needs to know of the filter bank's window.
struct WindowFacts {
    BandLayout layout;
    double energy = 0.0;  // sum of w^2
    std::array<double, 4> overlap{};  // sum w[n] w[n + tau hop] / energy, tau = 0..3
    std::vector<float> w;  // the Hann window, layout.shortWindow long
    // |sum w[n] e^{j 2 pi delta n / fs}| for an offset delta in Hz from the bin centre.
    double gainAt(double deltaHz) const;
};

class FrontEndSink {
public:
    // One hop: `bins` holds layout().binCount bins from layout().firstBin on, then the hop's
    // weight (see BandLayout::rowLength); `hopIndex` counts hops since reset (its last frame is
    // (hopIndex + 1) * hop - 1).
    virtual void onHop(const std::complex<float>* bins, std::int64_t hopIndex) = 0;
    // The averaged spectrum and the floor were revised (every 0.5 s).
    virtual void onSpectrum() = 0;
    // The front end started afresh (reset()) after `framesBefore` frames: hop indices and frames
    // count from 0 again, and nothing of the rows and spectra before is left.
    virtual void onReset(std::int64_t framesBefore) { static_cast<void>(framesBefore); }

protected:
    ~FrontEndSink() = default;
};

struct FrontEndConfig {
    int sampleRate = 20480;  // frames per second
    int channels = 2;  // interleaved values per frame; the first is received
    double lowHz = 300.0;  // the band searched for signals
    double highHz = 2850.0;
    // The noise blanker and the gain follower (a radio's audio: static, the receiver's AGC).
    // Off for a channel cut from an SDR's I/Q, which has no audio AGC, and where a band packed
    // with stations keying at once leaves no bin free of signals to measure the noise on.
    bool followNoise = true;
};

class BandFrontEnd {
public:
    static constexpr std::size_t kMaxSinks = 4;
    static constexpr int kHistoryHops = 1280;  // 4 s of rows kept for a new signal
    static constexpr int kFramesPerRevision = 10;  // spectra between revisions: 0.5 s

    explicit BandFrontEnd(const FrontEndConfig& config = {});
    ~BandFrontEnd();
    BandFrontEnd(const BandFrontEnd&) = delete;
    BandFrontEnd& operator=(const BandFrontEnd&) = delete;

    // Up to kMaxSinks consumers, in the order they are called; bind during wiring only.
    void addSink(FrontEndSink& sink);
    // Interleaved 16-bit frames of layout().channels values; a partial last frame is ignored.
    void process(std::span<const std::int16_t> interleaved);
    // Back to the state after construction; tells every sink (onReset).
    void reset();

    const BandLayout& layout() const { return m_window.layout; }
    const WindowFacts& window() const { return m_window; }
    std::int64_t frames() const { return m_frames; }
    std::int64_t hops() const { return m_hops; }
    std::int64_t spectra() const { return m_longFrames; }  // averaged spectra so far
    // The row of bins of a hop of the last kHistoryHops.
    const std::complex<float>* row(std::int64_t hop) const {
        return m_history.data() +
               static_cast<std::size_t>(hop % kHistoryHops) * static_cast<std::size_t>(layout().rowLength);
    }

    // The averaged spectrum by bin k = 0..longCount-1 (power, arbitrary scale) and its floor.
    double average(int k) const { return m_average[static_cast<std::size_t>(k)]; }
    double floor(int k) const { return m_floor[static_cast<std::size_t>(k)]; }
    // The floor as the variance of one input sample in white noise of that density.
    double sampleVariance(int k) const { return m_floor[static_cast<std::size_t>(k)] / m_longEnergy; }
    // The noise beside a signal at bin k, as the variance of one input sample: a low percentile
    // of the spectrum 150..1000 Hz either side, clear of the signal's own keying sidebands
    // (they lift the local floor by 7 dB at 25 dB SNR in 2500 Hz) and mostly of its
    // neighbours'. What a signal's SNR and its decisions refer to.
    double noiseBeside(int k);
    // Variance of the frame power over its square mean: about 1 for noise, well above 0.1 for
    // keying, near 0 for a steady carrier.
    double keying(int k) const;
    // The spectrum's bin nearest `hz` (clamped to the band).
    int bin(double hz) const;
    // The peak near bin k, refined between bins on the logarithm of the power, in Hz.
    double peakHz(int k) const;

private:
    void sample(float v);
    // The last `length` samples, oldest first, times `window`.
    void windowed(float* out, const float* window, int length) const;
    void shortHop();
    void longFrame();
    void computeFloor();
    // The hop's noise over the usual (1 for a clean hop), from the row's raw bins.
    double hopNoise(const std::complex<float>* row);

    struct Fft;
    WindowFacts m_window;
    std::unique_ptr<Fft> m_fft;
    std::vector<float> m_longWindow;
    double m_longEnergy = 0.0;
    std::array<FrontEndSink*, kMaxSinks> m_sinks{};
    std::size_t m_sinkCount = 0;

    std::vector<float> m_input;  // the last longFft samples, a ring
    int m_writePos = 0;
    int m_hopPhase = 0, m_longPhase = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_hops = 0;
    std::int64_t m_longFrames = 0;
    std::vector<std::complex<float>> m_history;
    std::vector<double> m_average, m_squares, m_floor, m_scratch, m_besideScratch;
    // The blanker: each row bin's usual power (over the hops' noise), the bins' power over it,
    // the slow level of the hops (log), the last hops' noise (for the gain) and the last
    // spectrum window's hops' noise over the usual, with the window's weights.
    std::vector<double> m_usual;
    std::vector<float> m_ratios;
    std::vector<int> m_free;  // the bins free of signals, m_freeCount of them
    int m_freeCount = 0;
    int m_noisyHops = 0;  // hops in a row noisier than usual (kNoisier)
    bool m_broadband = false;  // most of the band carries noise: the blanker works
    bool m_followNoise = true;  // FrontEndConfig::followNoise
    std::array<double, 4> m_recentNoise{};
    std::vector<double> m_frameNoise, m_frameWeights;
};

// The signal finder of one receiver: the peaks of the front end's averaged spectrum that may be
// new signals. Each receiver keeps its own, since what it has taken differs.
class SignalFinder {
public:
    explicit SignalFinder(const BandLayout& layout)
        : m_candidate(static_cast<std::size_t>(layout.longCount)),
          m_next(m_candidate.size()),
          m_scratch(m_candidate.size()) {}
    // After a revision: bins that are a keyed peak over the floor now, counted per revision in a
    // row (a peak may move by two bins between revisions). `taken` (one flag per bin, or empty)
    // marks the bins of the signals already followed: in a band packed with signals their lobes
    // fill the floor's window and lift it to near their peaks, so a peak that does not stand over
    // the floor is measured again against the floor of the bins not taken.
    void revise(const BandFrontEnd& front, std::span<const char> taken = {});
    // The strongest candidate seen at two revisions or more for which `busy(hz)` is false, taken
    // off the list; -1 when there is none.
    template <class Busy>
    int next(const BandFrontEnd& front, Busy busy) {
        int best = -1;
        for (int k = 0; k < static_cast<int>(m_candidate.size()); ++k)
            if (m_candidate[static_cast<std::size_t>(k)] >= 2 && !busy(front.peakHz(k)) &&
                (best < 0 || front.average(k) > front.average(best)))
                best = k;
        if (best >= 0) m_candidate[static_cast<std::size_t>(best)] = 0;
        return best;
    }
    void reset() { std::fill(m_candidate.begin(), m_candidate.end(), 0); }
    // The median of the spectrum within the floor's +-250 Hz of bin k, leaving out the bins
    // taken; the front end's floor when none is taken there or too few bins are left.
    double floorUntaken(const BandFrontEnd& front, std::span<const char> taken, int k);

private:
    std::vector<int> m_candidate, m_next;
    std::vector<double> m_scratch;
};

}  // namespace twincw::autorx
