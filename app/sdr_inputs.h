#pragma once
// The SDR devices beside the sound inputs: listed after them (numbered on from the last sound
// input), picked by --input like them, and opened as a source of I/Q samples. In a build without
// SoapySDR there are none.
//
// SoapySDR's modules print to standard error while they look for devices (and some of their
// libraries print on their own); that is kept off it, as the sound libraries' messages are.
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "iq/iq_source.h"

namespace twincw::cli {

struct SdrSettings {
    std::optional<double> rate;  // complex samples per second
    std::optional<double> centerHz;  // tuned frequency
    std::optional<double> gainDb;  // unset: the device's automatic gain, if it has one
};

// While it lives, std::cerr passes on only the lines that begin with `prefix` (the program's
// own); what a device's library writes there from its own threads (a sound card's audio layer
// repeating that its server is gone, say) is dropped. Standard error itself is untouched.
// Thread: made and ended in one thread; writes to std::cerr from any thread meanwhile.
class OwnLinesOnly {
public:
    explicit OwnLinesOnly(std::string prefix);
    ~OwnLinesOnly();
    OwnLinesOnly(const OwnLinesOnly&) = delete;
    OwnLinesOnly& operator=(const OwnLinesOnly&) = delete;

private:
    class Filter;
    std::unique_ptr<Filter> m_filter;
    std::streambuf* m_previous;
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
