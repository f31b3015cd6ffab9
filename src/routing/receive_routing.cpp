#include "routing/receive_routing.h"

#include "detector/tone_detector.h"

namespace twincw::routing {

ReceiveRouting::ReceiveRouting() {
    m_decoderA.keyState.bind([this] { return m_redKey; });
    m_decoderB.keyState.bind([this] { return m_blueKey; });
    for (auto* d : {&m_decoderA, &m_decoderB}) {
        d->alphabet.bind([this] { return m_alphabet.load(std::memory_order_relaxed); });
        d->fixedDot.bind([this] { return m_fixedDot.load(std::memory_order_relaxed); });
    }
    m_decoderA.onCurrentLine.bind([this](std::string_view text) { onRedLine(text); });
    m_decoderB.onCurrentLine.bind([this](std::string_view text) { onBlueLine(text); });
    m_decoderA.onFinishedLine.bind([this](std::string_view text) { onRedFinished(text); });
    m_decoderB.onFinishedLine.bind([this](std::string_view text) { onBlueFinished(text); });
    // Store first, so that whatever the events reach already sees the new alphabet.
    m_decoderA.onAlphabet.bind([this](std::int32_t value) {
        m_alphabet.store(value, std::memory_order_relaxed);
        onRedAlphabet(value);
        onAlphabet(value);
    });
    m_decoderB.onAlphabet.bind([this](std::int32_t value) {
        m_alphabet.store(value, std::memory_order_relaxed);
        onBlueAlphabet(value);
        onAlphabet(value);
    });
}

void ReceiveRouting::connect(detector::ToneDetector& detector) {
    detector.onRedKey.bind([this](std::int32_t state) { doRedKey(state); });
    detector.onRedTime.bind([this](std::int32_t tick) { doRedTime(tick); });
    detector.onBlueKey.bind([this](std::int32_t state) { doBlueKey(state); });
    detector.onBlueTime.bind([this](std::int32_t tick) { doBlueTime(tick); });
}

void ReceiveRouting::reset() {
    m_decoderA.doReset();
    m_decoderB.doReset();
}

void ReceiveRouting::setLineCap(const TData& cap) {
    m_decoderA.doLineCap(cap);
    m_decoderB.doLineCap(cap);
}

}  // namespace twincw::routing
