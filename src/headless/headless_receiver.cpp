#include "headless/headless_receiver.h"

#include <stdexcept>

namespace twincw::headless {

HeadlessReceiver::HeadlessReceiver(const ReceiverSettings& settings, TraceWriter* trace)
    : m_detector(std::make_unique<detector::ToneDetector>(m_audio)) {
    auto& d = *m_detector;
    d.outputRate.bind([] { return audio::kRate; });
    d.captureChannel.bind([this] { return static_cast<std::int32_t>(m_capture); });

    // The trace sees key and time events before the decoders do, so a decoder's events follow
    // the time line that caused them.
    if (trace != nullptr) {
        d.onRedKey.bind([trace, &d](std::int32_t v) { trace->number(d.tick(), 'R', "key", v); });
        d.onRedTime.bind([trace, &d](std::int32_t t) { trace->number(d.tick(), 'R', "time", t); });
        d.onBlueKey.bind([trace, &d](std::int32_t v) { trace->number(d.tick(), 'B', "key", v); });
        d.onBlueTime.bind([trace, &d](std::int32_t t) { trace->number(d.tick(), 'B', "time", t); });
        d.onPeak.bind([trace, &d](std::int32_t p) { trace->number(d.tick(), '-', "peak", p); });
        d.onRedLevel.bind([trace, &d](double v) { trace->number(d.tick(), 'R', "level", static_cast<std::int64_t>(v)); });
        d.onBlueLevel.bind([trace, &d](double v) { trace->number(d.tick(), 'B', "level", static_cast<std::int64_t>(v)); });
    }
    m_routing.connect(d);
    if (trace != nullptr) {
        auto& r = m_routing;
        r.onRedLine.bind([trace, &d](std::string_view s) { trace->text(d.tick(), 'R', "line", s); });
        r.onBlueLine.bind([trace, &d](std::string_view s) { trace->text(d.tick(), 'B', "line", s); });
        r.onRedFinished.bind([trace, &d](std::string_view s) { trace->text(d.tick(), 'R', "finished", s); });
        r.onBlueFinished.bind([trace, &d](std::string_view s) { trace->text(d.tick(), 'B', "finished", s); });
        r.onRedAlphabet.bind([trace, &d](std::int32_t a) { trace->number(d.tick(), 'R', "alphabet", a); });
        r.onBlueAlphabet.bind([trace, &d](std::int32_t a) { trace->number(d.tick(), 'B', "alphabet", a); });
    }
    m_redConversion.onIndex.bind([&d](std::int32_t n) { d.doRedFrequency(n); });
    m_blueConversion.onIndex.bind([&d](std::int32_t n) { d.doBlueFrequency(n); });

    // Start-up as in the window: decoders reset, capture started, detector initialised.
    m_routing.reset();
    if (!m_audio.recordInit(0)) throw std::runtime_error("in-memory capture failed to initialise");
    m_capture = m_audio.recordStart(audio::kRate, audio::kChannels,
                                    [&d](audio::Handle, const std::uint8_t* data, std::size_t bytes) {
                                        d.processBlock(data, bytes);
                                        return true;
                                    });
    if (m_capture == 0) throw std::runtime_error("in-memory capture failed to start");
    d.doInit();

    // The operator's settings, in the order of the window's controls.
    if (settings.redHz) m_redConversion.doTyped(*settings.redHz);
    if (settings.blueHz) m_blueConversion.doTyped(*settings.blueHz);
    if (settings.redThreshold) d.doRedThreshold(*settings.redThreshold);
    if (settings.redPeriods) d.doRedPeriods(*settings.redPeriods);
    if (settings.blueThreshold) d.doBlueThreshold(*settings.blueThreshold);
    if (settings.bluePeriods) d.doBluePeriods(*settings.bluePeriods);
    m_routing.setFixedDot(settings.fixedDot);
    m_routing.setAlphabet(settings.latin ? 1 : 0);
    m_routing.setLineCap(settings.lineCap);
}

HeadlessReceiver::~HeadlessReceiver() { m_audio.stopAll(); }

void HeadlessReceiver::feed(std::span<const std::int16_t> interleaved) {
    m_blockStartFrames = m_framesFed;
    m_blockStartTick = m_detector->tick();
    m_audio.deliver(interleaved);
    m_framesFed += interleaved.size() / 2;
}

std::uint64_t HeadlessReceiver::elapsedFrames() const {
    const auto intoBlock = static_cast<std::uint32_t>(m_detector->tick()) - static_cast<std::uint32_t>(m_blockStartTick);
    return m_blockStartFrames + intoBlock;
}

}  // namespace twincw::headless
