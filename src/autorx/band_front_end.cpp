#include "autorx/band_front_end.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace twincw::autorx {

namespace {

constexpr int kWindowsPerSecond = 80;  // the per-hop window: 12.5 ms
constexpr int kHopsPerWindow = 4;  // hops overlap: 3.125 ms apart
constexpr int kSpectraPerSecond = 10;  // the spectrum's window: 100 ms, 10 Hz bins
constexpr double kAverage = 1.0 / 40.0;  // weight of a new spectrum: 2 s time constant at 50 ms
constexpr int kFloorHalfWidth = 25;  // bins: the noise floor is the median over +-250 Hz
constexpr int kFloorStep = 4;  // bins: the median is computed for every fourth and held
constexpr double kTinyPower = 1e-30;  // the floor's and the peak fit's lower bound
// The noise beside a signal: bins 15..100 (150..1000 Hz) either side; their 10th percentile,
// which for the 2 s average of noise power (spread about 11 %) lies at 0.86 of its mean.
constexpr int kBesideNear = 15;
constexpr int kBesideFar = 100;
constexpr double kBesideQuantile = 0.1;
constexpr double kBesideQuantileOfMean = 0.86;
// The blanker:
constexpr double kMedianOfMean = 0.6931471805599453;  // ln 2: the median of noise power over its mean
constexpr double kLowestNoise = 1e-6, kHighestNoise = 1e6;  // the hop's noise over the usual, clamped
constexpr int kUsualHops = 3200;  // hops: the bins' usual power is averaged over 10 s ...
constexpr double kUsualFollow = 1.0 / kUsualHops;
constexpr double kUsualCap = 3.0;  // ... of values capped at 3 times the usual
constexpr double kCappedMean = 0.9405;  // the capped mean of noise power over its mean: x = 1 - exp(-3 x)
constexpr int kFirstHops = 64;  // hops (0.2 s) before the blanker starts
// The noise is measured on bins whose usual power is at most twice the band's lower quartile,
// revised every 16 hops (50 ms), and only when at least 16 bins are that free.
constexpr double kFreeRatio = 2.0;
constexpr int kFreeEveryHops = 16;
constexpr int kLeastFree = 16;
constexpr double kNoisier = 2.5;  // a hop this much noisier than usual is weighted down
constexpr double kQuieter = 0.6;  // a hop this much quieter than usual (the gain fell) is scaled back
// A rise that lasts longer than any crash of static (they die away within a few tenths of a
// second) is the band's own: signals came up all over it, as in a band packed with stations
// that leaves no bin free of them. Its hops are not weighted down (the usual power catches up
// with it as always).
constexpr int kLongestStaticHops = 192;  // 0.6 s
// The band is broadband (the blanker works) when the floor of 3/4 of its bins is at least a
// quarter of the highest floor; revised with the floor.
constexpr double kFlatShare = 0.25;
constexpr std::ptrdiff_t kFlatNumerator = 3, kFlatDenominator = 4;

}  // namespace

BandLayout makeBandLayout(int sampleRate, int channels, double lowHz, double highHz) {
    if (sampleRate <= 0 || sampleRate % (kWindowsPerSecond * kHopsPerWindow) != 0)
        throw std::invalid_argument("the automatic receiver's rate must be a multiple of 320 frames/s");
    if (channels < 1 || !(lowHz > 0.0) || !(highHz > lowHz) || highHz >= sampleRate / 2.0)
        throw std::invalid_argument("the automatic receiver's band must lie within 0..rate/2");
    BandLayout l;
    l.sampleRate = sampleRate;
    l.channels = channels;
    l.shortWindow = sampleRate / kWindowsPerSecond;
    l.hop = l.shortWindow / kHopsPerWindow;
    l.shortFft = 2 * l.shortWindow;
    l.binHz = double(sampleRate) / l.shortFft;
    // One bin beyond each edge, so a signal at the edge lies between two kept bins.
    l.firstBin = static_cast<int>(std::floor(lowHz / l.binHz)) - 1;
    l.binCount = static_cast<int>(std::ceil(highHz / l.binHz)) + 1 - l.firstBin + 1;
    l.longFft = sampleRate / kSpectraPerSecond;
    l.longHop = l.longFft / 2;
    l.longBinHz = double(sampleRate) / l.longFft;
    l.longFirst = static_cast<int>(std::lround(lowHz / l.longBinHz));
    l.longCount = static_cast<int>(std::lround(highHz / l.longBinHz)) - l.longFirst + 1;
    l.rowLength = l.binCount + 1;
    return l;
}

double WindowFacts::gainAt(double deltaHz) const {
    double re = 0.0, im = 0.0;
    for (int n = 0; n < layout.shortWindow; ++n) {
        const double a = 2.0 * std::numbers::pi * deltaHz * n / layout.sampleRate;
        re += static_cast<double>(w[static_cast<std::size_t>(n)]) * std::cos(a);
        im += static_cast<double>(w[static_cast<std::size_t>(n)]) * std::sin(a);
    }
    return std::hypot(re, im);
}

struct BandFrontEnd::Fft {
    struct Real {
        float* data;
        explicit Real(int n) : data(fftwf_alloc_real(static_cast<std::size_t>(n))) { std::fill_n(data, n, 0.0f); }
        ~Real() { fftwf_free(data); }
        Real(const Real&) = delete;
        Real& operator=(const Real&) = delete;
    };
    struct Complex {
        fftwf_complex* data;
        explicit Complex(int n) : data(fftwf_alloc_complex(static_cast<std::size_t>(n))) {}
        ~Complex() { fftwf_free(data); }
        Complex(const Complex&) = delete;
        Complex& operator=(const Complex&) = delete;
    };
    explicit Fft(const BandLayout& l)
        : shortIn(l.shortFft), shortOut(l.shortFft / 2 + 1), longIn(l.longFft), longOut(l.longFft / 2 + 1) {
        shortPlan = fftwf_plan_dft_r2c_1d(l.shortFft, shortIn.data, shortOut.data, FFTW_ESTIMATE);
        longPlan = fftwf_plan_dft_r2c_1d(l.longFft, longIn.data, longOut.data, FFTW_ESTIMATE);
    }
    ~Fft() {
        fftwf_destroy_plan(shortPlan);
        fftwf_destroy_plan(longPlan);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
    Real shortIn;
    Complex shortOut;
    Real longIn;
    Complex longOut;
    fftwf_plan shortPlan = nullptr;
    fftwf_plan longPlan = nullptr;
};

BandFrontEnd::BandFrontEnd(const FrontEndConfig& config) : m_followNoise(config.followNoise) {
    const BandLayout l = makeBandLayout(config.sampleRate, config.channels, config.lowHz, config.highHz);
    m_window.layout = l;
    m_fft = std::make_unique<Fft>(l);
    m_window.w.resize(static_cast<std::size_t>(l.shortWindow));
    for (int n = 0; n < l.shortWindow; ++n)
        m_window.w[static_cast<std::size_t>(n)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / l.shortWindow));
    for (int tau = 0; tau < 4; ++tau) {
        double s = 0.0;
        for (int n = 0; n + tau * l.hop < l.shortWindow; ++n)
            s += static_cast<double>(m_window.w[static_cast<std::size_t>(n)]) *
                 static_cast<double>(m_window.w[static_cast<std::size_t>(n + tau * l.hop)]);
        m_window.overlap[static_cast<std::size_t>(tau)] = s;
    }
    m_window.energy = m_window.overlap[0];
    for (double& o : m_window.overlap) o /= m_window.energy;
    m_longWindow.resize(static_cast<std::size_t>(l.longFft));
    for (int n = 0; n < l.longFft; ++n) {
        const double v = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / l.longFft);
        m_longWindow[static_cast<std::size_t>(n)] = static_cast<float>(v);
        m_longEnergy += v * v;
    }
    m_input.resize(static_cast<std::size_t>(l.longFft));
    m_history.resize(static_cast<std::size_t>(kHistoryHops) * static_cast<std::size_t>(l.rowLength));
    const auto bins = static_cast<std::size_t>(l.longCount);
    m_average.resize(bins);
    m_squares.resize(bins);
    m_floor.resize(bins);
    m_scratch.resize(bins);
    m_besideScratch.resize(2 * (kBesideFar - kBesideNear + 1));
    m_usual.resize(static_cast<std::size_t>(l.binCount));
    m_ratios.resize(static_cast<std::size_t>(l.binCount));
    m_free.resize(static_cast<std::size_t>(l.binCount));
    // The spectrum's window covers longFft / hop hops; each hop's weight is the square of the
    // long window at the centre of the hop's short window.
    const int frameHops = l.longFft / l.hop;
    m_frameNoise.resize(static_cast<std::size_t>(frameHops));
    m_frameWeights.resize(static_cast<std::size_t>(frameHops));
    for (int i = 0; i < frameHops; ++i) {
        const int centre = std::clamp((i + 1) * l.hop - l.shortWindow / 2, 0, l.longFft - 1);
        const double v = static_cast<double>(m_longWindow[static_cast<std::size_t>(centre)]);
        m_frameWeights[static_cast<std::size_t>(i)] = v * v;
    }
    reset();
}

BandFrontEnd::~BandFrontEnd() = default;

void BandFrontEnd::addSink(FrontEndSink& sink) {
    if (m_sinkCount == kMaxSinks) throw std::logic_error("too many consumers of one band front end");
    m_sinks[m_sinkCount++] = &sink;
}

void BandFrontEnd::reset() {
    const std::int64_t before = m_frames;
    std::fill(m_input.begin(), m_input.end(), 0.0f);
    m_writePos = m_hopPhase = m_longPhase = 0;
    m_frames = m_hops = m_longFrames = 0;
    std::fill(m_average.begin(), m_average.end(), 0.0);
    std::fill(m_squares.begin(), m_squares.end(), 0.0);
    std::fill(m_floor.begin(), m_floor.end(), 0.0);
    std::fill(m_usual.begin(), m_usual.end(), 0.0);
    m_broadband = false;  // until the first floor tells
    m_freeCount = 0;
    m_noisyHops = 0;
    m_recentNoise.fill(1.0);
    std::fill(m_frameNoise.begin(), m_frameNoise.end(), 1.0);
    for (std::size_t i = 0; i < m_sinkCount; ++i) m_sinks[i]->onReset(before);
}

void BandFrontEnd::process(std::span<const std::int16_t> interleaved) {
    const auto channels = static_cast<std::size_t>(layout().channels);
    const std::size_t frames = interleaved.size() / channels;
    for (std::size_t i = 0; i < frames; ++i) sample(static_cast<float>(interleaved[channels * i]) * (1.0f / 32768.0f));
}

void BandFrontEnd::sample(float v) {
    const BandLayout& l = layout();
    m_input[static_cast<std::size_t>(m_writePos)] = v;
    if (++m_writePos == l.longFft) m_writePos = 0;
    ++m_frames;
    if (++m_hopPhase == l.hop) {
        m_hopPhase = 0;
        shortHop();
    }
    if (++m_longPhase == l.longHop) {
        m_longPhase = 0;
        longFrame();
    }
}

void BandFrontEnd::windowed(float* out, const float* window, int length) const {
    // The last `length` samples lie in the ring from `start` on, wrapping at most once.
    int start = m_writePos - length;
    if (start < 0) start += layout().longFft;
    const int first = std::min(length, layout().longFft - start);
    const float* in = m_input.data();
    for (int n = 0; n < first; ++n) out[n] = in[start + n] * window[n];
    for (int n = first; n < length; ++n) out[n] = in[n - first] * window[n];
}

void BandFrontEnd::shortHop() {
    const BandLayout& l = layout();
    windowed(m_fft->shortIn.data, m_window.w.data(), l.shortWindow);
    fftwf_execute(m_fft->shortPlan);
    std::complex<float>* row =
        m_history.data() + static_cast<std::size_t>(m_hops % kHistoryHops) * static_cast<std::size_t>(l.rowLength);
    for (int b = 0; b < l.binCount; ++b)
        row[b] = {m_fft->shortOut.data[l.firstBin + b][0], m_fft->shortOut.data[l.firstBin + b][1]};
    const double noise = hopNoise(row);
    // The gain: a hop quieter than usual is scaled back (on the last hops' mean, which the
    // estimate's own spread hardly moves); static: a noisier hop is weighted down.
    m_recentNoise[static_cast<std::size_t>(m_hops % 4)] = noise;
    const double recent = 0.25 * (m_recentNoise[0] + m_recentNoise[1] + m_recentNoise[2] + m_recentNoise[3]);
    const double gain = recent < kQuieter ? recent : 1.0;
    const double excess = std::max(1.0, noise / kNoisier);
    const auto scale = static_cast<float>(1.0 / std::sqrt(gain));
    if (scale != 1.0f)
        for (int b = 0; b < l.binCount; ++b) row[b] *= scale;
    row[l.binCount] = {static_cast<float>(1.0 / excess), 0.0f};
    m_frameNoise[static_cast<std::size_t>(m_hops % static_cast<std::int64_t>(m_frameNoise.size()))] = gain * excess;
    for (std::size_t s = 0; s < m_sinkCount; ++s) m_sinks[s]->onHop(row, m_hops);
    ++m_hops;
}

double BandFrontEnd::hopNoise(const std::complex<float>* row) {
    const BandLayout& l = layout();
    // Each bin's usual power: a plain mean for the first hops, then a slow mean of values capped
    // at a few times the usual, so static pumps it by little and a fall of the gain is held
    // for seconds.
    const double follow = std::max(kUsualFollow, 1.0 / static_cast<double>(m_hops + 1));
    const bool capped = m_hops >= kFirstHops;
    for (int b = 0; b < l.binCount; ++b) {
        double& u = m_usual[static_cast<std::size_t>(b)];
        const auto p = static_cast<double>(std::norm(row[b]));
        u += follow * ((capped ? std::min(p, kUsualCap * u) : p) - u);
    }
    const int noisyBefore = m_noisyHops;
    m_noisyHops = 0;  // counted again below when the hop is noisier than usual
    if (!capped || !m_broadband || !m_followNoise) return 1.0;
    if (m_hops % kFreeEveryHops == 0) {
        // The bins free of signals: those whose usual power is near the band's lower quartile
        // (a signal's bins, and those its keying leaks into, stand well over it).
        for (int b = 0; b < l.binCount; ++b)
            m_ratios[static_cast<std::size_t>(b)] = static_cast<float>(m_usual[static_cast<std::size_t>(b)]);
        const auto quartile = m_ratios.begin() + l.binCount / 4;
        std::nth_element(m_ratios.begin(), quartile, m_ratios.end());
        const double most = kFreeRatio * static_cast<double>(*quartile);
        m_freeCount = 0;
        for (int b = 0; b < l.binCount; ++b)
            if (m_usual[static_cast<std::size_t>(b)] <= most) m_free[static_cast<std::size_t>(m_freeCount++)] = b;
    }
    if (m_freeCount < kLeastFree) return 1.0;
    for (int i = 0; i < m_freeCount; ++i) {
        const int b = m_free[static_cast<std::size_t>(i)];
        m_ratios[static_cast<std::size_t>(i)] = static_cast<float>(
            static_cast<double>(std::norm(row[b])) / std::max(m_usual[static_cast<std::size_t>(b)], kTinyPower));
    }
    const auto middle = m_ratios.begin() + m_freeCount / 2;
    std::nth_element(m_ratios.begin(), middle, m_ratios.begin() + m_freeCount);
    const double noise =
        std::clamp(static_cast<double>(*middle) / kMedianOfMean * kCappedMean, kLowestNoise, kHighestNoise);
    if (noise <= kNoisier) return noise;
    m_noisyHops = std::min(noisyBefore + 1, kLongestStaticHops);
    return m_noisyHops < kLongestStaticHops ? noise : 1.0;
}

void BandFrontEnd::longFrame() {
    const BandLayout& l = layout();
    if (m_frames < l.longFft) return;  // the window is not full yet
    windowed(m_fft->longIn.data, m_longWindow.data(), l.longFft);
    fftwf_execute(m_fft->longPlan);
    // The frame over its noise (the hops' under the window, weighted as the window weights them).
    double noise = 0.0, weights = 0.0;
    const auto frameHops = static_cast<std::int64_t>(m_frameNoise.size());
    for (std::int64_t i = 0; i < frameHops; ++i) {
        const std::int64_t h = m_hops - frameHops + i;
        if (h < 0) continue;
        const double w = m_frameWeights[static_cast<std::size_t>(i)];
        noise += w * m_frameNoise[static_cast<std::size_t>(h % frameHops)];
        weights += w;
    }
    const double over = weights > 0.0 ? noise / weights : 1.0;
    // A plain mean until the average has as many frames as its time constant.
    const double weight = std::max(kAverage, 1.0 / static_cast<double>(m_longFrames + 1));
    for (int k = 0; k < l.longCount; ++k) {
        const fftwf_complex& x = m_fft->longOut.data[l.longFirst + k];
        const double re = static_cast<double>(x[0]), im = static_cast<double>(x[1]);
        const double p = (re * re + im * im) / over;
        double& a = m_average[static_cast<std::size_t>(k)];
        double& s = m_squares[static_cast<std::size_t>(k)];
        a += weight * (p - a);
        s += weight * (p * p - s);
    }
    ++m_longFrames;
    if (m_longFrames % kFramesPerRevision == 0) {
        computeFloor();
        for (std::size_t s = 0; s < m_sinkCount; ++s) m_sinks[s]->onSpectrum();
    }
}

// The local median, computed for every kFloorStep-th bin and held for the bins around it.
void BandFrontEnd::computeFloor() {
    const int count = layout().longCount;
    for (int k0 = 0; k0 < count; k0 += kFloorStep) {
        const int centre = k0 + kFloorStep / 2;
        const int lo = std::clamp(centre - kFloorHalfWidth, 0, count - 2 * kFloorHalfWidth - 1);
        const int n = 2 * kFloorHalfWidth + 1;
        std::copy_n(m_average.begin() + lo, n, m_scratch.begin());
        std::nth_element(m_scratch.begin(), m_scratch.begin() + n / 2, m_scratch.begin() + n);
        const double median = std::max(m_scratch[static_cast<std::size_t>(n / 2)], kTinyPower);
        for (int k = k0; k < std::min(k0 + kFloorStep, count); ++k) m_floor[static_cast<std::size_t>(k)] = median;
    }
    // Broadband noise only where most of the band carries it: behind a CW filter the bins
    // outside hold little but the leakage of the signals inside, which follows their keying.
    const double highest = *std::max_element(m_floor.begin(), m_floor.end());
    const auto noisy =
        std::count_if(m_floor.begin(), m_floor.end(), [highest](double f) { return f >= kFlatShare * highest; });
    m_broadband = noisy * kFlatDenominator >= static_cast<std::ptrdiff_t>(count) * kFlatNumerator;
}

double BandFrontEnd::keying(int k) const {
    const double a = m_average[static_cast<std::size_t>(k)];
    return a > 0.0 ? (m_squares[static_cast<std::size_t>(k)] - a * a) / (a * a) : 0.0;
}

int BandFrontEnd::bin(double hz) const {
    const BandLayout& l = layout();
    return std::clamp(static_cast<int>(std::lround(hz / l.longBinHz)) - l.longFirst, 0, l.longCount - 1);
}

double BandFrontEnd::peakHz(int k) const {
    const BandLayout& l = layout();
    const auto at = [&](int i) {
        return std::log(std::max(m_average[static_cast<std::size_t>(std::clamp(i, 0, l.longCount - 1))], kTinyPower));
    };
    const double left = at(k - 1), centre = at(k), right = at(k + 1);
    const double den = left - 2.0 * centre + right;
    const double shift = den < 0.0 ? std::clamp(0.5 * (left - right) / den, -0.5, 0.5) : 0.0;
    return (l.longFirst + k + shift) * l.longBinHz;
}

void SignalFinder::revise(const BandFrontEnd& front, std::span<const char> taken) {
    constexpr double kFindRatio = 4.0;  // average power over the floor (6 dB) to be a candidate
    constexpr double kMinKeying = 0.05;  // power variance over mean^2: a steady carrier is less
    constexpr int kPeakHalfWidth = 5;  // bins: a candidate is the highest within +-50 Hz
    constexpr int kMoveBins = 2;  // bins a peak may move between revisions (+-20 Hz)
    const int count = static_cast<int>(m_candidate.size());
    std::fill(m_next.begin(), m_next.end(), 0);
    for (int k = 1; k < count - 1; ++k) {
        const double a = front.average(k);
        if (a <= kFindRatio * front.floor(k) && a <= kFindRatio * floorUntaken(front, taken, k)) continue;
        bool peak = true;
        for (int j = std::max(0, k - kPeakHalfWidth); j <= std::min(count - 1, k + kPeakHalfWidth) && peak; ++j)
            if (j != k && front.average(j) > a) peak = false;
        if (!peak) continue;
        if (front.keying(k) < kMinKeying) continue;
        int seen = 0;
        for (int j = k - kMoveBins; j <= k + kMoveBins; ++j)
            if (j >= 0 && j < count) seen = std::max(seen, m_candidate[static_cast<std::size_t>(j)]);
        m_next[static_cast<std::size_t>(k)] = seen + 1;
    }
    m_candidate.swap(m_next);
}

double SignalFinder::floorUntaken(const BandFrontEnd& front, std::span<const char> taken, int k) {
    constexpr int kFewestBins = 11;
    if (taken.empty()) return front.floor(k);
    const int count = static_cast<int>(m_candidate.size());
    const int lo = std::clamp(k - kFloorHalfWidth, 0, std::max(0, count - 2 * kFloorHalfWidth - 1));
    const int hi = std::min(count, lo + 2 * kFloorHalfWidth + 1);
    int n = 0;
    for (int j = lo; j < hi; ++j)
        if (taken[static_cast<std::size_t>(j)] == 0) m_scratch[static_cast<std::size_t>(n++)] = front.average(j);
    if (n == hi - lo || n < kFewestBins) return front.floor(k);
    std::nth_element(m_scratch.begin(), m_scratch.begin() + n / 2, m_scratch.begin() + n);
    return m_scratch[static_cast<std::size_t>(n / 2)];
}

double BandFrontEnd::noiseBeside(int k) {
    const int count = layout().longCount;
    int n = 0;
    for (int d = kBesideNear; d <= kBesideFar; ++d)
        for (const int j : {k - d, k + d})
            if (j >= 0 && j < count)
                m_besideScratch[static_cast<std::size_t>(n++)] = m_average[static_cast<std::size_t>(j)];
    if (n == 0) return sampleVariance(k);
    const int q = static_cast<int>(kBesideQuantile * n);
    std::nth_element(m_besideScratch.begin(), m_besideScratch.begin() + q, m_besideScratch.begin() + n);
    return std::max(m_besideScratch[static_cast<std::size_t>(q)] / kBesideQuantileOfMean, kTinyPower) / m_longEnergy;
}

}  // namespace twincw::autorx
