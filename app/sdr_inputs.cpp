#include "sdr_inputs.h"

#include <stdexcept>

#include "audio/quiet_stderr.h"
#if TWINCW_HAVE_SDR
#include "sdr/sdr_source.h"
#include "sdr/soapy_device.h"
#endif

namespace twincw::cli {

struct SdrInputs::Devices {
#if TWINCW_HAVE_SDR
    std::vector<sdr::DeviceInfo> found;
#endif
};

SdrInputs::SdrInputs() : m_devices(std::make_unique<Devices>()) {}
SdrInputs::~SdrInputs() = default;

const std::vector<std::string>& SdrInputs::names() {
    if (m_listed) return m_names;
    m_listed = true;
#if TWINCW_HAVE_SDR
    const audio::QuietStderr quiet(true, audio::QuietStderr::Cerr::ToStderr);
    m_devices->found = sdr::listDevices();
    for (const auto& device : m_devices->found) m_names.push_back(device.name);
#endif
    return m_names;
}

std::unique_ptr<iq::IqSource> SdrInputs::open(std::size_t index, const SdrSettings& settings) {
    if (index >= names().size()) throw std::runtime_error("there is no SDR " + std::to_string(index + 1));
#if TWINCW_HAVE_SDR
    const audio::QuietStderr quiet(true, audio::QuietStderr::Cerr::ToStderr);
    sdr::DeviceSettings device;
    device.rate = settings.rate;
    device.centerHz = settings.centerHz;
    device.gainDb = settings.gainDb;
    const sdr::DeviceInfo& info = m_devices->found[index];
    return std::make_unique<sdr::SdrSource>(sdr::openDevice(info, device), info.name);
#else
    (void)settings;
    throw std::runtime_error("this program was built without SDR support");
#endif
}

void SdrInputs::interrupt([[maybe_unused]] iq::IqSource& source) {
#if TWINCW_HAVE_SDR
    if (auto* sdr = dynamic_cast<sdr::SdrSource*>(&source)) sdr->stop();
#endif
}

}  // namespace twincw::cli
