#include "detector/tone_detector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/rounding.h"

namespace twincw::detector {

namespace {

constexpr double kSlowKeep = 0.9999;
constexpr double kSlowTake = 0.0001;
constexpr double kFastKeep = 0.95;
constexpr double kFastTake = 0.05;
constexpr double kRatioDown = 0.84;
constexpr double kRatioUp = 1.19;
constexpr int kFirstColumnBin = 30;  // bin k is 10*k Hz; column 0 is 300 Hz
constexpr std::int32_t kToneCounterStart = -20000;
constexpr std::int32_t kDefaultVolume = 16000;

// 32-bit tick arithmetic wraps; the difference is read as a signed number.
std::int32_t tickAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t tickDiff(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t clampIndex(std::int32_t n) { return std::clamp(n, kMinIndex, kMaxIndex); }
std::int32_t clampPeriods(std::int32_t k) { return std::clamp(k, kMinPeriodsSetting, kMaxPeriodsSetting); }

// trunc() of a non-negative real into int32 without overflow.
std::int32_t truncToInt(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(x);
}

}  // namespace

ToneDetector::ToneDetector(audio::AudioLayer& audio) : m_audio(audio) {}

void ToneDetector::buildTables(Channel& c, std::int32_t index, std::int32_t periods) {
    c.appliedIndex = index;
    c.appliedPeriods = periods;
    const double p0 = 20480.0 / static_cast<double>(300 + 10 * index);
    c.window = static_cast<std::int32_t>(roundHalfEvenReal(static_cast<double>(periods) * p0));
    c.period = static_cast<double>(c.window) / static_cast<double>(periods);
    for (std::int32_t i = 0; i < periods; ++i) {
        for (int j = 0; j < 4; ++j) {
            // i*P + (j*P)/4, in this order: several entries that are whole numbers on paper
            // land just below them in double, and the tables keep that.
            const double x = static_cast<double>(i) * c.period + (static_cast<double>(j) * c.period) / 4.0;
            const auto lower = static_cast<std::int32_t>(std::trunc(x));
            const auto ju = static_cast<std::size_t>(j);
            const auto iu = static_cast<std::size_t>(i);
            c.lower[ju][iu] = lower;
            c.upper[ju][iu] = lower + 1;
            c.fraction[ju][iu] = x - static_cast<double>(lower);
            c.taps[iu].lower[ju] = lower;
            c.taps[iu].fraction[ju] = c.fraction[ju][iu];
        }
    }
}

void ToneDetector::applySettings(Channel& c) {
    const std::int32_t index = c.requestedIndex.load(std::memory_order_relaxed);
    const std::int32_t periods = c.requestedPeriods.load(std::memory_order_relaxed);
    if (index != c.appliedIndex || periods != c.appliedPeriods) buildTables(c, index, periods);
}

double ToneDetector::correlate(const Channel& c, std::int32_t periods) {
    // r[k] is the sample k frames old; the upper neighbour of an offset is always offset + 1.
    // Quarters 0 and 1 are computed as one pair of lanes and quarters 2 and 3 as another: each
    // lane does exactly the scalar arithmetic, so I and Q come out bit for bit as summed one by
    // one, in rising i.
    using Pair = double __attribute__((vector_size(16)));
    const double* r = c.ring.data() + c.position;
    const auto n = static_cast<std::size_t>(periods);
    Pair sum = {0.0, 0.0};  // {I, Q}
    for (std::size_t i = 0; i < n; ++i) {
        const Channel::Tap& t = c.taps[i];
        const double* p0 = r + t.lower[0];
        const double* p1 = r + t.lower[1];
        const double* p2 = r + t.lower[2];
        const double* p3 = r + t.lower[3];
        const Pair lo01 = {p0[0], p1[0]};
        const Pair hi01 = {p0[1], p1[1]};
        const Pair lo23 = {p2[0], p3[0]};
        const Pair hi23 = {p2[1], p3[1]};
        const Pair f01 = {t.fraction[0], t.fraction[1]};
        const Pair f23 = {t.fraction[2], t.fraction[3]};
        const Pair s01 = lo01 + (hi01 - lo01) * f01;
        const Pair s23 = lo23 + (hi23 - lo23) * f23;
        sum += s01 - s23;
    }
    return std::sqrt(sum[0] * sum[0] + sum[1] * sum[1]);
}

void ToneDetector::decide(Channel& c, double amplitude, Event<std::int32_t>& key, Event<std::int32_t>& time) {
    c.amplitude = amplitude;
    c.slow = c.slow * kSlowKeep + amplitude * kSlowTake;
    c.fast = c.fast * kFastKeep + amplitude * kFastTake;
    const double ratio = c.slow == 0.0 ? 0.0 : c.fast / c.slow;
    const std::int32_t next = nextKeyState(c.key, ratio, c.slow, c.threshold.load(std::memory_order_relaxed));
    if (next != c.key) {
        c.key = next;
        c.lastChange = m_tick;
        key(next);
        time(m_tick);
    }
}

std::int32_t ToneDetector::nextKeyState(std::int32_t key, double ratio, double slow, double threshold) {
    if (key == 1) return ratio < kRatioDown ? 0 : 1;
    return ratio > kRatioUp && slow > threshold ? 1 : 0;
}

void ToneDetector::doSamples(const TData& block) {
    const ByteStream* s = block.stream();
    if (s == nullptr) {
        // Not a stream: ignored entirely, but frequency and period settings still apply.
        if (initialised()) {
            applySettings(m_red);
            applySettings(m_blue);
        }
        return;
    }
    processBlock(s->data + std::min(s->position, s->size), s->remaining());
}

void ToneDetector::processBlock(const std::uint8_t* bytes, std::size_t length) {
    if (!initialised()) return;  // the tables are not built yet
    applySettings(m_red);
    applySettings(m_blue);

    m_blockPeak = 0;
    const std::size_t frames = length / 4;
    for (std::size_t f = 0; f < frames; ++f) {
        if (m_red.position <= 0) m_red.position = m_red.window;
        --m_red.position;
        if (m_blue.position <= 0) m_blue.position = m_blue.window;
        --m_blue.position;

        if (++m_keyRingPosition == kKeyRingUsed) m_keyRingPosition = 0;

        const std::uint8_t* frame = bytes + 4 * f;
        const auto left = static_cast<std::int16_t>(static_cast<std::uint16_t>(frame[0] | (frame[1] << 8)));
        const auto redPos = static_cast<std::size_t>(m_red.position);
        const auto bluePos = static_cast<std::size_t>(m_blue.position);
        m_red.ring[redPos] = left;
        m_blue.ring[bluePos] = left;  // (exact: a 16-bit sample as a double)

        const std::int32_t magnitude = left < 0 ? -static_cast<std::int32_t>(left) : left;
        if (magnitude > m_blockPeak) m_blockPeak = magnitude;

        m_red.ring[redPos + static_cast<std::size_t>(m_red.window)] = m_red.ring[redPos];
        m_blue.ring[bluePos + static_cast<std::size_t>(m_blue.window)] = m_blue.ring[bluePos];

        m_tick = tickAdd(m_tick, 1);

        const auto keyPos = static_cast<std::size_t>(m_keyRingPosition);
        decide(m_red, correlate(m_red, m_red.appliedPeriods), onRedKey, onRedTime);
        m_redKeys[keyPos].store(static_cast<std::uint8_t>(m_red.key), std::memory_order_relaxed);
        decide(m_blue, correlate(m_blue, m_blue.appliedPeriods), onBlueKey, onBlueTime);
        m_blueKeys[keyPos].store(static_cast<std::uint8_t>(m_blue.key), std::memory_order_relaxed);
    }
    endOfBlock();
}

std::int32_t ToneDetector::levelOf(double slow) {
    if (!(slow > 0.0)) return 0;
    return static_cast<std::int32_t>(std::trunc(100.0 * std::log(slow)));
}

void ToneDetector::endOfBlock() {
    // 1. Spectrum strip and column colours. Without a spectrum the block shows an empty strip.
    if (!m_audio.spectrum(static_cast<audio::Handle>(m_captureChannel), m_spectrum)) m_spectrum.fill(0.0f);
    StripSurface* surface = stripWindow();
    if (surface != nullptr) surface->beginDraw();
    const double scale = m_scale.load(std::memory_order_relaxed);
    for (int i = 0; i < kStripWidth; ++i) {
        const double v = static_cast<double>(m_spectrum[static_cast<std::size_t>(kFirstColumnBin + i)]);
        const std::int32_t t = truncToInt(v * scale * 720.0);
        m_lastColumn = t > 255 ? 65280 : t * 256;
        onColumn(m_lastColumn);
        if (surface != nullptr) {
            const std::int32_t background =
                i == m_red.appliedIndex ? kRed : (i == m_blue.appliedIndex ? kBlue : kTeal);
            surface->verticalLine(i, 0, kStripHeight - 1, background, 1);
            const std::int32_t h = truncToInt(64.0 * v * scale);
            surface->verticalLine(i, kStripHeight - h, kStripHeight - 1, kGreen, 2);  // clipped at the top
        }
    }
    if (surface != nullptr) surface->endDraw();

    // 2. Input level colour and peak.
    const std::int32_t color = m_blockPeak > 31000 ? kRed : (m_blockPeak > 21900 ? kYellow : kDarkGreen);
    onPeakColor(color);
    onPeak(m_blockPeak);

    // 3. Channel levels.
    onRedLevel(static_cast<double>(levelOf(m_red.slow)));
    onBlueLevel(static_cast<double>(levelOf(m_blue.slow)));

    // 4, 5. Keep-alives: repeat at every block end while the key stays unchanged.
    if (tickDiff(m_tick, m_red.lastChange) > kKeepAliveTicks) onRedTime(m_tick);
    if (tickDiff(m_tick, m_blue.lastChange) > kKeepAliveTicks) onBlueTime(m_tick);
}

void ToneDetector::doInit(const TData&) {
    m_initialised.store(false, std::memory_order_release);
    m_tick = 0;
    m_toneCounter.store(kToneCounterStart);
    for (Channel* c : {&m_red, &m_blue}) {
        c->fast = 0.0;
        c->slow = 0.0;
        c->requestedPeriods.store(kDefaultPeriods);
        c->threshold.store(kDefaultThreshold);
    }
    m_keyRingPosition = 0;
    m_toneReadPosition.store(0);
    m_red.requestedIndex.store(kDefaultRedIndex);
    m_blue.requestedIndex.store(kDefaultBlueIndex);
    m_scale.store(1.0);
    // Both channels listen where the strip marks them: blue gets its own tables for 1910 Hz.
    buildTables(m_red, kDefaultRedIndex, kDefaultPeriods);
    buildTables(m_blue, kDefaultBlueIndex, kDefaultPeriods);

    // Monitor generator.
    const std::int32_t rate = outputRate();
    m_outputRate.store(rate);
    const double safeRate = rate > 0 ? static_cast<double>(rate) : static_cast<double>(audio::kRate);
    m_redToneStep.store(900.0 * std::numbers::pi / safeRate);
    m_blueToneStep.store(700.0 * std::numbers::pi / safeRate);
    m_redVolume.store(kDefaultVolume);
    m_blueVolume.store(kDefaultVolume);

    m_captureChannel = captureChannel();

    m_initialised.store(true, std::memory_order_release);

    const audio::Handle stream = m_audio.createStream(
        audio::kRate, audio::kChannels,
        [this](audio::Handle, std::uint8_t* buffer, std::size_t bytes) { return fill(buffer, bytes); });
    m_monitorStream.store(static_cast<std::int32_t>(stream));
    const auto error = static_cast<std::int32_t>(m_audio.lastError());
    if (error != 0) onError(error);
}

void ToneDetector::doRedFrequency(const TData& index) { m_red.requestedIndex.store(clampIndex(index.toInt())); }
void ToneDetector::doBlueFrequency(const TData& index) { m_blue.requestedIndex.store(clampIndex(index.toInt())); }
void ToneDetector::doRedPeriods(const TData& k) { m_red.requestedPeriods.store(clampPeriods(k.toInt())); }
void ToneDetector::doBluePeriods(const TData& k) { m_blue.requestedPeriods.store(clampPeriods(k.toInt())); }

void ToneDetector::doRedThreshold(const TData& v) {
    m_red.threshold.store(std::exp(static_cast<double>(v.toInt()) / 100.0));
}
void ToneDetector::doBlueThreshold(const TData& v) {
    m_blue.threshold.store(std::exp(static_cast<double>(v.toInt()) / 100.0));
}

void ToneDetector::doScale(const TData& x) {
    std::int32_t v = x.toInt();
    if (v <= 0) v = 100;
    m_scale.store(100.0 / static_cast<double>(v));
}

// A tone setting before the output rate is known is dropped: initialisation sets the
// start tones anyway.
void ToneDetector::doRedTone(const TData& hz) {
    const std::int32_t rate = m_outputRate.load();
    if (rate > 0) m_redToneStep.store(static_cast<double>(hz.toInt()) * std::numbers::pi / static_cast<double>(rate));
}
void ToneDetector::doBlueTone(const TData& hz) {
    const std::int32_t rate = m_outputRate.load();
    if (rate > 0) m_blueToneStep.store(static_cast<double>(hz.toInt()) * std::numbers::pi / static_cast<double>(rate));
}
void ToneDetector::doRedVolume(const TData& amplitude) { m_redVolume.store(amplitude.toInt()); }
void ToneDetector::doBlueVolume(const TData& amplitude) { m_blueVolume.store(amplitude.toInt()); }

void ToneDetector::doSwapSide(const TData& v) {
    // An atomic add, so a press racing with the output thread is never lost.
    m_toneCounter.fetch_add(v.toInt() != 0 ? 1 : -1);
}

std::size_t ToneDetector::fill(std::uint8_t* buffer, std::size_t bytes) {
    const double redStep = m_redToneStep.load(std::memory_order_relaxed);
    const double blueStep = m_blueToneStep.load(std::memory_order_relaxed);
    const std::int32_t redVolume = m_redVolume.load(std::memory_order_relaxed);
    const std::int32_t blueVolume = m_blueVolume.load(std::memory_order_relaxed);
    std::int32_t position = m_toneReadPosition.load(std::memory_order_relaxed);
    const std::size_t values = bytes / 2;
    for (std::size_t k = 0; k < values; ++k) {
        // fetch_add wraps like the 32-bit counter it models.
        const std::int32_t counter = tickAdd(m_toneCounter.fetch_add(1, std::memory_order_relaxed), 1);
        std::int32_t value = 0;
        if (counter % 2 != 0) {
            if (++position == kKeyRingUsed) position = 0;
            const auto p = static_cast<std::size_t>(position);
            const std::int32_t kr = m_redKeys[p].exchange(0, std::memory_order_relaxed);
            const std::int32_t kb = m_blueKeys[p].exchange(0, std::memory_order_relaxed);
            const double c = static_cast<double>(counter);
            const double sum = std::sin(c * redStep) * static_cast<double>(kr * redVolume) +
                               std::sin(c * blueStep) * static_cast<double>(kb * blueVolume);
            // Both tones at full volume could pass the 16-bit range: clamp, never wrap.
            value = static_cast<std::int32_t>(std::trunc(std::clamp(sum, -32768.0, 32767.0)));
        }
        const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        buffer[2 * k] = static_cast<std::uint8_t>(u & 0xFF);
        buffer[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    if (bytes % 2 != 0) buffer[bytes - 1] = 0;
    m_toneReadPosition.store(position, std::memory_order_relaxed);
    return bytes;
}

}  // namespace twincw::detector
