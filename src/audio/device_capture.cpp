#include "audio/device_capture.h"

namespace twincw::audio {

bool DeviceCapture::check(bool listed, int input, std::size_t count, const BlockCallback& onBlock) {
    m_lost.store(false);
    if (!listed) return m_errors.fail(Error::NoDevice, "The sound inputs are not initialised.");
    if (input < 0 || static_cast<std::size_t>(input) >= count)
        return m_errors.fail(Error::NoDevice, "There is no sound input " + std::to_string(input) + ".");
    if (!onBlock) return m_errors.fail(Error::Format, "Capture needs a block callback.");
    return true;
}

bool DeviceCapture::configure(int deviceRate, int deviceChannels, bool native) {
    std::string problem;
    if (m_pump.configure(deviceRate, deviceChannels, problem, native)) return true;
    return m_errors.fail(Error::Format, "The input \"" + m_name + "\" cannot be used: " + problem + ".");
}

bool DeviceCapture::start(BlockCallback onBlock, CapturePump::Timing timing, SoundNotices* notices) {
    m_notices = notices;
    std::string problem;
    if (m_pump.start(
            std::move(onBlock), [this](Error code, const std::string& reason) { lose(code, reason); }, timing, problem))
        return true;
    return m_errors.fail(Error::Start, "The input \"" + m_name + "\" could not be started: " + problem + ".");
}

void DeviceCapture::stop() {
    const bool inside = m_pump.inCaptureThread();
    m_pump.stop();
    if (!inside) m_notices = nullptr;
}

void DeviceCapture::lose(Error code, const std::string& reason) {
    m_lost.store(true);
    const std::string text = "The input \"" + m_name + "\" was lost: " + reason + ".";
    m_errors.fail(code, text);
    if (m_notices != nullptr) m_notices->captureLost(text);
}

}  // namespace twincw::audio
