#include "autorx/track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "autorx/soft_decoder.h"
#include "autorx/word_prior.h"
#include "decoder/morse_table.h"

namespace twincw::autorx {

namespace {

constexpr double kMinDot = 7.5;  // hops: 51 wpm
constexpr double kMaxDot = 44.0;  // hops: 8.7 wpm
// Hops, until the first fit: a short integrator (32 wpm), which a fast sender's first characters
// need. The sequence decoder decodes those seconds again once the dot length is known, so for a
// weak signal (found under kWeakStart over the floor, about -5 dB in 2500 Hz) the key decisions
// before the fit only find the dot length: there an integrator in the middle of the usual speeds
// (21 wpm) breaks a slow sender's marks into pieces far less, and the pieces would fit a fast dot.
// Such a start also takes no fit at the shortest dot the search tries (50 wpm), and its fits on
// the main integrator go no shorter than kWeakFloor (33 wpm): fits under it, each on a shorter
// integrator than the last, are its marks' pieces again, not a sender. A faster sender is still
// found by the short integrator, whose gaps must fit the new dot as well.
constexpr double kInitialDot = 12.0;
constexpr double kInitialWeakDot = 18.0;
constexpr double kWeakStart = 10.0;
constexpr double kWeakFloor = 11.25;
constexpr int kMarksForFit = 12;  // marks: the first dot length is fitted to this many
constexpr int kMarksToLearn = 4;  // marks heard before a restart: enough for a first dot length
constexpr int kDashesForRefit = 6;  // dashes in a row: a slower sender, measured anew
constexpr double kReplayRatio = 1.6;  // a change of speed this large is decoded again
constexpr double kGlitchDots = 0.35;  // marks and gaps shorter than this are noise
constexpr double kCharGapDots = 2.0;  // dots: a gap this long ends a character
constexpr double kWordGapDots = 4.6;  // dots: a gap this long is a word space (standard spacing)
constexpr double kStandardCharGapDots = 3.0;  // dots: the standard gap between characters
// The sender's own gap between characters, once it is measured on this many gaps, is the share
// kCharGapQuantile of them from below (most gaps of a text lie between characters, the rest
// between words); longer gaps than kSpacingCapDots are pauses, not spacing.
constexpr int kGapsForSpacing = 4;
constexpr double kCharGapQuantile = 0.3;
constexpr double kShortGapQuantile = 0.1;  // the shortest gaps between characters ...
constexpr double kEvenSpacing = 0.75;  // ... are at least this share of the typical one
constexpr double kSpacingCapDots = 70.0;
constexpr double kStretchedCharGapDots = 4.0;  // dots: shorter gaps between characters are standard spacing
constexpr double kRespaceRatio = 1.1;  // a word gap this much wider: the line's spaces are weighed again
constexpr double kSpaceUnitDots = 0.25;  // a space keeps the gap before it in these units
constexpr double kDashDots = 2.0;  // dots: a mark this long is a dash
constexpr double kActiveRatio = 6.0;  // upper level over noise: the signal is keyed
constexpr double kSquelchRatio = 6.0;  // signal over noise in the integrator: decide at all
constexpr double kConfidentPeak = 0.5;  // a character's marks reach this share of the signal
constexpr double kFitCap = 0.3;  // the fit's cap on a duration's squared log error
constexpr double kLongestMarkDots = 5.0;  // times the longest dot: no Morse mark is longer
constexpr int kNoCharacter = 99;  // code length of a character that is not printed
constexpr double kAllDashCost = 0.15;  // the fit's cost per mark when it finds no dot
constexpr double kPeakFollow = 0.4;  // share of the way the level moves to a mark's peak
constexpr double kMarkPeak = 0.3;  // share of the signal level a mark must reach
constexpr double kDotStep = 1.015;  // ratio between the dot lengths the fit tries
constexpr double kSecondsPerWpm = 1.2;  // s: the dot of 1 wpm (PARIS, 50 dots a word)
constexpr double kSnrBandwidthHz = 2500.0;  // Hz: the SNR's noise is counted in this band
constexpr int kRebuildHops = 4096;  // hops between exact sums (keeps rounding from piling up)
constexpr int kLevelEveryHops = 80;  // hops between revisions of the signal level (0.25 s)
constexpr int kLevelMinHops = 160;  // hops of integrator output before the first level (0.5 s)
constexpr int kUpperNumerator = 17, kUpperDenominator = 20;  // the level's quantile: 85 %
constexpr double kPeakBiasShare = 0.7;
// The highest of a mark's noisy integrator values lies above S + N by about sqrt(2 S N) times
// the expected largest of n standard normal values, n the independent values in the mark's top
// (one for a dot, one more for each further integrator length); less than that, since a mark
// is only kept when it stands out (kPeakBiasShare of it).
constexpr std::array<double, 6> kLargestOfNormals{0.0, 0.56, 0.85, 1.03, 1.16, 1.27};
constexpr double kMinGlitchHops = 2.0;  // hops: the shortest a mark or gap may be counted as noise
constexpr double kSilenceFitDots = 3.0;  // times the longest dot: silence that fits a short transmission
constexpr double kLongestGapDots = 10.0;  // times the longest dot: a longer gap does not count for the fit
constexpr int kLongestCode = 9;  // elements: no character is longer
// The short integrator (a third of the dot, at least kShortMinHops) for a sender who speeds up:
constexpr int kShortMinHops = 3;
constexpr double kShortSquelchShare = 0.25;  // it decides at a quarter of the main squelch ratio
constexpr int kShortMinRun = 2;  // hops: a shorter mark is noise
constexpr int kShortMarksPerFit = 4;  // marks between its fits
constexpr int kShortMarksForFit = 10;  // marks before the first
constexpr double kFasterRatio = 0.7;  // a dot this much shorter than the present one is a new sender ...
constexpr double kFasterCost = 0.06;  // ... when its marks fit it this well
constexpr double kFasterGapCost = 0.095;  // ... and its marks and its gaps inside characters this well
constexpr double kHeldGapCost = 0.06;  // ... or this well, against a dot held over many marks
constexpr double kFasterGapDots = 5.0;  // present dots: a longer gap does not count for that fit
constexpr double kDotLow = 0.6, kDotHigh = 1.6;  // a mark of the new dot length, in new dots ...
constexpr double kDashLow = 2.2, kDashHigh = 4.0;  // ... and a dash
// Static: a sum whose hops' weights average less than this counts not for the signal level ...
constexpr double kClearShare = 0.4;
// The key-down threshold's amplitude is at least this share of the signal's, and, above that,
// no more than this multiple of the noise's:
constexpr double kLowShare = 0.3;
constexpr double kNoiseMultiple = 2.75;
// The track's own noise: the mean integrator power in its gaps, a dot or more after a mark (a
// 64-hop average); it counts when twice the floor's or more.
constexpr double kOwnNoiseFollow = 1.0 / 64.0;
constexpr double kOwnNoiseRatio = 2.0;
constexpr double kPeakOverThreshold = 1.7;  // a mark's peak power over the threshold (or kMarkPeak)
constexpr double kLeastWeights = 1e-6;  // ... and one under this is no sum at all
// The word prior: a decision of a word costs, when turned, its distance from the boundary over
// the ideal's (a dot of 1 or a dash of 3 dots against the boundary of 2, the same for a gap inside
// a character or between two), 0 at the boundary and 1 at the ideal. The prior pulls a reading by
// at most kPriorBound of that; the kPriorDoubts decisions nearest their boundaries are weighed.
constexpr double kPriorBound = 0.3;
constexpr int kPriorDoubts = 3;
constexpr int kPriorCandidates = 1 << kPriorDoubts;

// A word space as the text stage keeps it: no elements, the gap in quarter dots.
CharacterCode spaceEntry(double gapDots) {
    return static_cast<CharacterCode>(std::clamp(std::lround(gapDots / kSpaceUnitDots), 1L, 511L));
}
double gapOfSpace(CharacterCode entry) { return (entry & 511u) * kSpaceUnitDots; }

// Squared logarithmic distance of a duration to the nearest class, capped.
template <std::size_t N>
double classCost(double logRatio, const std::array<double, N>& logClasses) {
    double best = kFitCap;
    for (const double k : logClasses) {
        const double e = logRatio - k;
        best = std::min(best, e * e);
    }
    return best;
}

}  // namespace

// A mark's peak power over S + N, in units of sqrt(S N), for a mark `hops` long.
double Track::peakBias(double hops) const {
    const double n = std::clamp(1.0 + (hops - m_length) / m_length, 1.0, static_cast<double>(kLargestOfNormals.size()));
    const double x = n - 1.0;
    const auto i = std::min(kLargestOfNormals.size() - 2, static_cast<std::size_t>(x));
    const double largest =
        kLargestOfNormals[i] + (x - static_cast<double>(i)) * (kLargestOfNormals[i + 1] - kLargestOfNormals[i]);
    return kPeakBiasShare * std::numbers::sqrt2 * largest;
}

namespace {

// The dot length (hops) that best fits marks of 1 and 3 dots and gaps of 1, 3 and 7, with a
// capped logarithmic error so a few noisy durations do not pull it. Returns the mean cost too.
std::pair<double, double> fitDotLength(const double* marks, int markCount, const double* gaps, int gapCount) {
    static const std::array<double, 2> kMarkClasses{0.0, std::log(3.0)};
    static const std::array<double, 3> kGapClasses{0.0, std::log(3.0), std::log(7.0)};
    std::array<double, 64> logMarks{}, logGaps{};
    markCount = std::min(markCount, 64);
    gapCount = std::min(gapCount, 64);
    for (int i = 0; i < markCount; ++i) logMarks[static_cast<std::size_t>(i)] = std::log(marks[i]);
    for (int i = 0; i < gapCount; ++i) logGaps[static_cast<std::size_t>(i)] = std::log(gaps[i]);
    const double logDash = std::log(kDashDots);
    double bestDot = kInitialDot;
    double bestCost = 1e300;
    for (double d = kMinDot; d <= kMaxDot; d *= kDotStep) {
        const double logDot = std::log(d);
        double cost = 0.0;
        int dots = 0;
        for (int i = 0; i < markCount; ++i) {
            const double r = logMarks[static_cast<std::size_t>(i)] - logDot;
            cost += classCost(r, kMarkClasses);
            if (r < logDash) ++dots;
        }
        for (int i = 0; i < gapCount; ++i)
            cost += classCost(logGaps[static_cast<std::size_t>(i)] - logDot, kGapClasses);
        if (dots == 0) cost += kAllDashCost * markCount;  // all dashes: the dot is likely shorter
        if (cost < bestCost) {
            bestCost = cost;
            bestDot = d;
        }
    }
    return {bestDot, bestCost / std::max(1, markCount + gapCount)};
}

}  // namespace

Track::Track() = default;
Track::~Track() = default;

void Track::prepareSoftDecoder() {
    if (!m_soft) m_soft = std::make_unique<SoftDecoder>();
}

void Track::start(TrackSink& sink, const WindowFacts& window, const TrackSettings& settings, int id, double hz,
                  bool latin, double strength) {
    m_sink = &sink;
    if (settings.softDecoder) {
        prepareSoftDecoder();
        m_soft->start(sink, id, settings.lineEndDots, settings.lineCap);
        m_sink = m_soft.get();
    }
    m_settings = settings;
    m_window = &window;
    m_info = SignalInfo{};
    m_info.id = id;
    m_info.alphabetLatin = latin;
    m_info.strength = strength;
    m_active = true;
    m_phase = 0.0;
    m_levelCount = m_levelPos = 0;
    m_signal = 0.0;
    m_ownNoise = 0.0;
    m_hasSignal = false;
    m_weakStart = settings.told.dotSeconds <= 0.0 && settings.softDecoder && strength < kWeakStart;
    m_dot = settings.told.dotSeconds > 0.0 ? settings.told.dotSeconds * layout().sampleRate / layout().hop
            : m_weakStart                  ? kInitialWeakDot
                                           : kInitialDot;
    m_length = static_cast<int>(std::lround(m_dot));
    m_shortLength = std::max(kShortMinHops, m_length / 3);
    m_info.dotTicks = m_dot * layout().hop;
    m_info.wpm = kSecondsPerWpm * layout().sampleRate / m_info.dotTicks;
    setFrequency(hz);
    restartKeying();
}

void Track::restartKeying() {
    // The dot length heard so far, if it has not been fitted yet: the keying decided again
    // from here integrates over it from the start.
    if (!m_dotKnown && m_measure.pendingMarks >= kMarksToLearn) {
        int marks = 0, gaps = 0;
        std::array<double, kDurations> markLengths{}, gapLengths{};
        for (int i = 0; i < m_measure.pendingCount; ++i) {
            const Run& r = m_measure.pending[static_cast<std::size_t>(i)];
            if (r.mark && marks < kDurations) markLengths[static_cast<std::size_t>(marks++)] = r.length;
            if (!r.mark && i > 0 && gaps < kDurations && r.length < kLongestGapDots * kMaxDot)
                gapLengths[static_cast<std::size_t>(gaps++)] = r.length;
        }
        setFittedDot(fitDotLength(markLengths.data(), marks, gapLengths.data(), gaps).first);
    }
    m_hops = 0;
    m_integrators = {};
    m_keying = {};
    m_replay = {};
    m_dotKnown = false;
    m_measure = {};
    m_faster = {};
    m_text = {};
}

void Track::setFrequency(double hz) {
    if (m_settings.told.frequencyHz > 0.0) hz = m_settings.told.frequencyHz;
    m_info.frequencyHz = hz;
    m_bin = std::clamp(static_cast<int>(std::lround(hz / layout().binHz)), layout().firstBin,
                       layout().firstBin + layout().binCount - 1);
    m_step = hz * layout().hop / layout().sampleRate;
    m_gain = m_window->gainAt(hz - m_bin * layout().binHz);
    refreshNoise();
    applyToldLevel();
}

void Track::applyToldLevel() {
    const double a = m_settings.told.amplitude;
    if (a <= 0.0) return;
    const double level = 0.5 * a * m_gain;  // the bin's amplitude of the tone
    m_signal = level * level;
    m_hasSignal = true;
}

std::int64_t Track::tickOfHop(std::int64_t hopIndex) const {
    // The integrator's output crosses half height half its length after the edge, and the
    // window is centred half a window before the hop's last frame.
    return (hopIndex + 1) * layout().hop - static_cast<std::int64_t>(m_length) * layout().hop / 2 -
           layout().shortWindow / 2;
}

void Track::setNoise(double sampleVariance, double reportedVariance) {
    if (const double sigma = m_settings.told.noiseSigma; sigma > 0.0) sampleVariance = reportedVariance = sigma * sigma;
    m_noiseVar = sampleVariance;
    m_reportedNoiseVar = reportedVariance;
    refreshNoise();
}

void Track::refreshNoise() {
    m_noise = noisePower(m_length) / (static_cast<double>(m_length) * m_length);
    m_shortNoise = noisePower(m_shortLength) / (static_cast<double>(m_shortLength) * m_shortLength);
}

double Track::noisePower(int length) const {
    const double offset = m_info.frequencyHz - m_bin * layout().binHz;
    double g = length;
    for (int tau = 1; tau < 4 && tau < length; ++tau)
        g += 2.0 * (length - tau) * m_window->overlap[static_cast<std::size_t>(tau)] *
             std::cos(2.0 * std::numbers::pi * offset * tau * layout().hop / layout().sampleRate);
    return m_noiseVar * m_window->energy * g;
}

void Track::rebuildSums() {
    Integrators& g = m_integrators;
    g.sum = g.shortSum = {};
    g.weights = g.shortWeights = 0.0;
    for (int i = 1; i <= m_length; ++i) {
        const auto k = static_cast<std::size_t>((g.pos - i + kRing) % kRing);
        g.sum += g.ring[k];
        g.weights += g.weight[k];
    }
    for (int i = 1; i <= m_shortLength; ++i) {
        const auto k = static_cast<std::size_t>((g.pos - i + kRing) % kRing);
        g.shortSum += g.ring[k];
        g.shortWeights += g.weight[k];
    }
}

void Track::hop(const std::complex<float>* bins, std::int64_t hopIndex) {
    if (!m_active) return;
    if (m_hops == 0) m_keying.spaceStart = m_keying.lastActivityHop = hopIndex;
    m_lastHop = hopIndex;
    const std::complex<float> x = bins[m_bin - layout().firstBin];
    const double weight = static_cast<double>(bins[layout().binCount].real());
    const double a = -2.0 * std::numbers::pi * m_phase;
    const std::complex<double> z = weight *
                                   std::complex<double>(static_cast<double>(x.real()), static_cast<double>(x.imag())) *
                                   std::complex<double>(std::cos(a), std::sin(a));
    m_phase += m_step;
    m_phase -= std::floor(m_phase);
    Integrators& g = m_integrators;
    const auto back = [&](int n) { return static_cast<std::size_t>((g.pos - n + kRing) % kRing); };
    g.sum += z - g.ring[back(m_length)];
    g.shortSum += z - g.ring[back(m_shortLength)];
    g.weights += weight - g.weight[back(m_length)];
    g.shortWeights += weight - g.weight[back(m_shortLength)];
    g.ring[static_cast<std::size_t>(g.pos)] = z;
    g.weight[static_cast<std::size_t>(g.pos)] = weight;
    g.pos = (g.pos + 1) % kRing;
    m_history[static_cast<std::size_t>(hopIndex % kReplayHops)] =
        std::complex<float>(static_cast<float>(z.real()), static_cast<float>(z.imag()));
    m_historyWeight[static_cast<std::size_t>(hopIndex % kReplayHops)] = static_cast<float>(weight);
    if (++m_hops % kRebuildHops == 0) rebuildSums();
    if (m_settings.softDecoder) m_soft->hop(z, hopIndex, softLevels(weight));
    // With the sequence decoder, its text decides the alphabet: the track follows it.
    if (m_settings.softDecoder && m_soft->latin() != m_info.alphabetLatin) switchAlphabet(m_soft->latin());

    if (g.weights >= kClearShare * m_length) {
        const double power = std::norm(g.sum) / (g.weights * g.weights);
        m_levels[static_cast<std::size_t>(m_levelPos)] = static_cast<float>(power);
        m_levelPos = (m_levelPos + 1) % kLevelHops;
        m_levelCount = std::min(m_levelCount + 1, kLevelHops);
    }
    if (m_hops % kLevelEveryHops == 0) updateLevels();
    // A weighted sum's noise: each hop's noise is the usual over its weight, so the sum's is the
    // usual times length / (sum of the weights).
    decide(hopIndex, std::norm(g.sum), g.weights);
    shortPath(std::norm(g.shortSum), g.shortWeights);
    if (m_replay.request >= 0) {
        const std::int64_t evidence = m_replay.request;
        m_replay.request = -1;
        replayFrom(evidence);
    }
}

void Track::takeCheckpoint(std::int64_t hopIndex) {
    if (m_replay.checkpointCount > 0 &&
        m_replay.checkpoints[static_cast<std::size_t>(m_replay.checkpointCount - 1)].spaceStart == m_keying.spaceStart)
        return;
    if (m_replay.checkpointCount == kCheckpoints) {
        std::copy(m_replay.checkpoints.begin() + 1, m_replay.checkpoints.end(), m_replay.checkpoints.begin());
        --m_replay.checkpointCount;
    }
    m_replay.checkpoints[static_cast<std::size_t>(m_replay.checkpointCount++)] =
        Checkpoint{hopIndex, m_keying.spaceStart, m_text.entryCount, m_text.lineEnded};
}

// The dot length changed by much: the line since the last word gap before the new speed began
// is decoded again from the stored baseband with the new dot length.
void Track::replayFrom(std::int64_t evidenceHop) {
    const std::int64_t now = m_lastHop;
    // The newest checkpoint before the evidence; the oldest one (the start of the line) when the
    // evidence goes back further, since a finished line stays as it is.
    const Checkpoint* from = nullptr;
    for (int i = 0; i < m_replay.checkpointCount; ++i) {
        const Checkpoint& c = m_replay.checkpoints[static_cast<std::size_t>(i)];
        if (c.hop <= now - kReplayHops + kRing) continue;
        if (!from || c.hop <= evidenceHop) from = &c;
    }
    if (!from) return;
    const Checkpoint c = *from;
    m_replay.checkpointCount = static_cast<int>(from - m_replay.checkpoints.data()) + 1;
    m_text.entryCount = c.entryCount;
    m_text.evidenceFrom = std::min(m_text.evidenceFrom, c.entryCount);
    renderLine();
    m_text.lineEnded = c.lineEnded;
    m_text.wordGap = c.entryCount > 0;
    m_keying.state = State::Space;
    m_keying.spaceStart = c.spaceStart;
    m_text.charEnded = true;
    m_text.codeLength = 0;
    m_text.word = {};
    m_keying.markPeak = 0.0;
    const auto stored = [&](std::int64_t h) {
        const std::complex<float> v = m_history[static_cast<std::size_t>(h % kReplayHops)];
        return std::complex<double>(static_cast<double>(v.real()), static_cast<double>(v.imag()));
    };
    const auto storedWeight = [&](std::int64_t h) {
        return static_cast<double>(m_historyWeight[static_cast<std::size_t>(h % kReplayHops)]);
    };
    Integrators& g = m_integrators;
    for (int i = 0; i < kRing; ++i) {
        g.ring[static_cast<std::size_t>(i)] = stored(c.hop - kRing + 1 + i);
        g.weight[static_cast<std::size_t>(i)] = storedWeight(c.hop - kRing + 1 + i);
    }
    g.pos = 0;
    rebuildSums();
    m_replay.replaying = true;
    for (std::int64_t h = c.hop + 1; h <= now; ++h) {
        const std::complex<double> z = stored(h);
        const double weight = storedWeight(h);
        const auto k = static_cast<std::size_t>((g.pos - m_length + kRing) % kRing);
        g.sum += z - g.ring[k];
        g.weights += weight - g.weight[k];
        g.ring[static_cast<std::size_t>(g.pos)] = z;
        g.weight[static_cast<std::size_t>(g.pos)] = weight;
        g.pos = (g.pos + 1) % kRing;
        decide(h, std::norm(g.sum), g.weights);
    }
    m_replay.replaying = false;
    rebuildSums();
    if (!m_quiet)
        m_sink->line(m_info.id, std::string_view(m_text.line.data(), static_cast<std::size_t>(m_text.lineLength)));
}

void Track::updateLevels() {
    if (m_levelCount < kLevelMinHops) return;
    const auto n = static_cast<std::size_t>(m_levelCount);
    std::copy_n(m_levels.begin(), n, m_scratch.begin());
    const auto q = m_scratch.begin() + static_cast<std::ptrdiff_t>(n * kUpperNumerator / kUpperDenominator);
    std::nth_element(m_scratch.begin(), q, m_scratch.begin() + static_cast<std::ptrdiff_t>(n));
    const double noise = m_noise;
    const double upper = static_cast<double>(*q);
    if (upper > kActiveRatio * noise) {
        const double s = upper - noise;
        m_signal = m_hasSignal ? 0.5 * m_signal + 0.5 * s : s;
        m_hasSignal = true;
    }
    if (m_hasSignal) {
        const double perHop = m_signal / (m_gain * m_gain);  // (A/2)^2 per hop of the window sum
        const double tone = 2.0 * perHop;  // A^2 / 2
        const double noiseIn2500 = m_reportedNoiseVar * kSnrBandwidthHz / (layout().sampleRate / 2.0);
        if (noiseIn2500 > 0.0) m_info.snrDb = 10.0 * std::log10(tone / noiseIn2500);
    }
    applyToldLevel();
}

// The key-down threshold on the integrator's power: half way between the noise and signal
// amplitudes, or lower when the signal stands high over the noise (still far above the noise),
// so a mark the signal's flutter or fading halves is not lost; the edges are then timed on the
// mark's own amplitude (retimeStart, timedEnd).
double Track::threshold(double noise) const {
    const double n = std::sqrt(noise), s = std::sqrt(m_signal + noise);
    // The noise seen in the track's own gaps raises the lower threshold (never the middle one).
    const double own = m_ownNoise > kOwnNoiseRatio * m_noise ? std::sqrt(m_ownNoise * noise / m_noise) : n;
    const double amplitude = std::max(kLowShare * s, std::min(0.5 * (n + s), kNoiseMultiple * own));
    return amplitude * amplitude;
}

// A mark's edges lie where its integrator crosses half of the mark's own amplitude (a quarter of
// its power) near that edge: found from the highest power within a dot of each edge.
void Track::retimeStart(std::int64_t now) {
    KeyDecisions& k = m_keying;
    k.startTimed = true;
    const auto at = [&](std::int64_t h) {
        return static_cast<double>(k.powers[static_cast<std::size_t>(h % kPowerRing)]);
    };
    const std::int64_t last = std::min(now, k.markStart + m_length);
    std::int64_t peak = k.markStart;
    for (std::int64_t h = k.markStart; h <= last; ++h)
        if (at(h) > at(peak)) peak = h;
    const double half = 0.25 * at(peak);
    const std::int64_t first = std::max({k.spaceStart + 1, k.markStart - m_length, now - kPowerRing + 1});
    std::int64_t h = peak;
    while (h - 1 >= first && at(h - 1) >= half) --h;
    k.markStart = h;
}

std::int64_t Track::timedEnd(std::int64_t now) const {
    const KeyDecisions& k = m_keying;
    const auto at = [&](std::int64_t h) {
        return static_cast<double>(k.powers[static_cast<std::size_t>(h % kPowerRing)]);
    };
    std::int64_t peak = k.markEnd;
    for (std::int64_t h = std::max({k.markStart, k.markEnd - m_length, now - kPowerRing + 1}); h <= k.markEnd; ++h)
        if (at(h) > at(peak)) peak = h;
    const double half = 0.25 * at(peak);
    std::int64_t h = peak;
    while (h + 1 <= now && at(h + 1) >= half) ++h;
    return std::max(h + 1, k.markStart + 1);
}

// The mark from markStart to markEnd is over: it counts when long enough and near the signal's
// level; anything less is noise that crossed the threshold.
void Track::endMark(std::int64_t hopIndex, double noise, double glitch) {
    KeyDecisions& k = m_keying;
    if (!k.startTimed) retimeStart(std::min(hopIndex, k.markEnd));
    if (static_cast<double>(k.markEnd - k.markStart) < glitch ||
        k.markPeak < std::min(kMarkPeak * m_signal, kPeakOverThreshold * threshold(noise)))
        return;
    commitRun(Run{static_cast<double>(k.markStart - k.spaceStart), false, 0.0, k.markStart});
    commitRun(Run{static_cast<double>(k.markEnd - k.markStart), true, k.markPeak, k.markEnd});
    // Each mark's peak follows a fading signal faster than the level window, less its noise
    // bias (peakBias).
    const double level =
        k.markPeak - peakBias(static_cast<double>(k.markEnd - k.markStart)) * std::sqrt(k.markPeak * noise) - noise;
    m_signal += kPeakFollow * (std::max(level, 0.0) - m_signal);
    applyToldLevel();
    k.spaceStart = k.markEnd;
    k.lastActivityHop = k.markEnd;
    m_info.lastKeyTick = tickOfHop(k.markEnd);
    if (!m_quiet && !m_replay.replaying) m_sink->key(m_info.id, true, tickOfHop(k.markStart));
    if (!m_quiet && !m_replay.replaying) m_sink->key(m_info.id, false, tickOfHop(k.markEnd));
}

void Track::decide(std::int64_t hopIndex, double sumPower, double weights) {
    // The weighted sum's power and noise: each hop's noise is the usual over its weight, so the
    // sum's is the usual times length / (sum of the weights).
    const bool any = weights > kLeastWeights * m_length;
    const double power = any ? sumPower / (weights * weights) : 0.0;
    const double noise = any ? m_noise * m_length / weights : m_noise;
    bool down = false;
    std::int64_t edge = hopIndex;
    if (m_hasSignal && m_signal > kSquelchRatio * m_noise) {
        if (any && m_signal > kSquelchRatio * noise) {
            m_keying.staticSince = -1;
            down = power > threshold(noise);
        } else {
            // Static too strong to tell: a mark is held for up to a dot; longer, it ended where
            // the static began.
            if (m_keying.staticSince < 0) m_keying.staticSince = hopIndex;
            down = m_keying.state == State::Mark && static_cast<double>(hopIndex - m_keying.staticSince) < m_dot;
            if (!down) edge = std::max(m_keying.markStart, m_keying.staticSince);
        }
    }
    KeyDecisions& k = m_keying;
    k.powers[static_cast<std::size_t>(hopIndex % kPowerRing)] = static_cast<float>(power);
    const double glitch = std::max(kMinGlitchHops, kGlitchDots * m_dot);
    switch (m_keying.state) {
        case State::Space:
            if (down) {
                m_keying.state = State::Mark;
                m_keying.markStart = hopIndex;
                m_keying.markPeak = power;
                k.startTimed = false;
                k.byStatic = false;
            } else {
                // The noise the track sees itself, well inside a gap: more than the floor says
                // behind a narrow CW filter, whose floor takes in the quiet outside it.
                // The hop a dot back is clear of both marks' ramps: still in this space now.
                if (hopIndex - k.spaceStart > 3 * m_length) {
                    const auto back =
                        static_cast<double>(k.powers[static_cast<std::size_t>((hopIndex - m_length) % kPowerRing)]);
                    m_ownNoise = m_ownNoise > 0.0 ? m_ownNoise + kOwnNoiseFollow * (back - m_ownNoise) : back;
                }
            }
            if (!down && m_dotKnown) {
                spaceSoFar(static_cast<double>(hopIndex - m_keying.spaceStart));
                if (m_text.wordGap || m_text.lineEnded) takeCheckpoint(hopIndex);
            }
            break;
        case State::Mark:
            m_keying.markPeak = std::max(m_keying.markPeak, power);
            if (!k.startTimed && hopIndex - k.markStart >= m_length) retimeStart(hopIndex);
            if (!down) {
                m_keying.state = State::MarkEnding;
                m_keying.markEnd = edge;
                k.byStatic = edge != hopIndex;
            }
            break;
        case State::MarkEnding:
            if (down) {
                // A dip is a gap when it lasts a glitch or more at half of the mark's amplitude:
                // the fall from half to the threshold took (markEnd - timed end), and the rise
                // back takes about as long.
                const std::int64_t timed = k.byStatic ? k.markEnd : timedEnd(hopIndex);
                const auto gap = static_cast<double>(hopIndex - k.markEnd + 2 * (k.markEnd - timed));
                if (gap < glitch) {
                    k.state = State::Mark;
                    k.markPeak = std::max(k.markPeak, power);
                } else {
                    k.markEnd = timed;
                    endMark(hopIndex, noise, glitch);
                    k.state = State::Mark;
                    k.markStart = hopIndex;
                    k.markPeak = power;
                    k.startTimed = false;
                    k.byStatic = false;
                }
            } else if (static_cast<double>(hopIndex - k.markEnd) >= glitch) {
                k.state = State::Space;
                if (!k.byStatic) k.markEnd = timedEnd(hopIndex);
                endMark(hopIndex, noise, glitch);
                if (m_dotKnown) spaceSoFar(static_cast<double>(hopIndex - k.spaceStart));
            }
            break;
    }
    if (!m_dotKnown && m_measure.pendingMarks > 0 && m_keying.state == State::Space &&
        static_cast<double>(hopIndex - m_keying.spaceStart) > kSilenceFitDots * kMaxDot) {
        fitDot();  // a short transmission ended before enough marks came: decode what there is
        spaceSoFar(static_cast<double>(hopIndex - m_keying.spaceStart));
    }
}

void Track::shortPath(double sumPower, double weights) {
    if (!m_hasSignal || m_signal < kSquelchRatio * m_shortNoise * kShortSquelchShare) return;
    const bool any = weights > kLeastWeights * m_shortLength;
    const double power = any ? sumPower / (weights * weights) : 0.0;
    const double noise = any ? m_shortNoise * m_shortLength / weights : m_shortNoise;
    if (!any || m_signal < kSquelchRatio * noise * kShortSquelchShare) {
        ++m_faster.run;  // static too strong to tell: the key stays as it was
        return;
    }
    const double level = threshold(noise);
    const bool down = power > level;
    if (down == m_faster.down) {
        ++m_faster.run;
        return;
    }
    const double share = std::min(0.5, std::sqrt(level / (m_signal + noise)));
    if (m_faster.run >= kShortMinRun && !m_faster.down && m_faster.run < kFasterGapDots * m_dot) {
        // A threshold below half the signal's amplitude shortens a gap as much as it lengthens a mark.
        m_faster.gaps[static_cast<std::size_t>(m_faster.gapPos)] = m_faster.run + (1.0 - 2.0 * share) * m_shortLength;
        m_faster.gapPos = (m_faster.gapPos + 1) % kDurations;
        m_faster.gapCount = std::min(m_faster.gapCount + 1, kDurations);
    }
    if (m_faster.run >= kShortMinRun && m_faster.down) {
        m_faster.markEnds[static_cast<std::size_t>(m_faster.markPos)] = m_lastHop;
        // A threshold below half the signal's amplitude (a share t of it) lengthens a mark by
        // (1 - 2 t) integrator lengths.
        m_faster.marks[static_cast<std::size_t>(m_faster.markPos)] =
            std::max(1.0, m_faster.run - (1.0 - 2.0 * share) * m_shortLength);
        m_faster.markPos = (m_faster.markPos + 1) % kDurations;
        m_faster.markCount = std::min(m_faster.markCount + 1, kDurations);
        if (++m_faster.since >= kShortMarksPerFit && m_faster.markCount >= kShortMarksForFit && m_dotKnown) {
            m_faster.since = 0;
            const auto [dot, cost] = fitDotLength(m_faster.marks.data(), m_faster.markCount, nullptr, 0);
            // A mark that flutter breaks into pieces gives short marks that fit a fast dot, but
            // the gaps between the pieces do not: a new sender's gaps must fit it as well. A
            // best fit at the shortest dot the search tries means marks shorter than any dot
            // the track takes: pieces again, no sender.
            if (dot < kFasterRatio * m_dot && dot > kMinDot * kDotStep && cost < kFasterCost && gapsFit(dot)) {
                const bool held = m_measure.markCount >= kDurations;
                keepLatest(0);  // a faster sender: start the measurement over
                const bool large = dot * kReplayRatio < m_dot;
                setDot(dot);
                // The new sender began with the oldest of the latest marks that fit the new dot.
                std::int64_t evidence = m_lastHop;
                for (int i = 1; i <= m_faster.markCount; ++i) {
                    const auto k = static_cast<std::size_t>((m_faster.markPos - i + kDurations) % kDurations);
                    const double r = m_faster.marks[k] / dot;
                    if (!((r > kDotLow && r < kDotHigh) || (r > kDashLow && r < kDashHigh))) break;
                    evidence = m_faster.markEnds[k] - static_cast<std::int64_t>(m_faster.marks[k]) - m_shortLength;
                }
                if (large) m_replay.request = evidence;
                if (held) m_replay.newSpeedFrom = evidence;
            }
        }
    }
    m_faster.down = down;
    m_faster.run = 1;
}

// Whether the short integrator's gaps inside characters (shorter than a dash of `dot`) fit the
// dot its marks gave, as a new sender's do.
bool Track::gapsFit(double dot) const {
    std::array<double, kDurations> inside{};
    int count = 0;
    for (int i = 0; i < m_faster.gapCount; ++i)
        if (m_faster.gaps[static_cast<std::size_t>(i)] < kDashDots * dot)
            inside[static_cast<std::size_t>(count++)] = m_faster.gaps[static_cast<std::size_t>(i)];
    // A dot the track has held over many marks gives way to a stricter fit only.
    const double most = m_measure.markCount >= kDurations ? kHeldGapCost : kFasterGapCost;
    return fitDotLength(m_faster.marks.data(), m_faster.markCount, inside.data(), count).second < most;
}

void Track::commitRun(const Run& run) {
    if (run.mark && run.length > kLongestMarkDots * kMaxDot) {
        // Longer than any dash: a carrier or a stuck key, no Morse. The character it falls in
        // is not printed, and it does not count for the dot length.
        if (m_dotKnown) {
            m_text.charEnded = false;
            m_text.codeLength = kNoCharacter;
        }
        return;
    }
    if (!m_dotKnown) {
        if (m_measure.pendingCount < kPending)
            m_measure.pending[static_cast<std::size_t>(m_measure.pendingCount++)] = run;
        if (run.mark && ++m_measure.pendingMarks >= kMarksForFit) fitDot();
        return;
    }
    if (run.mark) {
        m_measure.marks[static_cast<std::size_t>(m_measure.markPos)] = run.length;
        m_measure.markPos = (m_measure.markPos + 1) % kDurations;
        m_measure.markCount = std::min(m_measure.markCount + 1, kDurations);
        element(run);
        m_measure.recentDashes = run.length < kDashDots * m_dot ? 0 : m_measure.recentDashes + 1;
        if (m_measure.recentDashes == 1) m_replay.dashRunStart = run.endHop - static_cast<std::int64_t>(run.length);
        if (m_measure.recentDashes == kDashesForRefit) {
            // Only dashes for a while: a slower sender. Measure on the latest durations alone.
            // (A new sender for the sequence decoder once the old dot length was held over
            // kDurations marks; before, the first fit was off.)
            if (!m_replay.replaying && m_measure.markCount >= kDurations) m_replay.newSpeedFrom = m_replay.dashRunStart;
            keepLatest(kDashesForRefit + 2);
            m_measure.sinceFit = 2;  // fit at once, below
        }
        if (++m_measure.sinceFit >= 2 && m_measure.markCount >= std::min(kMarksForFit, 6)) {
            m_measure.sinceFit = 0;
            const auto [dot, cost] =
                fitDotLength(m_measure.marks.data(), m_measure.markCount, m_measure.gaps.data(), m_measure.gapCount);
            (void)cost;
            setFittedDot(dot);
        }
    } else {
        m_text.lastGapDots = run.length / m_dot;
        m_text.widestGap = std::max(m_text.widestGap, run.length / m_dot);
        if (run.length < m_settings.lineEndDots * m_dot) {
            m_measure.gaps[static_cast<std::size_t>(m_measure.gapPos)] = run.length;
            m_measure.gapPos = (m_measure.gapPos + 1) % kDurations;
            m_measure.gapCount = std::min(m_measure.gapCount + 1, kDurations);
        }
    }
}

// Keeps only the latest `count` marks and gaps for the dot length.
void Track::keepLatest(int count) {
    const auto keep = [count](std::array<double, kDurations>& ring, int& n, int& pos) {
        std::array<double, kDurations> latest{};
        const int k = std::min(n, count);
        for (int i = 0; i < k; ++i)
            latest[static_cast<std::size_t>(i)] =
                ring[static_cast<std::size_t>((pos - k + i + kDurations) % kDurations)];
        ring = latest;
        n = k;
        pos = k % kDurations;
    };
    keep(m_measure.marks, m_measure.markCount, m_measure.markPos);
    keep(m_measure.gaps, m_measure.gapCount, m_measure.gapPos);
}

void Track::fitDot() {
    int marks = 0, gaps = 0;
    for (int i = 0; i < m_measure.pendingCount; ++i) {
        const Run& r = m_measure.pending[static_cast<std::size_t>(i)];
        if (r.mark && marks < kDurations) m_measure.marks[static_cast<std::size_t>(marks++)] = r.length;
        if (!r.mark && i > 0 && gaps < kDurations && r.length < kLongestGapDots * kMaxDot)
            m_measure.gaps[static_cast<std::size_t>(gaps++)] = r.length;
    }
    const auto fit = fitDotLength(m_measure.marks.data(), marks, m_measure.gaps.data(), gaps);
    m_dotKnown = true;
    m_measure.markCount = m_measure.gapCount = m_measure.markPos = m_measure.gapPos = m_measure.sinceFit = 0;
    setFittedDot(fit.first);
    const int count = m_measure.pendingCount;
    m_measure.pendingCount = m_measure.pendingMarks = 0;
    for (int i = 0; i < count; ++i) {
        const Run& r = m_measure.pending[static_cast<std::size_t>(i)];
        if (!r.mark) spaceSoFar(r.length);
        commitRun(r);
    }
}

// A dot length fitted to the marks and gaps measured.
void Track::setFittedDot(double dot) {
    if (m_weakStart && dot <= kMinDot * kDotStep * (1.0 + 1e-9)) return;
    setDot(m_weakStart ? std::max(dot, std::min(m_dot, kWeakFloor)) : dot);
}

void Track::setDot(double dot) {
    if (m_settings.told.dotSeconds > 0.0) dot = m_settings.told.dotSeconds * layout().sampleRate / layout().hop;
    const double old = m_dot;
    m_dot = std::clamp(dot, kMinDot, kMaxDot);
    // A clearly slower sender: decode again from where the latest run of dashes began.
    if (m_dotKnown && !m_replay.replaying && m_replay.request < 0 && m_dot > kReplayRatio * old)
        m_replay.request = m_replay.dashRunStart;
    const int length = static_cast<int>(std::lround(m_dot));
    if (length != m_length) {
        m_length = length;
        m_shortLength = std::max(kShortMinHops, length / 3);
        rebuildSums();
        refreshNoise();
    }
    m_info.dotTicks = m_dot * layout().hop;
    m_info.wpm = kSecondsPerWpm * layout().sampleRate / m_info.dotTicks;
}

void Track::element(const Run& mark) {
    if (m_settings.wordPrior) noteElement(mark.length / m_dot, m_text.charEnded);
    if (m_text.charEnded) {
        m_text.charEnded = false;
        m_text.codeLength = 0;
        m_text.codePeak = 0.0;
    }
    if (m_text.codeLength >= kNoCharacter) return;
    if (m_text.codeLength < static_cast<int>(m_text.code.size()))
        m_text.code[static_cast<std::size_t>(m_text.codeLength)] = mark.length < kDashDots * m_dot ? '.' : '-';
    ++m_text.codeLength;
    m_text.codePeak += mark.peak;
    m_text.lineEnded = false;
}

void Track::spaceSoFar(double hops) {
    if (!m_text.charEnded && hops >= kCharGapDots * m_dot) endCharacter();
    if (!m_text.wordGap && hops >= wordGapDots() * m_dot) {
        m_text.wordGap = true;
        const bool revised = reviseWord();
        // A word is complete: does the text now read in the other alphabet?
        const bool switched = weighAlphabet(false);
        if ((revised || switched) && !m_quiet)
            m_sink->line(m_info.id, std::string_view(m_text.line.data(), static_cast<std::size_t>(m_text.lineLength)));
    }
    // Until the sender's spacing is known, a long gap may still be one between characters,
    // unless a standard gap between characters has been seen already.
    if (!m_text.lineEnded && hops > lineEndDots() * m_dot) finishLine();
}

double Track::wordGapDots() const { return std::max(kWordGapDots, m_text.spacing.wordGapDots); }

double Track::lineEndDots() const {
    const Spacing& spacing = m_text.spacing;
    const bool unknown =
        spacing.count < kGapsForSpacing && (spacing.count == 0 || spacing.shortest >= kStretchedCharGapDots);
    return unknown ? kSpacingCapDots : std::max(m_settings.lineEndDots, spacing.lineEndDots);
}

// The gap between two characters of the line, in dots: these gaps give the sender's spacing
// (slow senders and Farnsworth spacing stretch them, and the word gaps with them).
void Track::noteGap(double dots) {
    if (dots < kCharGapDots || dots > kSpacingCapDots) return;
    Spacing& s = m_text.spacing;
    s.gaps[static_cast<std::size_t>(s.pos)] = dots;
    s.pos = (s.pos + 1) % kGapSamples;
    s.shortest = s.count == 0 ? dots : std::min(s.shortest, dots);
    s.count = std::min(s.count + 1, kGapSamples);
    if (s.count < kGapsForSpacing) return;
    std::array<double, kGapSamples> sorted = s.gaps;
    const auto n = static_cast<std::ptrdiff_t>(s.count);
    std::sort(sorted.begin(), sorted.begin() + n);
    const auto at = [&](double share) {
        return sorted[static_cast<std::size_t>(share * static_cast<double>(n - 1) + 0.5)];
    };
    // Stretched spacing is even: its shortest gaps between characters are as long as the most.
    // Characters lost in a fade leave longer gaps among the standard ones instead.
    const double typical = at(kCharGapQuantile);
    const bool stretched = typical >= kStretchedCharGapDots && at(kShortGapQuantile) >= kEvenSpacing * typical;
    const double charGap = stretched ? typical : kStandardCharGapDots;
    const double before = wordGapDots();
    s.wordGapDots = charGap * kWordGapDots / kStandardCharGapDots;
    s.lineEndDots = charGap * m_settings.lineEndDots / kStandardCharGapDots;
    // Wider spacing than the line was read with: its spaces are weighed again.
    if (wordGapDots() > kRespaceRatio * before && m_text.entryCount > 0) {
        renderLine();
        if (!m_quiet)
            m_sink->line(m_info.id, std::string_view(m_text.line.data(), static_cast<std::size_t>(m_text.lineLength)));
    }
}

void Track::endCharacter() {
    m_text.charEnded = true;
    if (m_text.codeLength == 0) return;
    const int previous = m_text.previousLength;
    m_text.previousLength = 0;  // until this character prints: the next gap is no clean sample
    const bool clean = m_text.word.clean;
    m_text.word.clean = false;  // until it prints
    if (m_text.codeLength > kLongestCode) return;
    const std::string_view code(m_text.code.data(), static_cast<std::size_t>(m_text.codeLength));
    const bool confident = m_text.codePeak / m_text.codeLength >= kConfidentPeak * m_signal;
    if (!confident) return;
    // No such character: leave it out rather than print its code.
    if (decoder::morseLookupView(code, decoder::kCyrillic) == code) return;
    const bool following = m_text.entryCount > 0;
    const double gap = m_text.widestGap;  // since the last character printed
    m_text.widestGap = 0.0;
    if (m_text.wordGap && following) addEntry(spaceEntry(gap));
    m_text.wordGap = false;
    WordElements& word = m_text.word;
    word.clean = clean;
    if (word.characters++ == 0) word.firstEntry = m_text.entryCount;
    auto entry = static_cast<CharacterCode>(m_text.codeLength << 9);
    for (int i = 0; i < m_text.codeLength; ++i)
        if (m_text.code[static_cast<std::size_t>(i)] == '-') entry = static_cast<CharacterCode>(entry | (1u << i));
    addEntry(entry);
    // A gap next to a lone dot or dash may be noise's, and one across a character left out may
    // be a word gap: the spacing is measured on gaps between two characters printed in a row.
    if (following && m_text.codeLength > 1 && previous > 1) noteGap(gap);
    m_text.previousLength = m_text.codeLength;
    if (!m_quiet)
        m_sink->line(m_info.id, std::string_view(m_text.line.data(), static_cast<std::size_t>(m_text.lineLength)));
    if (static_cast<std::size_t>(m_text.lineLength) >= m_settings.lineCap) finishLine();
}

void Track::noteElement(double markDots, bool startsCharacter) {
    WordElements& w = m_text.word;
    if (w.count == kWordElements) {
        w.clean = false;
        return;
    }
    const auto i = static_cast<std::size_t>(w.count++);
    w.marks[i] = markDots;
    w.gaps[i] = m_text.lastGapDots;
    w.starts[i] = startsCharacter || i == 0;
}

// The word just finished, read again where its decisions were near-ties: the readings that turn
// the few decisions nearest their boundaries, each with its audio cost, go to the word prior, and
// the line takes the one it chooses. True when the word changed. The word's elements are
// forgotten.
bool Track::reviseWord() {
    WordElements& w = m_text.word;
    const int count = w.count;
    const bool usable =
        m_settings.wordPrior && w.clean && w.characters > 0 && m_text.entryCount - w.firstEntry == w.characters;
    w.count = w.characters = 0;
    w.clean = true;
    if (!usable) return false;
    // What turning each decision costs: marks at 0..count-1, the gaps before them at count + i.
    const auto turnCost = [](double dots, bool longer) {
        constexpr double kBoundary = kDashDots;  // the same 2 dots for marks and gaps
        const double r = std::log(dots / kBoundary);
        if (longer) return r <= 0.0 ? 0.0 : r / std::log(3.0 / kBoundary);
        return r >= 0.0 ? 0.0 : -r / std::log(kBoundary);
    };
    std::array<std::pair<double, int>, 2 * kWordElements> near{};
    std::size_t nearCount = 0;
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double markCost = turnCost(w.marks[k], w.marks[k] >= kDashDots);
        if (markCost < kPriorBound) near[nearCount++] = {markCost, i};
        const double gapCost = i > 0 ? turnCost(w.gaps[k], w.starts[k]) : kPriorBound;
        if (gapCost < kPriorBound) near[nearCount++] = {gapCost, count + i};
    }
    const int doubts = static_cast<int>(std::min<std::size_t>(nearCount, kPriorDoubts));
    std::partial_sort(near.begin(), near.begin() + doubts, near.begin() + static_cast<std::ptrdiff_t>(nearCount));
    std::array<int, kPriorDoubts> doubt{};
    std::array<double, kPriorDoubts> doubtCost{};
    for (int d = 0; d < doubts; ++d) {
        doubtCost[static_cast<std::size_t>(d)] = near[static_cast<std::size_t>(d)].first;
        doubt[static_cast<std::size_t>(d)] = near[static_cast<std::size_t>(d)].second;
    }
    if (doubts == 0) return false;
    // Each reading's characters; the first turns nothing and must be the line's own.
    std::array<std::array<CharacterCode, kWordElements>, kPriorCandidates> words{};
    std::array<WordCandidate, kPriorCandidates> candidates{};
    int readings = 0;
    for (unsigned turned = 0; turned < (1u << doubts); ++turned) {
        const auto isTurned = [&](int decision) {
            for (int d = 0; d < doubts; ++d)
                if ((turned >> d & 1u) && doubt[static_cast<std::size_t>(d)] == decision) return true;
            return false;
        };
        auto& codes = words[static_cast<std::size_t>(readings)];
        int length = 0, elements = 0;
        bool valid = true;
        std::array<char, kLongestCode> code{};
        const auto close = [&] {
            if (elements == 0) return;
            const std::string_view c(code.data(), static_cast<std::size_t>(elements));
            if (elements > kLongestCode || decoder::morseLookupView(c, decoder::kCyrillic) == c) {
                valid = false;
                return;
            }
            auto entry = static_cast<CharacterCode>(elements << 9);
            for (int e = 0; e < elements; ++e)
                if (code[static_cast<std::size_t>(e)] == '-') entry = static_cast<CharacterCode>(entry | (1u << e));
            codes[static_cast<std::size_t>(length++)] = entry;
            elements = 0;
        };
        for (int i = 0; i < count && valid; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (i == 0 || w.starts[k] != isTurned(count + i)) close();
            if (!valid || elements == kLongestCode) {
                valid = false;
                break;
            }
            code[static_cast<std::size_t>(elements++)] = (w.marks[k] >= kDashDots) != isTurned(i) ? '-' : '.';
        }
        close();
        if (!valid || w.firstEntry + length > kLineMax) {
            if (turned == 0) return false;
            continue;
        }
        double cost = 0.0;
        for (int d = 0; d < doubts; ++d)
            if (turned >> d & 1u) cost += doubtCost[static_cast<std::size_t>(d)];
        candidates[static_cast<std::size_t>(readings)] =
            WordCandidate{std::span<const CharacterCode>(codes.data(), static_cast<std::size_t>(length)), cost};
        // The line's own reading, and one the prior can read: a word with a character the alphabet
        // does not print is left as it is.
        const std::span<const CharacterCode> reading(codes.data(), static_cast<std::size_t>(length));
        std::array<char, kLineMax> text{};
        if (turned == 0 && (!std::equal(reading.begin(), reading.end(), m_text.entries.begin() + w.firstEntry,
                                        m_text.entries.begin() + m_text.entryCount) ||
                            WordPrior::textOf(reading, m_info.alphabetLatin, text).empty()))
            return false;
        ++readings;
    }
    const WordPrior prior(kPriorBound);
    const std::size_t chosen = prior.choose(
        std::span<const WordCandidate>(candidates.data(), static_cast<std::size_t>(readings)), m_info.alphabetLatin);
    if (chosen == 0) return false;
    const std::span<const CharacterCode> word = candidates[chosen].word;
    std::copy(word.begin(), word.end(), m_text.entries.begin() + w.firstEntry);
    m_text.entryCount = w.firstEntry + static_cast<int>(word.size());
    renderLine();
    return true;
}

// The text of one character of the line in the signal's alphabet. A code only the other
// alphabet has is left out (the Cyrillic-only letters while Latin).
std::string_view Track::textOf(CharacterCode entry) const {
    if (entry >> 9 == 0) return gapOfSpace(entry) >= wordGapDots() ? " " : "";
    std::array<char, 8> code{};
    const int length = entry >> 9;
    for (int k = 0; k < length; ++k) code[static_cast<std::size_t>(k)] = (entry >> k) & 1u ? '-' : '.';
    const std::string_view c(code.data(), static_cast<std::size_t>(length));
    const std::string_view cyrillic = decoder::morseLookupView(c, decoder::kCyrillic);
    if (m_info.alphabetLatin && decoder::isCyrillicOnly(cyrillic)) return {};
    // The table's texts are static; only an unknown code would view `code`, and none is kept.
    return m_info.alphabetLatin ? decoder::morseLookupView(c, decoder::kLatin) : cyrillic;
}

// One character of the line; a space only between characters that print.
void Track::addEntry(CharacterCode entry) {
    if (m_text.entryCount < kLineMax) m_text.entries[static_cast<std::size_t>(m_text.entryCount++)] = entry;
    const std::string_view text = textOf(entry);
    if (entry >> 9 == 0 &&
        (m_text.lineLength == 0 || m_text.line[static_cast<std::size_t>(m_text.lineLength - 1)] == ' '))
        return;
    for (const char c : text)
        if (m_text.lineLength < kLineMax) m_text.line[static_cast<std::size_t>(m_text.lineLength++)] = c;
}

// The line read again from its characters, in the signal's alphabet.
void Track::renderLine() {
    const int count = m_text.entryCount;
    m_text.entryCount = m_text.lineLength = 0;
    for (int i = 0; i < count; ++i) addEntry(m_text.entries[static_cast<std::size_t>(i)]);
}

// Weighs the evidence of the finished lines and the complete words of the line in progress
// (all of it when `commit`, which keeps it for the lines to come); goes over to the other
// alphabet when the text reads clearly in it. True when it did.
bool Track::weighAlphabet(bool commit) {
    if (m_settings.softDecoder) return false;  // the sequence decoder's text decides
    AlphabetEvidence evidence = m_text.evidence;
    const auto from = static_cast<std::size_t>(m_text.evidenceFrom);
    const std::span<const CharacterCode> words(m_text.entries.data() + from,
                                               static_cast<std::size_t>(m_text.entryCount) - from);
    evidence.addLine(words);
    if (commit) {
        m_text.evidence = evidence;
        m_text.evidenceFrom = 0;
    }
    if (evidence.forOtherThan(m_info.alphabetLatin) < AlphabetEvidence::kDecide) return false;
    switchAlphabet(!m_info.alphabetLatin);
    return true;
}

void Track::switchAlphabet(bool latin) {
    m_info.alphabetLatin = latin;
    renderLine();
    if (!m_quiet) m_sink->alphabet(m_info.id, latin);
}

void Track::setAlphabet(bool latin) {
    m_text.evidence = {};
    m_text.evidenceFrom = m_text.entryCount;
    if (latin == m_info.alphabetLatin) return;
    switchAlphabet(latin);
    if (!m_quiet)
        m_sink->line(m_info.id, std::string_view(m_text.line.data(), static_cast<std::size_t>(m_text.lineLength)));
}

void Track::finishLine() {
    reviseWord();
    m_replay.checkpointCount = 0;  // a finished line is not decoded again
    m_text.lineEnded = true;
    m_text.wordGap = false;
    weighAlphabet(true);
    int length = m_text.lineLength;
    while (length > 0 && m_text.line[static_cast<std::size_t>(length - 1)] == ' ') --length;
    m_text.lineLength = 0;
    m_text.entryCount = 0;
    if (length == 0) return;
    if (!m_quiet) m_sink->finished(m_info.id, std::string_view(m_text.line.data(), static_cast<std::size_t>(length)));
    if (!m_quiet) m_sink->line(m_info.id, std::string_view{});
}

void Track::finish() {
    if (!m_active) return;
    const std::int64_t end = m_keying.state == State::Mark ? m_lastHop : m_keying.markEnd;
    if (m_keying.state != State::Space && static_cast<double>(end - m_keying.markStart) >= kMinGlitchHops) {
        commitRun(Run{static_cast<double>(m_keying.markStart - m_keying.spaceStart), false, 0.0, m_keying.markStart});
        commitRun(Run{static_cast<double>(end - m_keying.markStart), true, m_keying.markPeak, end});
        m_keying.state = State::Space;
    }
    if (!m_dotKnown && m_measure.pendingMarks > 0) fitDot();
    if (!m_text.charEnded) endCharacter();
    finishLine();
    if (m_settings.softDecoder) m_soft->finish(softLevels(1.0));
}

void Track::cutLine() {
    // The key decisions' line has no lag: it goes on with the signal wherever it is shown.
    if (m_active && m_settings.softDecoder) m_soft->cutLine(softLevels(1.0));
}

SoftLevels Track::softLevels(double weight) const {
    return SoftLevels{m_dot,
                      m_dotKnown,
                      m_noise,
                      m_hasSignal && m_signal > kSquelchRatio * m_noise ? m_signal : 0.0,
                      m_info.alphabetLatin,
                      m_quiet,
                      wordGapDots(),
                      lineEndDots(),
                      weight,
                      m_replay.newSpeedFrom};
}

}  // namespace twincw::autorx
