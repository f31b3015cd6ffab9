#pragma once
// The receive stream of one opened SDR device, as the capture thread sees it: blocks of complex
// samples, or the reason none came. SoapyStream (soapy_device.h) is the real one; tests give a
// scripted one.
//
// Thread: the capture thread alone, after construction.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "iq/iq_source.h"

namespace twincw::sdr {

class DeviceStream {
public:
    enum class Status {
        Samples,  // `count` samples were read
        Timeout,  // nothing within the time asked
        Overflow,  // the device lost samples before they were read (it cannot tell how many)
        Error,  // a passing error of the stream (`text` says which)
        Lost,  // the device is gone (`text` says why); nothing more will come
    };
    struct Result {
        Status status = Status::Timeout;
        std::size_t count = 0;
        std::string text;
    };

    virtual ~DeviceStream() = default;
    // Complex samples per second the device delivers.
    virtual double rate() const = 0;
    // Reads what has come into `out`, waiting at most `timeout`.
    virtual Result read(std::span<iq::Sample> out, std::chrono::microseconds timeout) = 0;
};

}  // namespace twincw::sdr
