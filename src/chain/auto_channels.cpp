#include "chain/auto_channels.h"

#include <algorithm>
#include <cmath>

namespace twincw::chain {

AutoChannels::AutoChannels() : m_pair(m_engine) { bind(); }

AutoChannels::AutoChannels(autorx::BandFrontEnd& shared) : m_engine(shared, autorx::Config{}), m_pair(m_engine) {
    m_engine.setListening(false);
    bind();
}

void AutoChannels::bind() {
    m_pair.onCurrentLine.bind([this](Channel c, std::string_view line) { onLine(c, line); });
    m_pair.onFinishedLine.bind([this](Channel c, std::string_view line) { onFinished(c, line); });
    m_pair.onKey.bind([this](Channel c, bool down, std::int64_t tick) { onKey(c, down, m_tickBase + tick); });
    m_engine.onAlphabet.bind([this](int id, bool latin) {
        for (const Channel c : kBothChannels)
            if (m_pair.signalId(c) == id) onAlphabet(c, latin);
    });
}

void AutoChannels::setLatin(bool latin) {
    m_engine.setStartLatin(latin);
    for (const Channel c : kBothChannels)
        if (const int id = m_pair.signalId(c)) m_engine.setAlphabet(id, latin);
}

void AutoChannels::start(bool latin) {
    m_engine.setListening(true);
    m_engine.reset();
    m_tickBase = 0;
    m_pair.reset();
    m_engine.setStartLatin(latin);
    publish();
}

void AutoChannels::stop() {
    m_engine.flush();
    m_engine.setListening(false);
}

std::array<double, 2> AutoChannels::dialMoved(const std::function<double(double)>& toneNow) {
    m_engine.flush();
    std::array<double, 2> tones{};
    for (const Channel c : kBothChannels)
        if (const autorx::SignalInfo* s = m_pair.signal(c)) tones[indexOf(c)] = toneNow(s->frequencyHz);
    m_tickBase += m_engine.tick();
    m_engine.reset();
    m_pair.reset();
    publish();
    return tones;
}

void AutoChannels::process(std::span<const std::int16_t> interleaved) {
    m_engine.process(interleaved);
    m_pair.update();
    publish();
}

bool AutoChannels::choose(Channel c, double hz, double withinHz) {
    const auto signals = m_engine.signals();
    if (std::none_of(signals.begin(), signals.end(),
                     [&](const autorx::SignalInfo& s) { return std::abs(s.frequencyHz - hz) <= withinHz; }))
        return false;
    const bool chosen = m_pair.choose(c, hz);
    publish();
    return chosen;
}

void AutoChannels::publish() {
    for (Channel c : kBothChannels) {
        const std::size_t i = indexOf(c);
        const autorx::SignalInfo* s = m_pair.signal(c);
        m_hz[i].store(s ? static_cast<std::int32_t>(std::lround(s->frequencyHz)) : 0, std::memory_order_relaxed);
        m_dot[i].store(s ? s->dotTicks : 0.0, std::memory_order_relaxed);
    }
}

}  // namespace twincw::chain
