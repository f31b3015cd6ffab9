#include "sdr_inputs.h"

#include <iostream>
#include <mutex>
#include <stdexcept>

#include "audio/quiet_stderr.h"
#if TWINCW_HAVE_SDR
#include "sdr/sdr_source.h"
#include "sdr/soapy_device.h"
#endif

namespace twincw::cli {

class OwnLinesOnly::Filter final : public std::streambuf {
public:
    Filter(std::string prefix, std::streambuf* out) : m_prefix(std::move(prefix)), m_out(out) {}
    ~Filter() override {
        const std::lock_guard lock(m_mutex);
        if (!m_line.empty()) pass();
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const std::lock_guard lock(m_mutex);
        m_line.push_back(traits_type::to_char_type(c));
        if (c == '\n') pass();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        for (std::streamsize i = 0; i < count; ++i) overflow(traits_type::to_int_type(text[i]));
        return count;
    }
    int sync() override { return m_out->pubsync(); }

private:
    void pass() {
        if (m_line.starts_with(m_prefix)) {
            m_out->sputn(m_line.data(), static_cast<std::streamsize>(m_line.size()));
            m_out->pubsync();
        }
        m_line.clear();
    }

    std::string m_prefix;
    std::streambuf* m_out;
    std::mutex m_mutex;
    std::string m_line;
};

OwnLinesOnly::OwnLinesOnly(std::string prefix)
    : m_filter(std::make_unique<Filter>(std::move(prefix), std::cerr.rdbuf())), m_previous(std::cerr.rdbuf()) {
    std::cerr.rdbuf(m_filter.get());
}

OwnLinesOnly::~OwnLinesOnly() { std::cerr.rdbuf(m_previous); }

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
    const audio::QuietStderr quiet(true);  // the modules write to std::cerr too
    m_devices->found = sdr::listDevices();
    for (const auto& device : m_devices->found) m_names.push_back(device.name);
#endif
    return m_names;
}

std::unique_ptr<iq::IqSource> SdrInputs::open(std::size_t index, const SdrSettings& settings) {
    if (index >= names().size()) throw std::runtime_error("there is no SDR " + std::to_string(index + 1));
#if TWINCW_HAVE_SDR
    const audio::QuietStderr quiet(true);  // the modules write to std::cerr too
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
