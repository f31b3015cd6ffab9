#pragma once
// The sound-server layer: capture from one of the sound server's sources and the monitor output
// stream, through the server's own client library (libpulse, which PipeWire serves as well).
// The sources are listed by the descriptions the desktop shows ("Monitor of Null Output", the
// USB codec's name), monitors of other programs' outputs included.
//
// Capture: the source is recorded at its own rate and channel count (stereo at most); the
// server's callback only copies the frames into the capture pump of the capture side both
// sound-card layers share (device_capture.h), whose thread converts them to stereo at
// kFrameRate and hands on blocks of exactly 2048 frames. A
// capture whose source goes away (server gone, source removed, nothing arriving for longer
// than Options::silenceTimeout) ends: captureLost() turns true, lastError() becomes
// Error::Lost or Error::Silent, and the capture's notices hear captureLost once, in the
// capture thread.
//
// Output: one stream at kFrameRate to the server's default sink (or Options::outputSink),
// pulled through its fill callback in the client library's thread; the server converts it to
// the sink's rate. An output that goes away is heard by the stream's notices (outputLost),
// once, in that thread.
//
// When no server answers, openCapture() and openOutput() fail with Error::NoServer and the
// layer offers no inputs. A server that went away is asked again by the next openCapture()
// or openOutput().
//
// Threads: every operation belongs to one controlling thread (the window thread). The block
// callback runs in the capture thread, the fill callback in the client library's thread.
// stopCapture() called from the capture thread (a callback or a notice) only ends the capture.
// Allocation: when connecting, listing and opening streams; none per block.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/device_capture.h"
#include "audio/capture_source.h"
#include "audio/error_state.h"
#include "audio/monitor_output.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace twincw::audio {

class PulseLayer final : public CaptureSource, public MonitorOutput {
public:
    struct Options {
        // The client's name as the server shows it.
        std::string clientName = "twincw";
        // Name of the sink the monitor plays into; empty: the server's default sink.
        std::string outputSink;
        // How long the server may take to answer a connection or a question.
        std::chrono::milliseconds answerTimeout{3000};
        std::chrono::milliseconds silenceTimeout{2000};
        std::chrono::milliseconds startTimeout{5000};
    };

    PulseLayer();
    explicit PulseLayer(Options options);
    ~PulseLayer() override;  // stops capture and output, then leaves the server
    PulseLayer(const PulseLayer&) = delete;
    PulseLayer& operator=(const PulseLayer&) = delete;

    // True when a sound server answers (connects if not yet connected); lastError() tells why
    // not.
    bool serverAnswers();
    // Whether the layer is connected to a server that has not gone away, without asking it
    // (after openCapture(): whether the server answered the listing).
    bool serverConnected() const { return connected(); }

    // --- output ---
    bool openOutput() override;
    bool startStream(StreamFill fill, SoundNotices* notices) override;
    void stopOutput() override;

    // --- capture ---
    // Lists the server's sources, as they are now.
    bool openCapture() override;
    void closeCapture() override;
    // The sources' descriptions, in the server's order; a description that occurs twice gets
    // the source's name in brackets.
    std::vector<std::string> inputs() const override;
    // The source's name on the server for entry `input` ("" when there is none).
    std::string sourceName(int input) const;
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
    bool outputLost() const { return m_outputLost.load(); }
    // The running capture's source format (0 when nothing is open).
    int captureDeviceRate() const { return m_captureRate.load(); }
    int captureDeviceChannels() const { return m_captureChannels.load(); }
    std::uint64_t droppedFrames() const { return m_capture.pump().droppedFrames(); }

private:
    struct Source {
        std::string name;  // the server's name, to connect to
        std::string description;
        int rate;
        int channels;
    };
    struct Callbacks;  // the client library's callbacks, kept out of this header

    bool connect();
    void disconnect();
    bool connected() const;
    // Waits, with the loop unlocked, until `done` (called with the loop locked) is true or
    // the answer timeout passes.
    template <class Done>
    bool waitLocked(Done&& done);
    bool failServer(Error code, const std::string& what);
    // Disconnects and lets go of a stream (null afterwards).
    void closeStream(pa_stream*& stream);
    // Waits until a stream whose connection was asked for (`connected`) is ready: PA_OK, or
    // the client library's error code.
    int waitUntilReady(pa_stream* stream, bool connected);
    Handle nextHandle();

    Options m_options;
    ErrorState m_errors;
    Handle m_lastHandle = 0;

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;

    // Capture side.
    bool m_listed = false;
    std::vector<Source> m_sources;
    std::vector<std::string> m_names;  // what inputs() shows
    bool m_iqCapture = false;
    int m_iqRate = 0;
    DeviceCapture m_capture{m_errors};
    pa_stream* m_captureStream = nullptr;
    std::size_t m_captureFrameBytes = 0;
    std::atomic<bool> m_captureStopping{false};
    std::atomic<int> m_captureRate{0};
    std::atomic<int> m_captureChannels{0};

    // Output side.
    bool m_outputReady = false;
    pa_stream* m_outputStream = nullptr;
    StreamFill m_fill;
    SoundNotices* m_outputNotices = nullptr;
    std::string m_outputName;
    std::atomic<bool> m_outputStopping{false};
    std::atomic<bool> m_outputLost{false};
};

}  // namespace twincw::audio
