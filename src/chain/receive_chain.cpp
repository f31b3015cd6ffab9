#include "chain/receive_chain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "autorx/band_front_end.h"
#include "chain/auto_channels.h"
#include "decoder/morse_table.h"

namespace twincw::chain {

namespace {

// How far back an automatic key change may still be written into the key rings: well inside
// the lap the monitor plays behind the detector.
constexpr std::int64_t kKeyBackfillTicks = 16384;

// A pick made as automatic mode starts waits up to 10 s for a signal within 50 Hz of it (the
// spacing the receiver keeps signals apart by; the nearest one is taken).
constexpr std::int64_t kPickWaitTicks = 10 * kFrameRate;
constexpr double kPickNearHz = 50.0;

std::int32_t indexOfHz(double hz) {
    return std::clamp(static_cast<std::int32_t>(std::lround(tuning::FrequencyConversion::indexFormula(hz))), 0, 255);
}

}  // namespace

ChannelPath::ChannelPath(ReceiveChain& chain, Channel id, tuning::FrequencyConversion& conversion)
    : onLine(chain.m_routing.events(id).onLine),
      onFinished(chain.m_routing.events(id).onFinished),
      onAlphabet(chain.m_routing.events(id).onAlphabet),
      onFrequencyDisplay(conversion.onDisplay),
      onFrequency(conversion.onFrequency),
      m_chain(chain),
      m_id(id),
      m_conversion(conversion) {
    m_conversion.pickX.bind([this] { return m_pickX; });
}

void ChannelPath::setFrequencyHz(std::int32_t hz) {
    if (m_chain.automatic()) return m_chain.requestChoice(m_id, hz);
    m_conversion.doTyped(hz);
}

void ChannelPath::pickColumn(std::int32_t x) {
    if (m_chain.automatic())
        return m_chain.requestChoice(m_id, static_cast<std::int32_t>(tuning::FrequencyConversion::frequencyFormula(x)));
    m_pickX = x;
    m_conversion.doPick();
}

void ChannelPath::awaitSignal(std::int32_t hz) {
    if (m_chain.automatic()) m_chain.requestWait(m_id, hz);
}

void ChannelPath::setPeriods(std::int32_t k) { m_chain.m_detector->setPeriods(m_id, k); }
void ChannelPath::setThresholdExponent(std::int32_t v) { m_chain.m_detector->setThresholdExponent(m_id, v); }
void ChannelPath::setTone(std::int32_t hz) { m_chain.m_monitor.setTone(m_id, hz); }
void ChannelPath::setVolume(std::int32_t amplitude) { m_chain.m_monitor.setVolume(m_id, amplitude); }
double ChannelPath::dotLength() const {
    if (m_chain.automatic()) return m_chain.m_auto->dotTicks(m_id);
    return m_chain.m_routing.dotLength(m_id);
}

std::int32_t ChannelPath::listeningHz() const {
    if (m_chain.automatic()) return m_chain.m_auto->frequencyHz(m_id);
    return frequencyHz();
}

ReceiveChain::ReceiveChain()
    : onAlphabet(m_routing.onAlphabet),
      m_detector(std::make_unique<detector::ToneDetector>()),
      m_monitor(m_detector->keyRings()),
      m_tap(std::make_unique<detector::SpectrumTap>()),
      m_picture(std::make_unique<detector::SpectrumPicture>()) {
    detector::ToneDetector& d = *m_detector;
    for (Channel c : kBothChannels) {
        m_paths[indexOf(c)].reset(new ChannelPath(*this, c, m_conversions[indexOf(c)]));
        ChannelPath& path = *m_paths[indexOf(c)];
        // The key store and the decoder see each change after the chain's own listeners, so a
        // trace prints "key" and "time" ahead of what the decoder makes of them.
        // In automatic mode the detector's keying goes nowhere: the channel's events carry the
        // automatic receiver's.
        d.events(c).onKey.bind([this, &path, c](std::int32_t state) {
            if (m_autoOn) return;
            path.onKey(state);
            m_routing.doKey(c, state);
        });
        d.events(c).onTime.bind([this, &path, c](std::int32_t tick) {
            if (m_autoOn) return;
            path.onTime(tick);
            m_routing.doTime(c, tick);
        });
        d.events(c).onLevel.bind([&path](double level) { path.onLevel(level); });
        m_conversions[indexOf(c)].onIndex.bind([&d, c](std::int32_t n) { d.setFrequencyIndex(c, n); });
    }
    d.onBlockEnd.bind([this] { blockEnd(); });
    d.onPeakColor.bind([this](std::int32_t color) { onPeakColor(color); });
    d.onPeak.bind([this](std::int32_t peak) { onPeak(peak); });
}

ReceiveChain::~ReceiveChain() = default;

void ReceiveChain::startDetector(std::int32_t outputRate) {
    m_detector->doInit();
    m_monitor.init(outputRate);
    m_tap->clear();
}

void ReceiveChain::process(std::span<const std::int16_t> interleaved) {
    applyMode();
    const bool feed = m_autoOn || m_bandWanted.load(std::memory_order_acquire);
    if (feed && !m_bandFed) m_band->reset();  // the first listener hears a band of its own
    m_bandFed = feed;
    if (m_spectrumWanted) m_tap->push(interleaved.data(), interleaved.size() / 2);
    m_detector->doSamples(interleaved);
    if (m_autoOn)
        runAutomatic(interleaved);
    else if (feed)
        m_band->process(interleaved);
}

autorx::BandFrontEnd& ReceiveChain::bandFrontEnd() {
    if (!m_band) m_band = std::make_unique<autorx::BandFrontEnd>();
    return *m_band;
}

void ReceiveChain::dialMoved(const std::function<double(double)>& toneNow) {
    const auto hzOf = [](double hz) { return hz >= 1.0 ? static_cast<std::int32_t>(std::lround(hz)) : 0; };
    const auto moved = [&](double hz) { return hzOf(toneNow(hz)); };
    if (m_autoOn) {
        const std::array<double, 2> tones = m_auto->dialMoved(toneNow);
        for (Channel c : kBothChannels) {
            const std::size_t i = indexOf(c);
            // A pick still waiting (or not yet applied) waits for its signal at the new tone;
            // otherwise the channel waits for the signal it had.
            std::int32_t asked = m_choiceHz[i].exchange(0, std::memory_order_relaxed);
            if (const std::int32_t wait = m_waitHz[i].exchange(0, std::memory_order_relaxed)) asked = wait;
            const std::int32_t waiting = asked != 0 ? asked : m_pendingHz[i];
            m_pendingHz[i] = waiting != 0 ? moved(waiting) : hzOf(tones[i]);
            m_pendingUntil[i] = m_auto->tick() + kPickWaitTicks;
        }
    } else {
        // A pick made with the switch, the mode not started yet: its signal is at its new tone.
        for (auto* picks : {&m_choiceHz, &m_waitHz})
            for (auto& choice : *picks)
                if (std::int32_t asked = choice.load(std::memory_order_relaxed); asked != 0)
                    choice.compare_exchange_strong(asked, std::max(moved(asked), 1), std::memory_order_relaxed);
    }
    if (m_bandFed) m_band->reset();
}

void ReceiveChain::setAutomatic(bool on) {
    if (on && !m_auto) {
        m_auto = std::make_unique<AutoChannels>(bandFrontEnd());
        m_auto->onLine.bind([this](Channel c, std::string_view line) { m_routing.events(c).onLine(line); });
        m_auto->onFinished.bind([this](Channel c, std::string_view line) { m_routing.events(c).onFinished(line); });
        m_auto->onKey.bind([this](Channel c, bool down, std::int64_t tick) { autoKey(c, down, tick); });
        // Each signal keeps its own alphabet: the channel tells it, but the shared alphabet (the
        // "Engl" box) stays the operator's, where every new signal starts.
        m_auto->onAlphabet.bind([this](Channel c, bool latin) {
            m_routing.events(c).onAlphabet(latin ? decoder::kLatin : decoder::kCyrillic);
        });
    }
    m_autoWanted.store(on, std::memory_order_release);
}

void ReceiveChain::finishAutomaticLines() {
    if (m_autoOn) m_auto->flush();
}

void ReceiveChain::requestChoice(Channel c, std::int32_t hz) {
    m_choiceHz[indexOf(c)].store(std::max(hz, 1), std::memory_order_relaxed);
}

void ReceiveChain::requestWait(Channel c, std::int32_t hz) {
    m_waitHz[indexOf(c)].store(std::max(hz, 1), std::memory_order_relaxed);
}

void ReceiveChain::applyMode() {
    const bool wanted = m_autoWanted.load(std::memory_order_acquire);
    const bool told = m_alphabetTold.exchange(false, std::memory_order_acquire);
    if (wanted == m_autoOn) {
        if (m_autoOn && told) m_auto->setLatin(alphabet() == 1);
        return;
    }
    m_autoOn = wanted;
    if (wanted) {
        // A pick made with the switch (the band view's click) waits for the new start's signals.
        for (Channel c : kBothChannels) {
            const std::size_t i = indexOf(c);
            m_pendingHz[i] = m_choiceHz[i].exchange(0, std::memory_order_relaxed);
            if (const std::int32_t wait = m_waitHz[i].exchange(0, std::memory_order_relaxed)) m_pendingHz[i] = wait;
        }
        m_pendingUntil.fill(kPickWaitTicks);
        m_auto->start(alphabet() == 1);
        m_autoKey = {};
        m_autoRingStart = m_detector->keyRingPosition();
        return;
    }
    m_pendingHz = {};
    for (auto& hz : m_choiceHz) hz.store(0, std::memory_order_relaxed);
    for (auto& hz : m_waitHz) hz.store(0, std::memory_order_relaxed);
    m_auto->stop();
    for (Channel c : kBothChannels) m_detector->setFrequencyIndex(c, indexOfHz(m_conversions[indexOf(c)].frequency()));
}

void ReceiveChain::runAutomatic(std::span<const std::int16_t> interleaved) {
    const auto frames = static_cast<std::int64_t>(interleaved.size() / 2);
    m_autoBlockEnd = m_auto->tick() + frames;
    // The detector has just written its own keying for these frames: the automatic channels'
    // state replaces it, and a change the receiver reports late is written back to its tick.
    for (Channel c : kBothChannels) {
        auto& ring = m_detector->keyRings().of(c);
        for (std::int64_t t = m_auto->tick(); t < m_autoBlockEnd; ++t)
            ring[static_cast<std::size_t>((m_autoRingStart + t + 1) % detector::kKeyRingUsed)].store(
                m_autoKey[indexOf(c)], std::memory_order_relaxed);
    }
    // A pick goes to the signal nearest it. One made as the mode started, or by the band view
    // (awaitSignal), waits until the receiver has found a signal near it, so that it does not land on the first signal
    // found elsewhere; after kPickWaitTicks it takes the nearest there is. A new pick replaces it. After a move of the
    // dial each channel waits so for its signal at its new tone.
    for (Channel c : kBothChannels) {
        const std::size_t i = indexOf(c);
        if (const std::int32_t hz = m_waitHz[i].exchange(0, std::memory_order_relaxed)) {
            m_pendingHz[i] = hz;
            m_pendingUntil[i] = m_auto->tick() + kPickWaitTicks;
        }
        const bool settling = m_auto->tick() < m_pendingUntil[i];
        if (const std::int32_t hz = m_choiceHz[i].exchange(0, std::memory_order_relaxed)) {
            m_pendingHz[i] = 0;
            m_auto->choose(c, hz);
        } else if (m_pendingHz[i] != 0) {
            const double within = settling ? kPickNearHz : std::numeric_limits<double>::infinity();
            if (m_auto->choose(c, m_pendingHz[i], within) || !settling) m_pendingHz[i] = 0;
        }
    }
    m_band->process(interleaved);
    m_auto->process(interleaved);
    for (Channel c : kBothChannels)
        if (const std::int32_t hz = m_auto->frequencyHz(c)) m_detector->setFrequencyIndex(c, indexOfHz(hz));
}

void ReceiveChain::autoKey(Channel c, bool down, std::int64_t tick) {
    const auto state = static_cast<std::uint8_t>(down ? 1 : 0);
    m_autoKey[indexOf(c)] = state;
    m_paths[indexOf(c)]->onKey(state);
    auto& ring = m_detector->keyRings().of(c);
    // (A signal found on a front end that ran before the mode started may report its first
    // change a few frames before the mode's tick 0.)
    for (std::int64_t t = std::max({tick, m_autoBlockEnd - kKeyBackfillTicks, std::int64_t{0}}); t < m_autoBlockEnd;
         ++t)
        ring[static_cast<std::size_t>((m_autoRingStart + t + 1) % detector::kKeyRingUsed)].store(
            state, std::memory_order_relaxed);
}

void ReceiveChain::blockEnd() {
    if (!m_spectrumWanted) return;
    m_tap->magnitudes(m_spectrum);
    const detector::ToneDetector& d = *m_detector;
    m_picture->build(m_spectrum, d.scale(), d.red().appliedIndex, d.blue().appliedIndex);
    onSpectrum(*m_picture);
}

void ReceiveChain::selectSpeed(std::string_view entry) {
    m_speed.doSelect(entry);
    m_routing.setFixedDot(m_speed.selectedDot());
}

bool ReceiveChain::linePending() const {
    if (m_autoOn) return false;
    for (Channel c : kBothChannels) {
        const auto& d = m_routing.decoder(c);
        if (!d.line().empty() || !d.code().empty()) return true;
    }
    return false;
}

}  // namespace twincw::chain
