#pragma once
// What the receiver needs of a sound system: capture from a chosen input with a callback per
// block, an output stream pulled through a fill callback, the magnitude spectrum of the capture,
// and the code of the last failure. Implementations: MemoryAudio (tests, headless decoding,
// the built-in demo input) and the PortAudio layer (sound cards).
//
// Handles are nonzero on success; 0 means the operation failed and lastError() tells why.
// Callbacks run in the implementation's own threads (capture thread, output thread) and must
// not block; the contexts they reach must outlive the capture and the stream, so stopAll()
// is called before anything a callback reaches is destroyed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace twincw::audio {

using Handle = std::uint32_t;

inline constexpr int kRate = 20480;             // frames per second, capture and monitor
inline constexpr int kChannels = 2;
inline constexpr int kBlockFrames = 2048;       // one capture period: 100 ms
inline constexpr int kSpectrumSize = 2048;      // FFT length
inline constexpr int kSpectrumBins = kSpectrumSize / 2;

// One block of interleaved 16-bit little-endian stereo frames, left first. The bytes are valid
// only during the call. Return true to go on capturing.
using CaptureCallback = std::function<bool(Handle capture, const std::uint8_t* data, std::size_t bytes)>;

// Fill all `bytes` of the buffer with interleaved 16-bit stereo values; return the number of
// bytes filled (a stream that never ends always returns `bytes`).
using FillCallback = std::function<std::size_t(Handle stream, std::uint8_t* buffer, std::size_t bytes)>;

// Failure codes, 0 = none.
enum class Error : int {
    None = 0,
    Init = 1,         // output side could not be initialised
    NoDevice = 2,     // no such device or input
    Busy = 3,         // device in use or already started
    Format = 4,       // rate, channel count or sample format not possible
    Start = 5,        // a stream could not be started
    BadHandle = 6,    // not a handle of this layer
    NotAvailable = 7, // nothing captured yet, or the operation is not supported
    Lost = 8,         // the device went away while running
};

class AudioLayer {
public:
    virtual ~AudioLayer() = default;

    // Output side: initialise output device `device` at `rate`, then start it.
    virtual bool init(int device, int rate) = 0;
    virtual bool start() = 0;
    // An output stream at `rate`, `channels` 16-bit channels, pulled through `fill`.
    virtual Handle createStream(int rate, int channels, FillCallback fill) = 0;
    virtual bool play(Handle stream, bool restart) = 0;

    // Capture side.
    virtual bool recordInit(int device) = 0;
    virtual void recordFree() = 0;
    // Name of input `input` (UTF-8, as the sound system names it), nothing past the last one.
    virtual std::optional<std::string> inputName(int input) = 0;
    virtual bool setInput(int input, bool on) = 0;
    virtual Handle recordStart(int rate, int channels, CaptureCallback callback) = 0;

    // Magnitudes of a 2048-point FFT (no window) of the latest 2048 captured frames, the two
    // channels averaged, scaled so that a full-scale sine centred on a bin gives about 1.0.
    // Called in the capture thread. False when `capture` is not the running capture.
    virtual bool spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) = 0;

    // Stops capture and output; no callback runs after this returns. Safe to call twice.
    virtual void stopAll() = 0;

    virtual Error lastError() const = 0;
    // A sentence for the operator about the last failure ("" when there was none).
    virtual std::string lastErrorText() const = 0;
};

}  // namespace twincw::audio
