#include "autorx/track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "autorx/soft_decoder.h"
#include "decoder/morse_table.h"

namespace twincw::autorx {

namespace {

constexpr double kMinDot = 7.5;  // hops: 51 wpm
constexpr double kMaxDot = 44.0;  // hops: 8.7 wpm
constexpr double kInitialDot = 12.0;  // hops: 32 wpm, until the first fit
constexpr int kMarksForFit = 12;  // marks: the first dot length is fitted to this many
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
constexpr double kPeakBias = 1.2;  // times sqrt(S N): the highest of a mark's noisy values lies above S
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
constexpr double kDotLow = 0.6, kDotHigh = 1.6;  // a mark of the new dot length, in new dots ...
constexpr double kDashLow = 2.2, kDashHigh = 4.0;  // ... and a dash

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
                  bool latin) {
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
    m_active = true;
    m_phase = 0.0;
    m_levelCount = m_levelPos = 0;
    m_signal = 0.0;
    m_hasSignal = false;
    m_spaceStart = m_markStart = m_markEnd = 0;
    m_lastActivityHop = 0;
    m_dashRunStart = 0;
    m_dot = kInitialDot;
    m_length = static_cast<int>(std::lround(m_dot));
    m_shortLength = std::max(kShortMinHops, m_length / 3);
    m_info.dotTicks = m_dot * layout().hop;
    m_info.wpm = kSecondsPerWpm * layout().sampleRate / m_info.dotTicks;
    setFrequency(hz);
    restartKeying();
}

void Track::restartKeying() {
    m_hops = 0;
    m_checkpointCount = 0;
    m_replayRequest = -1;
    m_integrators = {};
    m_state = State::Space;
    m_markPeak = 0.0;
    m_dotKnown = false;
    m_measure = {};
    m_faster = {};
    m_text = {};
}

void Track::setFrequency(double hz) {
    m_info.frequencyHz = hz;
    m_bin = std::clamp(static_cast<int>(std::lround(hz / layout().binHz)), layout().firstBin,
                       layout().firstBin + layout().binCount - 1);
    m_step = hz * layout().hop / layout().sampleRate;
    m_gain = m_window->gainAt(hz - m_bin * layout().binHz);
    refreshNoise();
}

std::int64_t Track::tickOfHop(std::int64_t hopIndex) const {
    // The integrator's output crosses half height half its length after the edge, and the
    // window is centred half a window before the hop's last frame.
    return (hopIndex + 1) * layout().hop - static_cast<std::int64_t>(m_length) * layout().hop / 2 -
           layout().shortWindow / 2;
}

void Track::setNoise(double sampleVariance, double reportedVariance) {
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
    m_integrators.sum = {};
    m_integrators.shortSum = {};
    for (int i = 1; i <= m_length; ++i)
        m_integrators.sum += m_integrators.ring[static_cast<std::size_t>((m_integrators.pos - i + kRing) % kRing)];
    for (int i = 1; i <= m_shortLength; ++i)
        m_integrators.shortSum += m_integrators.ring[static_cast<std::size_t>((m_integrators.pos - i + kRing) % kRing)];
}

void Track::hop(const std::complex<float>* bins, std::int64_t hopIndex) {
    if (!m_active) return;
    if (m_hops == 0) m_spaceStart = m_lastActivityHop = hopIndex;
    m_lastHop = hopIndex;
    const std::complex<float> x = bins[m_bin - layout().firstBin];
    const double a = -2.0 * std::numbers::pi * m_phase;
    const std::complex<double> z = std::complex<double>(static_cast<double>(x.real()), static_cast<double>(x.imag())) *
                                   std::complex<double>(std::cos(a), std::sin(a));
    m_phase += m_step;
    m_phase -= std::floor(m_phase);
    const auto at = [&](int back) {
        return m_integrators.ring[static_cast<std::size_t>((m_integrators.pos - back + kRing) % kRing)];
    };
    m_integrators.sum += z - at(m_length);
    m_integrators.shortSum += z - at(m_shortLength);
    m_integrators.ring[static_cast<std::size_t>(m_integrators.pos)] = z;
    m_integrators.pos = (m_integrators.pos + 1) % kRing;
    m_history[static_cast<std::size_t>(hopIndex % kReplayHops)] =
        std::complex<float>(static_cast<float>(z.real()), static_cast<float>(z.imag()));
    if (++m_hops % kRebuildHops == 0) rebuildSums();
    if (m_settings.softDecoder)
        m_soft->hop(
            z, hopIndex,
            SoftLevels{m_dot, m_dotKnown, m_noise, m_hasSignal && m_signal > kSquelchRatio * m_noise ? m_signal : 0.0,
                       m_info.alphabetLatin, m_quiet, wordGapDots(), lineEndDots()});
    // With the sequence decoder, its text decides the alphabet: the track follows it.
    if (m_settings.softDecoder && m_soft->latin() != m_info.alphabetLatin) switchAlphabet(m_soft->latin());

    const double scale = 1.0 / (static_cast<double>(m_length) * m_length);
    const double power = std::norm(m_integrators.sum) * scale;
    m_levels[static_cast<std::size_t>(m_levelPos)] = static_cast<float>(power);
    m_levelPos = (m_levelPos + 1) % kLevelHops;
    m_levelCount = std::min(m_levelCount + 1, kLevelHops);
    if (m_hops % kLevelEveryHops == 0) updateLevels();
    decide(hopIndex, power);
    shortPath(std::norm(m_integrators.shortSum) / (static_cast<double>(m_shortLength) * m_shortLength));
    if (m_replayRequest >= 0) {
        const std::int64_t evidence = m_replayRequest;
        m_replayRequest = -1;
        replayFrom(evidence);
    }
}

void Track::takeCheckpoint(std::int64_t hopIndex) {
    if (m_checkpointCount > 0 &&
        m_checkpoints[static_cast<std::size_t>(m_checkpointCount - 1)].spaceStart == m_spaceStart)
        return;
    if (m_checkpointCount == kCheckpoints) {
        std::copy(m_checkpoints.begin() + 1, m_checkpoints.end(), m_checkpoints.begin());
        --m_checkpointCount;
    }
    m_checkpoints[static_cast<std::size_t>(m_checkpointCount++)] =
        Checkpoint{hopIndex, m_spaceStart, m_text.entryCount, m_text.lineEnded};
}

// The dot length changed by much: the line since the last word gap before the new speed began
// is decoded again from the stored baseband with the new dot length.
void Track::replayFrom(std::int64_t evidenceHop) {
    const std::int64_t now = m_lastHop;
    // The newest checkpoint before the evidence; the oldest one (the start of the line) when the
    // evidence goes back further, since a finished line stays as it is.
    const Checkpoint* from = nullptr;
    for (int i = 0; i < m_checkpointCount; ++i) {
        const Checkpoint& c = m_checkpoints[static_cast<std::size_t>(i)];
        if (c.hop <= now - kReplayHops + kRing) continue;
        if (!from || c.hop <= evidenceHop) from = &c;
    }
    if (!from) return;
    const Checkpoint c = *from;
    m_checkpointCount = static_cast<int>(from - m_checkpoints.data()) + 1;
    m_text.entryCount = c.entryCount;
    m_text.evidenceFrom = std::min(m_text.evidenceFrom, c.entryCount);
    renderLine();
    m_text.lineEnded = c.lineEnded;
    m_text.wordGap = c.entryCount > 0;
    m_state = State::Space;
    m_spaceStart = c.spaceStart;
    m_text.charEnded = true;
    m_text.codeLength = 0;
    m_markPeak = 0.0;
    const auto stored = [&](std::int64_t h) {
        const std::complex<float> v = m_history[static_cast<std::size_t>(h % kReplayHops)];
        return std::complex<double>(static_cast<double>(v.real()), static_cast<double>(v.imag()));
    };
    for (int i = 0; i < kRing; ++i) m_integrators.ring[static_cast<std::size_t>(i)] = stored(c.hop - kRing + 1 + i);
    m_integrators.pos = 0;
    rebuildSums();
    m_replaying = true;
    const double scale = 1.0 / (static_cast<double>(m_length) * m_length);
    for (std::int64_t h = c.hop + 1; h <= now; ++h) {
        const std::complex<double> z = stored(h);
        m_integrators.sum +=
            z - m_integrators.ring[static_cast<std::size_t>((m_integrators.pos - m_length + kRing) % kRing)];
        m_integrators.ring[static_cast<std::size_t>(m_integrators.pos)] = z;
        m_integrators.pos = (m_integrators.pos + 1) % kRing;
        decide(h, std::norm(m_integrators.sum) * scale);
    }
    m_replaying = false;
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
}

void Track::decide(std::int64_t hopIndex, double power) {
    const double noise = m_noise;
    bool down = false;
    if (m_hasSignal && m_signal > kSquelchRatio * noise) {
        const double threshold = 0.5 * (std::sqrt(noise) + std::sqrt(m_signal + noise));
        down = power > threshold * threshold;
    }
    const double glitch = std::max(kMinGlitchHops, kGlitchDots * m_dot);
    switch (m_state) {
        case State::Space:
            if (down) {
                m_state = State::Mark;
                m_markStart = hopIndex;
                m_markPeak = power;
            } else if (m_dotKnown) {
                spaceSoFar(static_cast<double>(hopIndex - m_spaceStart));
                if (m_text.wordGap || m_text.lineEnded) takeCheckpoint(hopIndex);
            }
            break;
        case State::Mark:
            m_markPeak = std::max(m_markPeak, power);
            if (!down) {
                m_state = State::MarkEnding;
                m_markEnd = hopIndex;
            }
            break;
        case State::MarkEnding:
            if (down) {
                if (static_cast<double>(hopIndex - m_markEnd) < glitch) {
                    m_state = State::Mark;
                    m_markPeak = std::max(m_markPeak, power);
                }
            } else if (static_cast<double>(hopIndex - m_markEnd) >= glitch) {
                m_state = State::Space;
                // A mark must be long enough and reach near the signal's level; anything less
                // is noise that crossed the threshold.
                if (static_cast<double>(m_markEnd - m_markStart) >= glitch && m_markPeak >= kMarkPeak * m_signal) {
                    commitRun(Run{static_cast<double>(m_markStart - m_spaceStart), false, 0.0, m_markStart});
                    commitRun(Run{static_cast<double>(m_markEnd - m_markStart), true, m_markPeak, m_markEnd});
                    // Each mark's peak follows a fading signal faster than the level window. The
                    // highest of a few noisy values lies above the level by about 1.2 sqrt(S N) + N.
                    const double level = m_markPeak - kPeakBias * std::sqrt(m_markPeak * noise) - noise;
                    m_signal += kPeakFollow * (std::max(level, 0.0) - m_signal);
                    m_spaceStart = m_markEnd;
                    m_lastActivityHop = m_markEnd;
                    m_info.lastKeyTick = tickOfHop(m_markEnd);
                    if (!m_quiet && !m_replaying) m_sink->key(m_info.id, true, tickOfHop(m_markStart));
                    if (!m_quiet && !m_replaying) m_sink->key(m_info.id, false, tickOfHop(m_markEnd));
                }
                if (m_dotKnown) spaceSoFar(static_cast<double>(hopIndex - m_spaceStart));
            }
            break;
    }
    if (!m_dotKnown && m_measure.pendingMarks > 0 && m_state == State::Space &&
        static_cast<double>(hopIndex - m_spaceStart) > kSilenceFitDots * kMaxDot) {
        fitDot();  // a short transmission ended before enough marks came: decode what there is
        spaceSoFar(static_cast<double>(hopIndex - m_spaceStart));
    }
}

void Track::shortPath(double power) {
    const double noise = m_shortNoise;
    if (!m_hasSignal || m_signal < kSquelchRatio * noise * kShortSquelchShare) return;
    const double threshold = 0.5 * (std::sqrt(noise) + std::sqrt(m_signal + noise));
    const bool down = power > threshold * threshold;
    if (down == m_faster.down) {
        ++m_faster.run;
        return;
    }
    if (m_faster.run >= kShortMinRun && m_faster.down) {
        m_faster.markEnds[static_cast<std::size_t>(m_faster.markPos)] = m_lastHop;
        m_faster.marks[static_cast<std::size_t>(m_faster.markPos)] = m_faster.run;
        m_faster.markPos = (m_faster.markPos + 1) % kDurations;
        m_faster.markCount = std::min(m_faster.markCount + 1, kDurations);
        if (++m_faster.since >= kShortMarksPerFit && m_faster.markCount >= kShortMarksForFit && m_dotKnown) {
            m_faster.since = 0;
            const auto [dot, cost] = fitDotLength(m_faster.marks.data(), m_faster.markCount, nullptr, 0);
            if (dot < kFasterRatio * m_dot && cost < kFasterCost) {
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
                if (large) m_replayRequest = evidence;
            }
        }
    }
    m_faster.down = down;
    m_faster.run = 1;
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
        if (m_measure.recentDashes == 1) m_dashRunStart = run.endHop - static_cast<std::int64_t>(run.length);
        if (m_measure.recentDashes == kDashesForRefit) {
            // Only dashes for a while: a slower sender. Measure on the latest durations alone.
            keepLatest(kDashesForRefit + 2);
            m_measure.sinceFit = 2;  // fit at once, below
        }
        if (++m_measure.sinceFit >= 2 && m_measure.markCount >= std::min(kMarksForFit, 6)) {
            m_measure.sinceFit = 0;
            const auto [dot, cost] =
                fitDotLength(m_measure.marks.data(), m_measure.markCount, m_measure.gaps.data(), m_measure.gapCount);
            (void)cost;
            setDot(dot);
        }
    } else {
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
    setDot(fit.first);
    const int count = m_measure.pendingCount;
    m_measure.pendingCount = m_measure.pendingMarks = 0;
    for (int i = 0; i < count; ++i) {
        const Run& r = m_measure.pending[static_cast<std::size_t>(i)];
        if (!r.mark) spaceSoFar(r.length);
        commitRun(r);
    }
}

void Track::setDot(double dot) {
    const double old = m_dot;
    m_dot = std::clamp(dot, kMinDot, kMaxDot);
    // A clearly slower sender: decode again from where the latest run of dashes began.
    if (m_dotKnown && !m_replaying && m_replayRequest < 0 && m_dot > kReplayRatio * old)
        m_replayRequest = m_dashRunStart;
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
        // A word is complete: does the text now read in the other alphabet?
        if (weighAlphabet(false) && !m_quiet)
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
    m_checkpointCount = 0;  // a finished line is not decoded again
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
    const std::int64_t end = m_state == State::Mark ? m_lastHop : m_markEnd;
    if (m_state != State::Space && static_cast<double>(end - m_markStart) >= kMinGlitchHops) {
        commitRun(Run{static_cast<double>(m_markStart - m_spaceStart), false, 0.0, m_markStart});
        commitRun(Run{static_cast<double>(end - m_markStart), true, m_markPeak, end});
        m_state = State::Space;
    }
    if (!m_dotKnown && m_measure.pendingMarks > 0) fitDot();
    if (!m_text.charEnded) endCharacter();
    finishLine();
    if (m_settings.softDecoder) m_soft->finish();
}

}  // namespace twincw::autorx
