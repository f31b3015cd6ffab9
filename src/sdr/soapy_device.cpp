#include "sdr/soapy_device.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace twincw::sdr {

namespace {

std::atomic<std::uint64_t> g_messages{0};

void countMessage(const SoapySDRLogLevel, const char*) { g_messages.fetch_add(1, std::memory_order_relaxed); }

// SoapySDR prints to standard error until it is given a handler; this one only counts.
void quietLog() {
    static std::once_flag once;
    std::call_once(once, [] { SoapySDR::registerLogHandler(countMessage); });
}

std::string nameOf(const SoapySDR::Kwargs& args) {
    const auto get = [&](const char* key) {
        const auto it = args.find(key);
        return it == args.end() ? std::string() : it->second;
    };
    std::string driver = get("driver");
    std::string label = get("label");
    if (label.empty()) label = get("serial");
    if (label.empty()) label = driver.empty() ? "device" : driver;
    return (driver.empty() ? std::string() : driver + " ") + "SDR: " + label;
}

std::string figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

class SoapyStream final : public DeviceStream {
public:
    SoapyStream(const DeviceInfo& info, const DeviceSettings& settings) : m_name(info.name) {
        SoapySDR::Kwargs args(info.args.begin(), info.args.end());
        try {
            m_device = SoapySDR::Device::make(args);
        } catch (const std::exception& e) {
            fail(std::string("cannot open it: ") + e.what());
        }
        if (m_device == nullptr) fail("cannot open it");
        try {
            configure(settings);
        } catch (const SdrError&) {
            close();
            throw;
        } catch (const std::exception& e) {
            close();
            fail(e.what());
        }
    }
    ~SoapyStream() override { close(); }

    double rate() const override { return m_rate; }

    Result read(std::span<iq::Sample> out, std::chrono::microseconds timeout) override {
        void* buffers[] = {out.data()};
        int flags = 0;
        long long timeNs = 0;
        const int n =
            m_device->readStream(m_stream, buffers, out.size(), flags, timeNs, static_cast<long>(timeout.count()));
        if (n >= 0) return {Status::Samples, static_cast<std::size_t>(n), {}};
        switch (n) {
            case SOAPY_SDR_TIMEOUT:
                return {Status::Timeout, 0, {}};
            case SOAPY_SDR_OVERFLOW:
                return {Status::Overflow, 0, {}};
            case SOAPY_SDR_NOT_SUPPORTED:
                return {Status::Lost, 0, SoapySDR::errToStr(n)};
            default:
                return {Status::Error, 0, SoapySDR::errToStr(n)};
        }
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw SdrError("the SDR \"" + m_name + "\": " + what); }

    void configure(const DeviceSettings& settings) {
        if (m_device->getNumChannels(SOAPY_SDR_RX) == 0) fail("it has no receive channel");
        if (settings.rate) {
            const double want = *settings.rate;
            const auto ranges = m_device->getSampleRateRange(SOAPY_SDR_RX, 0);
            const bool offered = ranges.empty() || std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
                                     return want >= r.minimum() * 0.99 && want <= r.maximum() * 1.01;
                                 });
            if (offered) m_device->setSampleRate(SOAPY_SDR_RX, 0, want);
            if (!offered || std::abs(m_device->getSampleRate(SOAPY_SDR_RX, 0) - want) > 0.01 * want) {
                std::string rates;
                for (const auto& r : ranges)
                    rates += (rates.empty() ? "" : ", ") + figure(r.minimum()) +
                             (r.maximum() > r.minimum() ? ".." + figure(r.maximum()) : std::string());
                fail("it does not take the rate " + figure(want) + " Hz" +
                     (rates.empty() ? std::string() : " (it takes " + rates + ")"));
            }
        }
        m_rate = m_device->getSampleRate(SOAPY_SDR_RX, 0);
        if (!(m_rate > 0)) fail("it gives no sample rate");
        if (settings.centerHz) {
            const auto range = m_device->getFrequencyRange(SOAPY_SDR_RX, 0);
            const bool inside = range.empty() || std::any_of(range.begin(), range.end(), [&](const auto& r) {
                                    return *settings.centerHz >= r.minimum() && *settings.centerHz <= r.maximum();
                                });
            if (!inside) fail("it cannot tune to " + figure(*settings.centerHz / 1000) + " kHz");
            m_device->setFrequency(SOAPY_SDR_RX, 0, *settings.centerHz);
        }
        if (settings.gainDb) {
            if (m_device->hasGainMode(SOAPY_SDR_RX, 0)) m_device->setGainMode(SOAPY_SDR_RX, 0, false);
            m_device->setGain(SOAPY_SDR_RX, 0, *settings.gainDb);
        } else if (m_device->hasGainMode(SOAPY_SDR_RX, 0)) {
            m_device->setGainMode(SOAPY_SDR_RX, 0, true);
        }
        // A device that offers its two sides as I and Q (a sound card) is asked for them.
        SoapySDR::Kwargs streamArgs;
        for (const auto& arg : m_device->getStreamArgsInfo(SOAPY_SDR_RX, 0)) {
            if (std::find(arg.options.begin(), arg.options.end(), "stereo_iq") != arg.options.end())
                streamArgs[arg.key] = "stereo_iq";
        }
        m_stream = m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, streamArgs);
        if (m_stream == nullptr) fail("cannot set up its receive stream");
        const int activated = m_device->activateStream(m_stream);
        if (activated != 0) fail(std::string("cannot start its receive stream: ") + SoapySDR::errToStr(activated));
        m_active = true;
    }

    void close() {
        if (m_device == nullptr) return;
        if (m_stream != nullptr) {
            if (m_active) m_device->deactivateStream(m_stream);
            m_device->closeStream(m_stream);
            m_stream = nullptr;
        }
        SoapySDR::Device::unmake(m_device);
        m_device = nullptr;
    }

    std::string m_name;
    SoapySDR::Device* m_device = nullptr;
    SoapySDR::Stream* m_stream = nullptr;
    bool m_active = false;
    double m_rate = 0;
};

}  // namespace

std::vector<DeviceInfo> listDevices() {
    quietLog();
    std::vector<DeviceInfo> devices;
    try {
        for (const auto& args : SoapySDR::Device::enumerate(SoapySDR::Kwargs{}))
            devices.push_back({nameOf(args), std::map<std::string, std::string>(args.begin(), args.end())});
    } catch (const std::exception&) {
        // A module that throws while looking adds nothing.
    }
    return devices;
}

std::unique_ptr<DeviceStream> openDevice(const DeviceInfo& device, const DeviceSettings& settings) {
    quietLog();
    return std::make_unique<SoapyStream>(device, settings);
}

std::uint64_t libraryMessages() { return g_messages.load(std::memory_order_relaxed); }

}  // namespace twincw::sdr
