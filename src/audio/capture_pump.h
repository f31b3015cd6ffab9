#pragma once
// The capture thread a sound-card layer owns: the device's callback writes 16-bit frames into a
// lock-free ring and wakes the thread, which converts them to stereo at kFrameRate and hands them on
// in blocks of exactly 2048 frames. So the receive chain never runs inside the sound library's
// callback and cannot make the device overrun.
//
// The thread also watches the input: a device side that ended on its own (deviceEnded()), an
// input that delivers nothing for longer than the silence limit, or a block callback that
// throws ends the capture, and the loss handler hears it once, in the capture thread, with a
// code (Error::Lost, Error::Silent, Error::Failed) and a short English reason.
//
// Threads: configure(), start() and stop() belong to the controlling thread; write(),
// deviceEnded() to the device's callback thread (one producer); the callbacks run in the
// capture thread. stop() from the capture thread itself only ends the capture.
// Allocation: in configure() only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "audio/rate_converter.h"
#include "audio/sample_ring.h"
#include "audio/sound_format.h"

namespace twincw::audio {

class CapturePump {
public:
    struct Timing {
        // Nothing for this long counts as lost; before its first data the input has `start`
        // (a sound server may hold the first data back for a while).
        std::chrono::milliseconds silence{2000};
        std::chrono::milliseconds start{5000};
    };
    using LostHandler = std::function<void(Error code, const std::string& reason)>;

    CapturePump() = default;
    ~CapturePump() { stop(); }
    CapturePump(const CapturePump&) = delete;
    CapturePump& operator=(const CapturePump&) = delete;

    // While stopped: the device's rate and channel count (1 or 2). False, with `problem` set,
    // when they cannot be converted. `native`: the blocks keep the device's own rate and are
    // handed on as they arrive (stereo only, any length), for a stereo input that carries
    // I/Q rather than sound.
    bool configure(int deviceRate, int deviceChannels, std::string& problem, bool native = false);
    // Starts the capture thread; false (with `problem`) when it could not be made.
    bool start(BlockCallback onBlock, LostHandler onLost, Timing timing, std::string& problem);
    // No callback runs after this returns (from the capture thread: the thread ends when the
    // callback returns). Safe to call twice.
    void stop();

    // Device thread: `frames` interleaved frames of the configured channel count.
    void write(const std::int16_t* frames, std::size_t count);
    // Device thread: the device side stopped on its own.
    void deviceEnded();

    // True in the capture thread itself (a block callback or the loss handler).
    bool inCaptureThread() const { return m_thread.get_id() == std::this_thread::get_id(); }
    // True from start() until the capture ends or is stopped.
    bool running() const { return m_running.load(std::memory_order_relaxed); }
    int deviceChannels() const { return m_channels; }
    // Device frames lost because the capture thread fell behind.
    std::uint64_t droppedFrames() const { return m_droppedFrames.load(); }

private:
    void loop();
    void lose(Error code, const std::string& reason);

    CaptureConverter m_converter;
    int m_channels = 0;
    bool m_native = false;
    std::unique_ptr<SampleRing> m_ring;
    std::vector<std::int16_t> m_drain;  // capture thread's read buffer
    std::counting_semaphore<1 << 30> m_dataReady{0};
    std::thread m_thread;
    BlockCallback m_onBlock;
    LostHandler m_onLost;
    Timing m_timing;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_deviceEnded{false};
    std::atomic<std::uint64_t> m_droppedFrames{0};
};

}  // namespace twincw::audio
