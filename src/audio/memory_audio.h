#pragma once
// A sound system in memory. Captured audio is whatever the owner hands to deliver(); the
// monitor stream is pulled with pull(). Used by the tests, the headless decoder and the
// built-in demo input. Failures can be injected per operation.
//
// Thread: deliver() plays the capture thread (the capture callback runs in the caller's
// thread), pull() plays the output thread; the rest is for the controlling thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_layer.h"
#include "audio/fft_tap.h"

namespace twincw::audio {

class MemoryAudio final : public AudioLayer {
public:
    enum class Op { Init, Start, RecordInit, SetInput, RecordStart, CreateStream, Play };

    explicit MemoryAudio(std::vector<std::string> inputNames = {"Memory input"});

    // Makes the next calls of `op` fail with `error` (until cleared).
    void failOn(Op op, Error error);
    void clearFailures();

    // Capture side, as the sound system would: updates the spectrum, then calls the capture
    // callback with the bytes. Does nothing before recordStart() or after stopAll() or once
    // the callback returned false. Returns whether the callback ran.
    bool deliver(std::span<const std::int16_t> interleaved);
    bool deliverBytes(const std::uint8_t* data, std::size_t bytes);

    // Output side: fills `out` from the monitor stream (zeros when none is playing).
    void pull(std::span<std::int16_t> interleaved);

    // What the controlling side did, for tests.
    int selectedInput() const { return m_selectedInput; }
    bool capturing() const { return m_capturing.load(); }
    bool playing() const { return m_playing.load(); }
    int recordRate() const { return m_recordRate; }
    int streamRate() const { return m_streamRate; }

    bool init(int device, int rate) override;
    bool start() override;
    Handle createStream(int rate, int channels, FillCallback fill) override;
    bool play(Handle stream, bool restart) override;
    bool recordInit(int device) override;
    void recordFree() override;
    std::optional<std::string> inputName(int input) override;
    bool setInput(int input, bool on) override;
    Handle recordStart(int rate, int channels, CaptureCallback callback) override;
    bool spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) override;
    void stopAll() override;
    Error lastError() const override { return m_error.load(); }
    std::string lastErrorText() const override;

private:
    static constexpr Handle kCaptureHandle = 1;
    static constexpr Handle kStreamHandle = 2;

    bool failed(Op op);
    bool ok();

    std::vector<std::string> m_inputNames;
    std::set<Op> m_failOps;
    Error m_failError = Error::None;
    std::atomic<Error> m_error{Error::None};
    bool m_recordReady = false;
    int m_selectedInput = -1;
    int m_recordRate = 0;
    int m_streamRate = 0;

    // Guard the callbacks against stopAll(): capture and output each have their own, so the
    // two sides never wait for each other.
    std::mutex m_captureMutex;
    std::mutex m_fillMutex;
    CaptureCallback m_capture;
    FillCallback m_fill;
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_playing{false};
    SpectrumTap m_tap;
};

}  // namespace twincw::audio
