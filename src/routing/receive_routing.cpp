#include "routing/receive_routing.h"

namespace twincw::routing {

ReceiveRouting::ReceiveRouting() {
    for (Channel c : kBothChannels) {
        decoder::TimingDecoder& d = m_decoders[indexOf(c)];
        ChannelEvents& out = m_events[indexOf(c)];
        d.keyState.bind([this, c] { return m_keys[indexOf(c)]; });
        d.alphabet.bind([this] { return m_alphabet.load(std::memory_order_relaxed); });
        d.fixedDot.bind([this] { return m_fixedDot.load(std::memory_order_relaxed); });
        d.onCurrentLine.bind([&out](std::string_view text) { out.onLine(text); });
        d.onFinishedLine.bind([&out](std::string_view text) { out.onFinished(text); });
        // Store first, so that whatever the events reach already sees the new alphabet.
        d.onAlphabet.bind([this, &out](std::int32_t value) {
            m_alphabet.store(value, std::memory_order_relaxed);
            out.onAlphabet(value);
            onAlphabet(value);
        });
    }
}

void ReceiveRouting::reset() {
    for (auto& d : m_decoders) d.doReset();
}

void ReceiveRouting::setLineCap(const TData& cap) {
    for (auto& d : m_decoders) d.doLineCap(cap);
}

}  // namespace twincw::routing
