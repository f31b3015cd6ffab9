#pragma once
// The sound-card layer: capture from one of the sound system's inputs and the monitor output
// stream, on PortAudio, with the rate converters where a device does not run at kFrameRate.
//
// Capture: PortAudio's callback only copies the device's 16-bit frames into the capture pump of
// the capture side both sound-card layers share (device_capture.h), whose thread this class
// owns. That thread converts the frames to stereo at kFrameRate and calls the block callback
// once per block of exactly 2048 frames
// (100 ms), so the receive chain never runs inside PortAudio's callback and cannot make the
// device overrun. A mono device feeds the left channel; the right stays 0.
// An input that goes away while capturing (card unplugged, sound server gone, no data for
// longer than Options::silenceTimeout) ends the capture: captureLost() turns true,
// lastError() becomes Error::Lost (Error::Silent for an input that went quiet), and the
// capture's notices hear captureLost once, in the capture thread.
//
// Output: one stream pulled through its fill callback in PortAudio's output thread; when the
// device does not take the stream's rate, the callback resamples. Without an output device
// the stream cannot start and capture goes on. An output that goes away is heard by the
// stream's notices (outputLost), once, in PortAudio's thread.
//
// Threads: every operation belongs to one controlling thread (the window thread). The block
// callback runs in the capture thread, the fill callback in PortAudio's output thread.
// stopCapture() called from the capture thread (a callback or a notice) only ends the capture.
// Allocation: when opening streams only; none in PortAudio's callbacks or per block.
// Units: frames per second; frames; bytes where a callback says so.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/device_capture.h"
#include "audio/capture_source.h"
#include "audio/error_state.h"
#include "audio/monitor_output.h"
#include "audio/rate_converter.h"

namespace twincw::audio {

class PortAudioLayer final : public CaptureSource, public MonitorOutput {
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
        // Keep the sound libraries' device-probing chatter off standard error, and ALSA's
        // messages for the rest of the run (counted: library_messages.h).
        bool quietInit = true;
    };

    PortAudioLayer();
    explicit PortAudioLayer(Options options);
    ~PortAudioLayer() override;  // stops capture and output, then lets PortAudio go
    PortAudioLayer(const PortAudioLayer&) = delete;
    PortAudioLayer& operator=(const PortAudioLayer&) = delete;

    // --- output ---
    // The system's default output (or Options::outputDevice), started.
    bool openOutput() override { return init(1, kFrameRate) && start(); }
    // At most one stream: a new one replaces the old.
    bool startStream(StreamFill fill, SoundNotices* notices) override;
    void stopOutput() override;
    // The steps of openOutput() and startStream() one by one. device 0: no output (the
    // monitor stays silent); any other: Options::outputDevice or the system's default output.
    // `rate` is the rate streams are expected at.
    bool init(int device, int rate);
    bool start();
    // A stream at `rate` with `channels` (1 or 2) 16-bit channels; its handle, 0 on failure.
    Handle createStream(int rate, int channels, StreamFill fill);
    // Playing a running stream again changes nothing; a stream that ended starts afresh.
    bool play(Handle stream);

    // --- capture ---
    // All inputs of the sound system, listed. The devices are the ones PortAudio found when
    // this layer first started it: a card plugged in later shows up in a new layer.
    bool openCapture() override { return recordInit(0); }
    // Only device 0 (or -1), the whole sound system, can be opened.
    bool recordInit(int device);
    void closeCapture() override;
    // Inputs sorted by host API, then PortAudio's order; a name that occurs twice gets its
    // host API in brackets.
    std::vector<std::string> inputs() const override;
    // Whether entry `input` is an ALSA device that only hands the sound on to a sound server
    // (alsa_routes.h): the server's own sources, or nothing while it is away.
    bool inputViaServer(int input) const;
    // A running capture is stopped first.
    Handle startCapture(int input, BlockCallback onBlock, SoundNotices* notices) override;
    // I/Q capture, for a stereo input that carries a receiver's I/Q (I left, Q right): the
    // next startCapture() records two channels at `rate` (0: the input's own rate) and hands
    // on the frames unconverted, at that rate, in blocks of any length. Off again with
    // setIqCapture(false). captureDeviceRate() tells the rate of a running capture.
    void setIqCapture(bool on, int rate = 0) {
        m_iqCapture = on;
        m_iqRate = rate;
    }
    void stopCapture() override;

    Error lastError() const override { return m_errors.code(); }
    std::string lastErrorText() const override { return m_errors.text(); }

    bool captureLost() const { return m_capture.lost(); }
    bool capturing() const { return m_capture.pump().running(); }
    // The output stream stopped on its own (its device went away); capture is not affected.
    bool outputLost() const { return m_outputLost.load(); }

    // What was opened, for the operator and the tests (0 when nothing is open).
    int captureDeviceRate() const { return m_captureDeviceRate.load(); }
    int captureDeviceChannels() const { return m_captureDeviceChannels.load(); }
    int outputDeviceRate() const { return m_outputDeviceRate.load(); }
    // Device frames lost because the capture thread fell behind, and the device's own
    // overflow reports.
    std::uint64_t droppedFrames() const { return m_capture.pump().droppedFrames(); }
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
        bool viaServer;  // an ALSA device that only hands the sound to a sound server
    };

    struct Callbacks;  // PortAudio's callbacks, kept out of this header with portaudio.h

    bool ensurePortAudio();
    Handle nextHandle();
    bool failPa(int paError, const std::string& what);

    Options m_options;
    bool m_portAudio = false;
    // Written by the controlling thread and, for a lost capture or output, by their threads.
    ErrorState m_errors;

    Handle m_lastHandle = 0;

    // Capture side.
    bool m_recordReady = false;
    std::vector<Input> m_inputs;
    bool m_iqCapture = false;
    int m_iqRate = 0;
    DeviceCapture m_capture{m_errors};
    void* m_captureStream = nullptr;  // PaStream*
    std::atomic<int> m_captureDeviceRate{0};
    std::atomic<int> m_captureDeviceChannels{0};
    std::atomic<std::uint64_t> m_inputOverflows{0};
    std::atomic<double> m_captureLatency{0.0};

    // Output side.
    bool m_outputReady = false;
    int m_outputDevice = -1;  // PortAudio device index, -1: none
    std::string m_outputName;
    std::string m_outputProblem;  // why there is no output device, for createStream()
    void* m_outputStream = nullptr;  // PaStream*
    Handle m_streamHandle = 0;
    StreamFill m_fill;
    SoundNotices* m_outputNotices = nullptr;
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

}  // namespace twincw::audio
