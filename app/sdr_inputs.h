#pragma once
// The SDR devices beside the sound inputs: listed after them (numbered on from the last sound
// input), picked by --input like them, and opened as a source of I/Q samples. In a build without
// SoapySDR there are none.
//
// SoapySDR's modules print to standard error while they look for devices (and some of their
// libraries print on their own); that is kept off it, as the sound libraries' messages are.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iq/iq_source.h"

namespace twincw::cli {

struct SdrSettings {
    std::optional<double> rate;  // complex samples per second
    std::optional<double> centerHz;  // tuned frequency
    std::optional<double> gainDb;  // unset: the device's automatic gain, if it has one
};

class SdrInputs {
public:
    SdrInputs();
    ~SdrInputs();
    SdrInputs(const SdrInputs&) = delete;
    SdrInputs& operator=(const SdrInputs&) = delete;

    // Looks for the devices (once); their names as the list shows them.
    const std::vector<std::string>& names();
    // Opens device `index` of names() and starts its stream. Throws std::runtime_error with one
    // line when it cannot. The source's stop() ends a read that waits.
    std::unique_ptr<iq::IqSource> open(std::size_t index, const SdrSettings& settings);
    // Ends a read of a source open() gave that waits (from any thread).
    static void interrupt(iq::IqSource& source);

private:
    struct Devices;
    std::unique_ptr<Devices> m_devices;
    std::vector<std::string> m_names;
    bool m_listed = false;
};

}  // namespace twincw::cli
