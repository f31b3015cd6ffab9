#pragma once
// SDR devices through SoapySDR: every receiver with a SoapySDR module installed (an RTL-SDR
// dongle, an Airspy, a sound card carrying I/Q through the audio module, ...).
//
// SoapySDR's own log lines (and the modules' complaints while devices are looked for) are kept
// from standard error and counted; libraryMessages() tells how many there were.
//
// Thread: any, one call at a time; the stream a device gives is read by one thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdr/device_stream.h"

namespace twincw::sdr {

// One device found: how it is listed, and the arguments that open it.
struct DeviceInfo {
    std::string name;  // "<driver> SDR: <label>"
    std::map<std::string, std::string> args;  // as SoapySDR enumerates it
};

// What a device is set to before its stream starts; unset values keep the device's own.
struct DeviceSettings {
    std::optional<double> rate;  // complex samples per second
    std::optional<double> centerHz;  // the tuned frequency
    std::optional<double> gainDb;  // overall gain; unset: the device's automatic gain if it has one
};

class SdrError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The devices SoapySDR's modules find now, in their order. Throws nothing: a module that fails
// adds no device.
std::vector<DeviceInfo> listDevices();

// Opens `device`, applies `settings` and starts its receive stream (complex float samples, on
// the first channel; a sound card's two sides as I and Q). Throws SdrError with one line naming
// the device and what failed (a rate or frequency the device does not take is refused, not
// rounded silently beyond 1 %).
std::unique_ptr<DeviceStream> openDevice(const DeviceInfo& device, const DeviceSettings& settings);

// SoapySDR log lines kept off standard error so far.
std::uint64_t libraryMessages();

}  // namespace twincw::sdr
