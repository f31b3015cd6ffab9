#pragma once
// The sound-card layer: capture from one of the sound system's inputs and the monitor output
// stream, on PortAudio, with libsoxr where a device does not run at 20480 frames/s.
//
// Capture: PortAudio's callback only copies the device's 16-bit frames into a lock-free ring
// and wakes the capture thread, which this class owns. That thread converts the frames to
// 20480 Hz stereo and calls the capture callback once per block of exactly 2048 frames
// (100 ms), so the receive chain never runs inside PortAudio's callback and cannot make the
// device overrun. A mono device feeds the left channel; the right stays 0.
// An input that goes away while capturing (card unplugged, sound server gone, no data for
// longer than Options::silenceTimeout) ends the capture: captureLost() turns true,
// lastError() becomes Error::Lost, and the handler set with setCaptureLostHandler() runs once
// in the capture thread.
//
// Output: one stream pulled through its fill callback in PortAudio's output thread; when the
// device does not take the stream's rate, the callback resamples with libsoxr. Without an
// output device createStream()/play() fail and capture goes on.
//
// Threads: every operation of AudioLayer except spectrum() belongs to one controlling thread
// (the window thread). spectrum() and the capture callback run in the capture thread; the
// fill callback in PortAudio's output thread. stopAll() belongs to the controlling thread;
// called from the capture thread (a callback or the lost handler) it only ends the capture.
// Allocation: when opening streams only; none in PortAudio's callbacks or per block.
// Units: frames per second; frames; bytes where a callback says so.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_layer.h"
#include "audio/fft_tap.h"

namespace twincw::audio {

// The rates a device is tried at, in order: `forced` when it is not empty, else `wanted`,
// the device's default rate, 48000 and 44100 (each once, positive ones only). Returns the
// first one `supported` accepts, or 0 when it accepts none.
int pickDeviceRate(int wanted, int deviceDefault, std::span<const int> forced,
                   const std::function<bool(int)>& supported);

// Ring of 16-bit samples for one producer thread and one consumer thread: lock-free, no
// allocation after construction. Capacity is a power of two.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacityPow2);
    // Producer. Stores as many of the `count` samples as fit, rounded down to a multiple of
    // `granule` (whole frames); returns how many were stored.
    std::size_t write(const std::int16_t* samples, std::size_t count, std::size_t granule);
    // Consumer. Takes up to `count` samples, rounded down to a multiple of `granule`.
    std::size_t read(std::int16_t* samples, std::size_t count, std::size_t granule);
    // Consumer, while the producer is idle.
    void clear();
    std::size_t available() const;
    std::size_t capacity() const { return m_buffer.size(); }

private:
    std::vector<std::int16_t> m_buffer;
    std::size_t m_mask;
    alignas(64) std::atomic<std::size_t> m_head{0};  // samples written
    alignas(64) std::atomic<std::size_t> m_tail{0};  // samples read
};

// Device frames (any rate, 1 or 2 channels, 16-bit) to blocks of kBlockFrames stereo frames
// at kRate. Thread: one at a time. No allocation after configure().
class CaptureConverter {
public:
    // Input frames handed to the resampler at once; push() splits longer runs.
    static constexpr std::size_t kMaxChunkFrames = 4096;

    CaptureConverter() = default;
    ~CaptureConverter();
    CaptureConverter(const CaptureConverter&) = delete;
    CaptureConverter& operator=(const CaptureConverter&) = delete;

    // Allocates; deviceChannels 1 or 2. False (with `error` set) when the resampler cannot
    // be made. Starts a fresh signal: a partly filled block is dropped.
    bool configure(int deviceRate, int deviceChannels, std::string& error);
    // Takes `frames` device frames (interleaved, deviceChannels per frame) and calls
    // `onBlock(const std::int16_t* interleavedStereo)` for every completed block; stops as
    // soon as onBlock returns false and then returns false.
    template <class OnBlock>
    bool push(const std::int16_t* input, std::size_t frames, OnBlock&& onBlock);

    int deviceRate() const { return m_deviceRate; }
    int deviceChannels() const { return m_deviceChannels; }

private:
    // Converts up to kMaxChunkFrames frames into m_converted (stereo at kRate): `used` gets
    // the device frames taken, the result is the stereo frames made.
    std::size_t convert(const std::int16_t* input, std::size_t frames, std::size_t& used);

    int m_deviceRate = 0;
    int m_deviceChannels = 0;
    void* m_soxr = nullptr;                 // soxr_t; null when the device runs at kRate
    std::size_t m_resampledFrames = 0;      // capacity of m_resampled, frames
    std::vector<std::int16_t> m_resampled;  // resampler output, device channels
    std::vector<std::int16_t> m_converted;  // stereo
    std::array<std::int16_t, kBlockFrames * kChannels> m_block{};
    std::size_t m_blockFrames = 0;
};

// Pulls a stream at its own rate and gives frames at the device's rate. Thread: one at a
// time (PortAudio's output thread). No allocation after configure().
class PlaybackConverter {
public:
    // Stream frames pulled at once when resampling.
    static constexpr std::size_t kChunkFrames = 256;

    PlaybackConverter() = default;
    ~PlaybackConverter();
    PlaybackConverter(const PlaybackConverter&) = delete;
    PlaybackConverter& operator=(const PlaybackConverter&) = delete;

    // Allocates; channels 1 or 2. Starts a fresh stream.
    bool configure(int streamRate, int deviceRate, int channels, std::string& error);
    // Writes `frames` device frames into `out`. `pull(std::int16_t* interleaved, frames)`
    // returns how many stream frames it gave; fewer than asked means the stream has ended,
    // and from then on the output is silence. Returns false once everything is played.
    template <class Pull>
    bool render(std::int16_t* out, std::size_t frames, Pull&& pull);

    bool resampling() const { return m_soxr != nullptr; }

private:
    // Resamples what is left of m_pulled into m_pending; returns the frames made.
    std::size_t resample();

    int m_channels = 0;
    void* m_soxr = nullptr;  // soxr_t; null when the device runs at the stream's rate
    std::vector<std::int16_t> m_pulled;
    std::size_t m_pulledStart = 0;
    std::size_t m_pulledEnd = 0;
    std::vector<std::int16_t> m_pending;
    std::size_t m_pendingFrames = 0;  // capacity of m_pending, frames
    std::size_t m_pendingStart = 0;
    std::size_t m_pendingEnd = 0;
    bool m_ended = false;
};

class PortAudioLayer final : public AudioLayer {
public:
    struct Options {
        // Exact PortAudio name of the output device; empty: the system's default output.
        std::string outputDevice;
        // Rates to try for both directions, in order, instead of the usual ones.
        std::vector<int> deviceRates;
        // 1 or 2 to force the capture channel count; 0: stereo when the input has two.
        int captureChannels = 0;
        // An input that delivers nothing for this long counts as lost; before its first data
        // it has startTimeout (a sound server may hold the first data back for a while).
        std::chrono::milliseconds silenceTimeout{2000};
        std::chrono::milliseconds startTimeout{5000};
        // Keep the sound libraries' device-probing chatter off standard error.
        bool quietInit = true;
    };

    PortAudioLayer();
    explicit PortAudioLayer(Options options);
    ~PortAudioLayer() override;  // stopAll(), then lets PortAudio go
    PortAudioLayer(const PortAudioLayer&) = delete;
    PortAudioLayer& operator=(const PortAudioLayer&) = delete;

    // device 0: no output (the monitor stays silent); any other: Options::outputDevice or
    // the system's default output. `rate` is the rate streams are expected at.
    bool init(int device, int rate) override;
    bool start() override;
    // At most one stream: a new one replaces the old.
    Handle createStream(int rate, int channels, FillCallback fill) override;
    bool play(Handle stream, bool restart) override;

    // device 0 (or -1): all inputs of the sound system; lists them. The devices are the ones
    // PortAudio found when this layer first started it: a card plugged in later shows up in
    // a new layer.
    bool recordInit(int device) override;
    void recordFree() override;
    // Inputs sorted by host API, then PortAudio's order; a name that occurs twice gets its
    // host API in brackets.
    std::optional<std::string> inputName(int input) override;
    // Switching input i on selects it for recordStart(); switching the selected one off
    // leaves the system's default input. Without a selection the default input is used.
    bool setInput(int input, bool on) override;
    // rate must be kRate and channels kChannels. A running capture is stopped first.
    Handle recordStart(int rate, int channels, CaptureCallback callback) override;
    bool spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) override;
    void stopAll() override;
    Error lastError() const override { return m_error.load(); }
    std::string lastErrorText() const override;

    // Runs once in the capture thread when the running capture is lost; set it before
    // recordStart(). The text is the sentence lastErrorText() gives.
    void setCaptureLostHandler(std::function<void(const std::string&)> handler);
    bool captureLost() const { return m_captureLost.load(); }
    bool capturing() const { return m_capturing.load(); }
    // The output stream stopped on its own (its device went away); capture is not affected.
    // The handler runs once, in PortAudio's thread; set it before createStream().
    void setOutputLostHandler(std::function<void(const std::string&)> handler);
    bool outputLost() const { return m_outputLost.load(); }

    // What was opened, for the operator and the tests (0 when nothing is open).
    int captureDeviceRate() const { return m_captureDeviceRate.load(); }
    int captureDeviceChannels() const { return m_captureDeviceChannels.load(); }
    int outputDeviceRate() const { return m_outputDeviceRate.load(); }
    // Device frames lost because the capture thread fell behind, and the device's own
    // overflow reports.
    std::uint64_t droppedFrames() const { return m_droppedFrames.load(); }
    std::uint64_t inputOverflows() const { return m_inputOverflows.load(); }
    // Times the output device ran dry before the fill callback's data arrived.
    std::uint64_t outputUnderflows() const { return m_outputUnderflows.load(); }
    // Latencies PortAudio reports for the open streams, seconds.
    double captureLatency() const { return m_captureLatency.load(); }
    double outputLatency() const { return m_outputLatency.load(); }

private:
    struct Input {
        int device;  // PortAudio device index
        std::string name;
    };

    struct Callbacks;  // PortAudio's callbacks, kept out of this header with portaudio.h

    bool ensurePortAudio();
    void captureLoop();
    void loseCapture(const std::string& reason);
    void stopCapture();
    void stopOutput();
    bool deliver(const std::int16_t* block);
    Handle nextHandle();
    bool ok();
    bool fail(Error error, std::string text);
    bool failPa(int paError, const std::string& what);

    Options m_options;
    bool m_portAudio = false;

    // Errors: written by the controlling thread and, for a lost capture, by the capture thread.
    std::atomic<Error> m_error{Error::None};
    mutable std::mutex m_errorMutex;  // guards m_errorText only; never taken per block
    std::string m_errorText;

    Handle m_lastHandle = 0;

    // Capture side.
    bool m_recordReady = false;
    std::vector<Input> m_inputs;
    int m_selectedInput = -1;
    std::string m_captureName;
    void* m_captureStream = nullptr;  // PaStream*
    std::thread m_captureThread;
    std::function<void(const std::string&)> m_captureLostHandler;
    CaptureCallback m_captureCallback;
    CaptureConverter m_captureConverter;
    std::unique_ptr<SampleRing> m_ring;
    std::counting_semaphore<1 << 30> m_dataReady{0};
    std::vector<std::int16_t> m_drain;  // capture thread's read buffer
    SpectrumTap m_tap;
    std::atomic<Handle> m_captureHandle{0};
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_captureLost{false};
    std::atomic<bool> m_stopCapture{false};
    std::atomic<bool> m_captureStreamEnded{false};
    std::atomic<int> m_captureDeviceRate{0};
    std::atomic<int> m_captureDeviceChannels{0};
    std::atomic<std::uint64_t> m_droppedFrames{0};
    std::atomic<std::uint64_t> m_inputOverflows{0};
    std::atomic<double> m_captureLatency{0.0};

    // Output side.
    bool m_outputReady = false;
    int m_outputDevice = -1;  // PortAudio device index, -1: none
    std::string m_outputName;
    std::string m_outputProblem;  // why there is no output device, for createStream()
    void* m_outputStream = nullptr;  // PaStream*
    Handle m_streamHandle = 0;
    FillCallback m_fill;
    std::function<void(const std::string&)> m_outputLostHandler;
    int m_outputChannels = 0;
    int m_streamRate = 0;
    PlaybackConverter m_playback;
    std::atomic<bool> m_outputLost{false};
    std::atomic<std::uint64_t> m_outputUnderflows{0};
    std::atomic<bool> m_outputStopping{false};
    std::atomic<bool> m_outputEnded{false};
    std::atomic<int> m_outputDeviceRate{0};
    std::atomic<double> m_outputLatency{0.0};
};

// ---------------------------------------------------------------------------------------

template <class OnBlock>
bool CaptureConverter::push(const std::int16_t* input, std::size_t frames, OnBlock&& onBlock) {
    const auto channels = static_cast<std::size_t>(m_deviceChannels);
    while (frames > 0) {
        const std::size_t take = frames < kMaxChunkFrames ? frames : kMaxChunkFrames;
        std::size_t used = 0;
        const std::size_t made = convert(input, take, used);
        input += used * channels;
        frames -= used;
        const std::int16_t* from = m_converted.data();
        std::size_t left = made;
        while (left > 0) {
            const std::size_t room = kBlockFrames - m_blockFrames;
            const std::size_t n = left < room ? left : room;
            std::copy(from, from + n * kChannels, m_block.data() + m_blockFrames * kChannels);
            m_blockFrames += n;
            from += n * kChannels;
            left -= n;
            if (m_blockFrames == kBlockFrames) {
                m_blockFrames = 0;
                if (!onBlock(static_cast<const std::int16_t*>(m_block.data()))) return false;
            }
        }
        if (used == 0 && made == 0) break;  // the resampler refused the input: drop it
    }
    return true;
}

template <class Pull>
bool PlaybackConverter::render(std::int16_t* out, std::size_t frames, Pull&& pull) {
    const auto channels = static_cast<std::size_t>(m_channels);
    if (m_soxr == nullptr) {
        std::size_t given = 0;
        if (!m_ended) {
            given = pull(out, frames);
            if (given < frames) m_ended = true;
        }
        std::fill(out + given * channels, out + frames * channels, std::int16_t{0});
        return !m_ended;
    }
    while (frames > 0) {
        if (m_pendingStart == m_pendingEnd) {
            m_pendingStart = m_pendingEnd = 0;
            if (m_pulledStart == m_pulledEnd) {
                if (m_ended) break;
                const std::size_t given = pull(m_pulled.data(), kChunkFrames);
                if (given < kChunkFrames) m_ended = true;
                m_pulledStart = 0;
                m_pulledEnd = given;
            }
            const std::size_t before = m_pulledStart;
            m_pendingEnd = resample();
            if (m_pendingEnd == 0 && m_pulledStart == before && m_pulledStart != m_pulledEnd) {
                m_pulledStart = m_pulledEnd;  // the resampler refused the input: drop it
            }
            continue;
        }
        const std::size_t ready = m_pendingEnd - m_pendingStart;
        const std::size_t n = ready < frames ? ready : frames;
        const std::int16_t* from = m_pending.data() + m_pendingStart * channels;
        std::copy(from, from + n * channels, out);
        out += n * channels;
        frames -= n;
        m_pendingStart += n;
    }
    std::fill(out, out + frames * channels, std::int16_t{0});
    return !(m_ended && m_pulledStart == m_pulledEnd && m_pendingStart == m_pendingEnd);
}

}  // namespace twincw::audio
