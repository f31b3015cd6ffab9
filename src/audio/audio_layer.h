#pragma once
// The old wide interface: one object that is both the capture source and the monitor output,
// and that also creates a monitor stream in one step and plays it in another and gives the
// spectrum of the running capture. Only the tone detector and the monitor player still take
// it; it goes once the receive chain computes the spectrum from its own blocks and creates the
// monitor stream itself. Implemented by MemoryAudio and InputSet.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "audio/capture_source.h"
#include "audio/monitor_output.h"
#include "audio/sound_format.h"

namespace twincw::audio {

// The old callbacks, with the capture's or the stream's handle first.
using CaptureCallback = std::function<bool(Handle capture, const std::uint8_t* data, std::size_t bytes)>;
using FillCallback = std::function<std::size_t(Handle stream, std::uint8_t* buffer, std::size_t bytes)>;

class AudioLayer : public CaptureSource, public MonitorOutput {
public:
    // An output stream at `rate`, `channels` 16-bit channels, pulled through `fill` once
    // played; 0 when it cannot be made.
    virtual Handle createStream(int rate, int channels, FillCallback fill) = 0;
    virtual bool play(Handle stream, bool restart) = 0;
    // Magnitudes of a 2048-point FFT (no window) of the latest 2048 captured frames, the two
    // channels averaged, scaled so that a full-scale sine centred on a bin gives about 1.0.
    // Called in the capture thread. False when `capture` is not the running capture.
    virtual bool spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) = 0;

    // One error state for both sides.
    Error lastError() const override = 0;
    std::string lastErrorText() const override = 0;

    // Stops capture and output; no callback runs after this returns.
    void stopAll() {
        stopCapture();
        stopOutput();
    }
};

}  // namespace twincw::audio
