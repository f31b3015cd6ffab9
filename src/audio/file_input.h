#pragma once
// An audio file played as the receiver's input, at the pace of real sound: capture comes from
// the file, converted to 20480 Hz stereo, in blocks of exactly 2048 frames (the last one
// filled up with silence), one block per 100 ms from this object's own capture thread. The
// output side (the monitor) is handed to another layer, the sound card's, or goes nowhere.
//
// The file is opened and checked by recordInit(), which fails with a sentence naming the file
// and the fault; it is read from the start by every recordStart(). At its end the capture
// stops (or starts over, with Options::loop) and the end handler runs once. A read failure
// half-way stops it too, as a lost capture: Error::Lost, and the lost handler runs once.
//
// Threads: every AudioLayer operation belongs to the controlling thread, except spectrum(),
// which belongs to the capture thread, like the capture callback and both handlers.
// Allocation: opening the file; none per block.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_layer.h"
#include "audio/fft_tap.h"

namespace twincw::audio {

class FrameSource;

class FileInputLayer final : public AudioLayer {
public:
    struct Options {
        bool loop = false;                         // start over at the end
        std::chrono::milliseconds period{100};     // between blocks; 0: as fast as they are taken
        // Waits until `deadline` or until woken early; returns false when woken (to stop).
        // Empty: a real wait. Tests put their own clock here.
        std::function<bool(std::chrono::steady_clock::time_point deadline)> waitUntil;
    };

    // `output`, if given, must outlive this object; it gets the output-side operations.
    FileInputLayer(std::string path, AudioLayer* output);
    FileInputLayer(std::string path, AudioLayer* output, Options options);
    ~FileInputLayer() override;  // stopAll()
    FileInputLayer(const FileInputLayer&) = delete;
    FileInputLayer& operator=(const FileInputLayer&) = delete;

    bool init(int device, int rate) override;
    bool start() override;
    Handle createStream(int rate, int channels, FillCallback fill) override;
    bool play(Handle stream, bool restart) override;

    // device 0 (or -1): opens and checks the file.
    bool recordInit(int device) override;
    void recordFree() override;
    // One input, named after the file (without its folder).
    std::optional<std::string> inputName(int input) override;
    bool setInput(int input, bool on) override;
    // rate must be kRate and channels kChannels. A running capture is stopped first.
    Handle recordStart(int rate, int channels, CaptureCallback callback) override;
    bool spectrum(Handle capture, std::span<float, kSpectrumBins> magnitudes) override;
    // Stops the capture thread and the output layer's streams.
    void stopAll() override;
    Error lastError() const override { return m_error.load(); }
    std::string lastErrorText() const override;

    // Set before recordStart(); they run in the capture thread.
    void setEndHandler(std::function<void(const std::string&)> handler);
    void setCaptureLostHandler(std::function<void(const std::string&)> handler);
    bool ended() const { return m_ended.load(); }
    bool captureLost() const { return m_lost.load(); }
    bool capturing() const { return m_capturing.load(); }
    std::uint64_t blocksDelivered() const { return m_blocks.load(); }

private:
    void run(std::unique_ptr<FrameSource> source);
    void finish(bool lost, const std::string& text);
    bool wait(std::chrono::steady_clock::time_point deadline);
    void stopCapture();
    bool fail(Error error, std::string text);
    bool ok();

    std::string m_path;
    std::string m_name;
    AudioLayer* m_output;
    Options m_options;

    std::atomic<Error> m_error{Error::None};
    mutable std::mutex m_errorMutex;
    std::string m_errorText;

    bool m_ready = false;
    Handle m_lastHandle = 0;
    CaptureCallback m_callback;
    std::function<void(const std::string&)> m_endHandler;
    std::function<void(const std::string&)> m_lostHandler;
    std::vector<std::int16_t> m_block;
    SpectrumTap m_tap;
    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stop = false;  // guarded by m_wakeMutex
    std::atomic<Handle> m_handle{0};
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_lost{false};
    std::atomic<std::uint64_t> m_blocks{0};
};

}  // namespace twincw::audio
