#include "chain/auto_channels.h"

#include <algorithm>
#include <cmath>

namespace twincw::chain {

namespace {

Channel ours(autorx::Channel c) { return c == autorx::Channel::Red ? Channel::Red : Channel::Blue; }
autorx::Channel theirs(Channel c) { return c == Channel::Red ? autorx::Channel::Red : autorx::Channel::Blue; }

}  // namespace

AutoChannels::AutoChannels() : m_pair(m_engine) {
    m_pair.onCurrentLine.bind([this](autorx::Channel c, std::string_view line) { onLine(ours(c), line); });
    m_pair.onFinishedLine.bind([this](autorx::Channel c, std::string_view line) { onFinished(ours(c), line); });
    m_pair.onKey.bind([this](autorx::Channel c, bool down, std::int64_t tick) { onKey(ours(c), down, tick); });
}

void AutoChannels::start(bool latin) {
    m_engine.reset();
    m_pair.reset();
    m_engine.setStartLatin(latin);
    m_seenId = {};
    publish();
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
    const bool chosen = m_pair.choose(theirs(c), hz);
    publish();
    return chosen;
}

void AutoChannels::publish() {
    for (Channel c : kBothChannels) {
        const std::size_t i = indexOf(c);
        const autorx::SignalInfo* s = m_pair.signal(theirs(c));
        m_hz[i].store(s ? static_cast<std::int32_t>(std::lround(s->frequencyHz)) : 0, std::memory_order_relaxed);
        m_dot[i].store(s ? s->dotTicks : 0.0, std::memory_order_relaxed);
        // A signal's alphabet only ever goes from Latin to Cyrillic.
        const int id = s ? s->id : 0;
        const bool latin = s && s->alphabetLatin;
        if (id != 0 && id == m_seenId[i] && m_seenLatin[i] && !latin) onCyrillic(c);
        m_seenId[i] = id;
        m_seenLatin[i] = latin;
    }
}

}  // namespace twincw::chain
