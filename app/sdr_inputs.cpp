#include "sdr_inputs.h"

#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "audio/quiet_stderr.h"
#if TWINCW_HAVE_SDR
#include "sdr/sdr_source.h"
#include "sdr/soapy_device.h"
#endif

namespace twincw::cli {

// Each thread's text is gathered into lines of its own: a library's thread that writes in the
// middle of one of the program's lines (one that starts its messages with a line break, say) must
// neither cut that line short nor have its own text passed on inside it.
class OwnLinesOnly::Filter final : public std::streambuf {
public:
    Filter(std::string prefix, std::streambuf* out) : m_prefix(std::move(prefix)), m_out(out) {}
    ~Filter() override {
        const std::lock_guard lock(m_mutex);
        for (auto& [thread, line] : m_lines)
            if (!line.empty()) pass(line);
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        put(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        put(text, count);
        return count;
    }
    int sync() override { return m_out->pubsync(); }

private:
    void put(const char* text, std::streamsize count) {
        const std::lock_guard lock(m_mutex);
        std::string& line = m_lines[std::this_thread::get_id()];
        for (std::streamsize i = 0; i < count; ++i) {
            line.push_back(text[i]);
            if (text[i] == '\n') pass(line);
        }
    }
    void pass(std::string& line) {
        if (line.starts_with(m_prefix)) {
            m_out->sputn(line.data(), static_cast<std::streamsize>(line.size()));
            m_out->pubsync();
        }
        line.clear();
    }

    std::string m_prefix;
    std::streambuf* m_out;
    std::mutex m_mutex;
    std::map<std::thread::id, std::string> m_lines;  // guarded by m_mutex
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
