#include "headless/headless_receiver.h"

namespace twincw::headless {

HeadlessReceiver::HeadlessReceiver(const ReceiverSettings& settings, TraceWriter* trace) {
    chain::ReceiveChain& c = m_chain;
    const detector::ToneDetector& d = c.detector();
    if (trace != nullptr) {
        for (Channel id : kBothChannels) {
            chain::ChannelPath& p = c.channel(id);
            const char s = letterOf(id);
            p.onKey.bind([trace, &d, s](std::int32_t v) { trace->number(d.tick(), s, "key", v); });
            p.onTime.bind([trace, &d, s](std::int32_t t) { trace->number(d.tick(), s, "time", t); });
            p.onLine.bind([trace, &d, s](std::string_view text) { trace->text(d.tick(), s, "line", text); });
            p.onFinished.bind([trace, &d, s](std::string_view text) { trace->text(d.tick(), s, "finished", text); });
            p.onAlphabet.bind([trace, &d, s](std::int32_t a) { trace->number(d.tick(), s, "alphabet", a); });
            p.onLevel.bind(
                [trace, &d, s](double v) { trace->number(d.tick(), s, "level", static_cast<std::int64_t>(v)); });
        }
        c.onPeak.bind([trace, &d](std::int32_t p) { trace->number(d.tick(), '-', "peak", p); });
    }

    // Start-up as in the window: decoders reset, detector initialised once capture runs.
    c.resetDecoders();
    c.startDetector();

    // The operator's settings, in the order of the window's controls.
    if (settings.redHz) c.channel(Channel::Red).setFrequencyHz(*settings.redHz);
    if (settings.blueHz) c.channel(Channel::Blue).setFrequencyHz(*settings.blueHz);
    if (settings.redThreshold) c.channel(Channel::Red).setThresholdExponent(*settings.redThreshold);
    if (settings.redPeriods) c.channel(Channel::Red).setPeriods(*settings.redPeriods);
    if (settings.blueThreshold) c.channel(Channel::Blue).setThresholdExponent(*settings.blueThreshold);
    if (settings.bluePeriods) c.channel(Channel::Blue).setPeriods(*settings.bluePeriods);
    c.routing().setFixedDot(settings.fixedDot);
    c.setAlphabet(settings.latin ? 1 : 0);
    c.setLineCap(settings.lineCap);
    c.setAutomatic(settings.automatic);
}

void HeadlessReceiver::feed(std::span<const std::int16_t> interleaved) {
    m_blockStartFrames = m_framesFed;
    m_blockStartTick = m_chain.detector().tick();
    m_chain.process(interleaved);
    m_framesFed += interleaved.size() / 2;
}

std::uint64_t HeadlessReceiver::elapsedFrames() const {
    const auto intoBlock =
        static_cast<std::uint32_t>(m_chain.detector().tick()) - static_cast<std::uint32_t>(m_blockStartTick);
    return m_blockStartFrames + intoBlock;
}

}  // namespace twincw::headless
