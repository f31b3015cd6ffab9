#include "chain/receive_chain.h"

namespace twincw::chain {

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

void ChannelPath::setFrequencyHz(std::int32_t hz) { m_conversion.doTyped(hz); }

void ChannelPath::pickColumn(std::int32_t x) {
    m_pickX = x;
    m_conversion.doPick();
}

void ChannelPath::setPeriods(std::int32_t k) { m_chain.m_detector->setPeriods(m_id, k); }
void ChannelPath::setThresholdExponent(std::int32_t v) { m_chain.m_detector->setThresholdExponent(m_id, v); }
void ChannelPath::setTone(std::int32_t hz) { m_chain.m_monitor.setTone(m_id, hz); }
void ChannelPath::setVolume(std::int32_t amplitude) { m_chain.m_monitor.setVolume(m_id, amplitude); }
double ChannelPath::dotLength() const { return m_chain.m_routing.dotLength(m_id); }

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
        d.events(c).onKey.bind([this, &path, c](std::int32_t state) {
            path.onKey(state);
            m_routing.doKey(c, state);
        });
        d.events(c).onTime.bind([this, &path, c](std::int32_t tick) {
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
    if (m_spectrumWanted) m_tap->push(interleaved.data(), interleaved.size() / 2);
    m_detector->process(interleaved);
}

void ReceiveChain::processBytes(const std::uint8_t* bytes, std::size_t length) {
    if (m_spectrumWanted) m_tap->pushBytes(bytes, length);
    m_detector->processBlock(bytes, length);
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
    for (Channel c : kBothChannels) {
        const auto& d = m_routing.decoder(c);
        if (!d.line().empty() || !d.code().empty()) return true;
    }
    return false;
}

}  // namespace twincw::chain
